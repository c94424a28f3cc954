// The main window's behaviour: its layout state, the four views, the chat panel modes, the status
// line, the calling indicator, the local preview, painting, and the command and timer tables.
//
// Everything here runs on the main thread (commands arrive there through the platform UI), except
// the preview: the encoder stage writes its pixels on the camera's streaming thread, under the
// preview's lock, and asks for a repaint of its rectangle, which only queues a paint. The window
// reaches the call only through the call session's interface: it sends it the user's commands
// and shows what the session reports (as its call::Display).
#pragma once

#include <cstdint>
#include <string>

#include "call/call_session.h"
#include "ui/main_window_view.h"
#include "video/video_session.h"

namespace app {

// Commands (low 16 bits of the command word).
inline constexpr int IDM_ABOUT = 104;
inline constexpr int IDM_DIAL = 110;
inline constexpr int IDM_TOGGLE_LOCAL_VIDEO = 111;
inline constexpr int IDM_TOGGLE_CHAT = 112;
inline constexpr int IDM_TOGGLE_STATUS = 113;
inline constexpr int IDM_NEXT_VIEW = 114;
inline constexpr int IDM_RELEASE = 116;
inline constexpr int IDM_MY_IP = 32776;
inline constexpr int IDM_MY_NAME = 32782;
inline constexpr int IDM_SETTINGS = 32803;
inline constexpr int IDM_EXIT = 40000;
inline constexpr int IDC_CHAT_SEND_COMMAND = 122;

inline constexpr platform::Colour kVideoBackground{50, 50, 50};
// The bars beside the peer's picture in the large view.
inline constexpr platform::Colour kLargeViewBackground{0, 0, 0};
inline constexpr platform::Colour kHiddenPreview{100, 100, 100};

// Binds the behaviour to its window, to the call session and to the phone's video (whose calls
// show their pictures in the window) and sets the initial state of start-up; the window shows the
// session as its display (WindowDisplay()).
void AttachMainWindow(platform::MainWindowView* view, call::CallSession* session, video::VideoService* video);
call::Display& WindowDisplay();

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
bool LargeView();
void UpdateStatusLine();
void CreatePreviewBitmap(int width, int height);
// The Send button (122): the chat edit field's line to the peer and into the history.
void SendChatLine();
void DeletePreviewBitmap();

void Paint(platform::Painter& painter);
// Fills the part of a rectangle a hidden control left that lies in the video region.
void EraseUncovered(platform::Painter& painter, const platform::Rect& uncovered);
// The command table.
void HandleCommand(int id);

// The layout state, for the window's tests.
struct MainWindowState {
  int view;
  int chatPanelMode;
  bool statusLineShown;
  platform::Rect videoRect;
  platform::Rect previewRect;
};
MainWindowState CurrentMainWindowState();

}  // namespace app
