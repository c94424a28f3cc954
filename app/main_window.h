// The main window's behaviour: its layout state, the four views, the chat panel modes, the status
// line, the calling indicator, the local preview, painting, and the command and timer tables.
//
// Everything here runs on the main thread (commands arrive there through the platform UI, and each
// entry checks it), except the preview: the encoder stage writes its pixels on the camera's streaming thread, under the
// preview's lock, and asks for a repaint of its rectangle, which only queues a paint. The window
// reaches the call only through the call session's interface: it sends it the user's commands
// and shows what the session reports (as its call::Display).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "call/call_session.h"
#include "core/mutex.h"
#include "core/phone_state.h"
#include "core/thread_check.h"
#include "ui/dialog_windows.h"
#include "ui/main_window_view.h"
#include "ui/window_controls.h"
#include "ui/ui.h"
#include "video/video_session.h"

namespace app {


inline constexpr ui::Colour kVideoBackground{50, 50, 50};
// The bars beside the peer's picture in the large view.
inline constexpr ui::Colour kLargeViewBackground{0, 0, 0};
inline constexpr ui::Colour kHiddenPreview{100, 100, 100};

// The layout state, for the window's tests.
struct MainWindowState {
  int view;
  int chatPanelMode;
  bool statusLineShown;
  ui::Rect videoRect;
  ui::Rect previewRect;
};

class Dialogs;
class ActivityDetector;
class SipCalls;

// The main window's behaviour, one for each phone; it is the call session's display.
class MainWindow final : public call::Display {
 public:
  MainWindow(ui::Ui& ui, ui::DialogWindows* windows, core::PhoneState& phone, Dialogs& dialogs,
             ActivityDetector& detector);

  // Binds the behaviour to its window, to the call session and to the phone's video (whose calls
  // show their pictures in the window) and sets the initial state of start-up.
  void Attach(ui::MainWindowView* view, call::CallSession* session, video::VideoService* video);
  // The standard calls, whose call the status line shows and the release ends while it runs.
  void AttachSip(SipCalls* sip) { state_.sip = sip; }

  void LayoutMainWindow();
  void SetView(int view);
  void NextView();
  void SetChatPanelMode(int mode);
  void SetStatusLineShown(bool shown);
  void SetLocalVideoHidden(bool hidden);
  // The large view (beyond the specified window, for signers who need hands and face large): F11,
  // or a double click on the peer's picture, toggles it; Escape leaves it. The peer's picture fills
  // the screen in its proportions, the own one sits in a corner, and the window returns exactly as
  // it was.
  void SetLargeView(bool on);
  bool LargeView() const;
  void UpdateStatusLine();
  // The Send button (122): the chat edit field's line to the peer and into the history.
  void SendChatLine();

  void Paint(ui::Painter& painter);
  // Fills the part of a rectangle a hidden control left that lies in the video region.
  void EraseUncovered(ui::Painter& painter, const ui::Rect& uncovered);
  // The command table.
  void HandleCommand(int id);
  MainWindowState CurrentState() const;

  // call::Display: what the session shows.
  void ShowCallingIndicator(bool shown) override;
  void SetCallingText(const std::string& text) override;
  void ClearChatHistory() override;
  void AppendChatLine(const std::string& line) override;
  void ShowLiveLine(bool peers, const std::string& text) override;
  void StatusChanged() override;
  void CallCameUp() override;
  void CallEnded() override;
  void Repaint() override;
  void SetupAttemptEnded() override;
  void PrivacyChanged() override;

 private:
  // The preview picture: written by the camera's streaming thread, painted by the main thread.
  struct Preview {
    core::Mutex mutex;
    std::vector<uint8_t> pixels GUARDED_BY(mutex);  // bottom-up BGR
    int width GUARDED_BY(mutex) = 0;
    int height GUARDED_BY(mutex) = 0;
    bool fresh GUARDED_BY(mutex) = false;  // a picture came since a paint took the last one
    ui::Rect rect GUARDED_BY(mutex);  // the window's preview rectangle, for the repaints it asks for
  };
  // The window's own state, the main thread's.
  struct WindowState {
    ui::MainWindowView* view = nullptr;
    call::CallSession* session = nullptr;
    SipCalls* sip = nullptr;
    video::VideoService* video = nullptr;
    int viewLayout = 1;
    int chatPanelMode = 0;
    bool statusLineShown = true;
    bool largeView = false;
    bool liveLineShown = false;  // the peer of this call has typed live text
    bool repaintBackground = false;
    ui::Rect videoRect;
    ui::Rect previewRect;
    int layoutWidth = 0;
    int layoutHeight = 0;
    // The preview as last painted (bottom-up BGR): the buffer a paint swapped out of the preview.
    std::vector<uint8_t> previewPainted;
    int previewPaintedWidth = 0;
    int previewPaintedHeight = 0;
  };

  void CreatePreviewBitmap(int width, int height);
  void DeletePreviewBitmap();
  void ForgetLiveLine();
  bool GraphRunning() const;
  void ShowPrivateCallCheck();
  video::WindowHooks VideoHooks();

  ui::Ui& ui_;
  ui::DialogWindows* const windows_;
  core::PhoneState& phone_;
  Dialogs& dialogs_;
  ActivityDetector& detector_;
  core::ThreadCheck thread_{"MainWindow"};
  WindowState state_;
  Preview preview_;
  // Whether the call's camera delivers nothing: written on the streaming thread, read for the status line.
  std::atomic<bool> cameraOff_{false};
};

}  // namespace app
