#include "app/main_window.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "app/activity_detector.h"
#include "app/dialogs.h"
#include "app/main_window_layout.h"
#include "core/mutex.h"
#include "core/process_state.h"
#include "core/wide_text.h"
#include "ui/dialog_windows.h"
#include "ui/ui_log.h"
#include "video/video_session.h"

namespace app {
namespace {

// A chat line has at most this many characters; a shown line at most kChatDisplayCharacters.
constexpr size_t kChatLineCharacters = 255;
constexpr size_t kChatDisplayCharacters = 511;

// Whether the call's camera delivers nothing: written on the streaming thread, read for the status line.
std::atomic<bool>& CameraOff() {
  static std::atomic<bool> off{false};
  return off;
}

struct WindowState {
  platform::MainWindowView* view = nullptr;
  call::CallSession* session = nullptr;
  video::VideoService* video = nullptr;
  int viewLayout = 1;
  int chatPanelMode = 0;
  bool statusLineShown = true;
  bool largeView = false;
  bool liveLineShown = false;  // the peer of this call has typed live text
  bool repaintBackground = false;
  platform::Rect videoRect;
  platform::Rect previewRect;
  int layoutWidth = 0;
  int layoutHeight = 0;
  // The preview as last painted (bottom-up BGR): the buffer a paint swapped out of the preview.
  std::vector<uint8_t> previewPainted;
  int previewPaintedWidth = 0;
  int previewPaintedHeight = 0;
};

WindowState& Window() {
  static WindowState state;
  return state;
}

// The preview picture: written by the camera's streaming thread, painted by the main thread.
struct Preview {
  core::Mutex mutex;
  std::vector<uint8_t> pixels GUARDED_BY(mutex);  // bottom-up BGR
  int width GUARDED_BY(mutex) = 0;
  int height GUARDED_BY(mutex) = 0;
  bool fresh GUARDED_BY(mutex) = false;  // a picture came since a paint took the last one
  platform::Rect rect GUARDED_BY(mutex);  // the window's preview rectangle, for the repaints it asks for
};

Preview& ThePreview() {
  static Preview preview;
  return preview;
}

void AppendChatLine(const std::string& line) {
  WindowState& w = Window();
  if (w.view == nullptr) return;
  const std::u16string wide = core::Utf8ToUtf16(line);
  const std::string shown =
      wide.size() > kChatDisplayCharacters ? core::Utf16ToUtf8(std::u16string(core::Utf16Prefix(wide, kChatDisplayCharacters))) : line;
  w.view->AppendListLine(IDC_CHAT_LIST, shown);
  platform::ProcessUiLog().AppendChat(shown);
}

// The line being typed: the peer's shows in its own line, which the panel makes room for (and
// opens for, with the ring's flash, when the peer starts a line while it is closed); this side's is
// the input itself. Both go to the UI log.
void ShowLiveLine(bool peers, const std::string& text) {
  platform::ProcessUiLog().AppendLive(peers ? "peer" : "me", text);
  WindowState& w = Window();
  if (!peers || w.view == nullptr) return;
  const bool starts = !text.empty() && w.view->ControlText(IDC_LIVE_LINE).empty();
  w.view->SetControlText(IDC_LIVE_LINE, text.empty() ? "" : "You> " + text);
  if (text.empty()) return;
  const bool wasClosed = w.chatPanelMode == 0;
  if (!w.liveLineShown) {
    w.liveLineShown = true;
    if (!wasClosed) SetChatPanelMode(w.chatPanelMode);
  }
  if (wasClosed) SetChatPanelMode(1);
  if (starts && wasClosed) w.view->DrawAttention(IDC_LIVE_LINE);
}

void ForgetLiveLine() {
  WindowState& w = Window();
  w.liveLineShown = false;
  if (w.view == nullptr) return;
  w.view->SetControlText(IDC_LIVE_LINE, "");
  w.view->ShowControl(IDC_LIVE_LINE, false);
  LayoutMainWindow();
}

bool GraphRunning() { return Window().session != nullptr && Window().session->GraphRunning(); }

// A private call's check: in the UI log always, in its window until the person has checked the key.
void ShowPrivateCallCheck() {
  const WindowState& w = Window();
  platform::DialogWindows* windows = platform::InstalledDialogWindows();
  if (w.session == nullptr) return;
  const call::CallPrivacy& privacy = w.session->PrivacyShown();
  const bool privateCall = privacy.privacy == call::Privacy::Private || privacy.privacy == call::Privacy::PrivateChecked;
  if (!privateCall) {
    if (windows != nullptr) windows->CloseCheck();
    return;
  }
  platform::ProcessUiLog().AppendCheck(secure::CheckWords(privacy.check));
  if (privacy.privacy == call::Privacy::PrivateChecked) {
    if (windows != nullptr) windows->CloseCheck();
    return;
  }
  if (windows == nullptr) return;
  platform::CheckWindowRules rules;
  for (uint8_t symbol : privacy.check.symbols) {
    rules.pictures.push_back(platform::CheckPicture{static_cast<int>(secure::ColourOf(symbol)),
                                                    static_cast<int>(secure::ShapeOf(symbol)), secure::CheckWord(symbol)});
  }
  call::CallSession* session = w.session;
  rules.compared = [session](bool same) { session->Handle(call::CheckCompared{same}); };
  windows->ShowCheck(rules);
}

// The window as the call session's display.
class SessionDisplay final : public call::Display {
 public:
  void ShowCallingIndicator(bool shown) override {
    if (platform::MainWindowView* view = Window().view) {
      view->ShowControl(IDC_CALLING, shown);
      view->ShowControl(IDC_CANCEL_CALL, shown);
    }
  }
  void SetCallingText(const std::string& text) override {
    if (Window().view != nullptr) Window().view->SetControlText(IDC_CALLING, text);
  }
  void ClearChatHistory() override {
    if (Window().view != nullptr) Window().view->ClearList(IDC_CHAT_LIST);
  }
  void AppendChatLine(const std::string& line) override { app::AppendChatLine(line); }
  void ShowLiveLine(bool peers, const std::string& text) override { app::ShowLiveLine(peers, text); }
  void StatusChanged() override { UpdateStatusLine(); }
  void CallCameUp() override { LayoutMainWindow(); }
  void CallEnded() override {
    WindowState& w = Window();
    w.repaintBackground = true;
    DeletePreviewBitmap();
    ForgetLiveLine();
    if (w.view != nullptr) {
      w.view->InvalidateAll();
      w.view->RepaintNow();
    }
  }
  void Repaint() override { platform::Invalidate(); }
  void SetupAttemptEnded() override { ForgetChosenContactName(); }
  void PrivacyChanged() override {
    UpdateStatusLine();
    ShowPrivateCallCheck();
  }
};

}  // namespace

call::Display& WindowDisplay() {
  static SessionDisplay display;
  return display;
}

void AttachMainWindow(platform::MainWindowView* view, call::CallSession* session, video::VideoService* video) {
  WindowState& w = Window();
  w.view = view;
  w.session = session;
  w.video = video;
  AttachDialogs(session, video != nullptr ? &video->Settings() : nullptr);
  view->SetHandlers(platform::MainWindowHandlers{Paint, HandleCommand, EraseUncovered,
                                                 [] {
                                                   if (Window().session != nullptr) Window().session->Handle(call::ExitCommand{});
                                                 },
                                                 LayoutMainWindow, [](int x, int y) {
                                                   const platform::Rect& r = Window().videoRect;
                                                   if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) SetLargeView(!Window().largeView);
                                                 },
                                                 [](int id, const std::string& text) {
                                                   if (id != IDC_CHAT_EDIT || Window().session == nullptr) return;
                                                   Window().session->Handle(call::ChatInputEdited{core::Utf8ToUtf16(text)});
                                                 }});
  video::WindowHooks hooks;
  hooks.createPreview = CreatePreviewBitmap;
  hooks.storePreview = [](const uint8_t* pixels, size_t size) {
    Preview& p = ThePreview();
    core::MutexLock lock(p.mutex);
    std::copy(pixels, pixels + std::min(size, p.pixels.size()), p.pixels.begin());
    p.fresh = true;
  };
  hooks.invalidatePreview = [] {
    platform::Rect rect;
    {
      Preview& p = ThePreview();
      core::MutexLock lock(p.mutex);
      rect = p.rect;
    }
    platform::Invalidate(rect);
  };
  hooks.videoRect = [] { return Window().videoRect; };
  hooks.ownerWindow = view->Handle();
  hooks.cameraState = [](const platform::media::CameraState& state) {
    CameraOff().store(!state.delivering, std::memory_order_relaxed);
    // A computer without a camera is told by the status line alone: nothing failed, and a box at
    // every call would only cover the peer's picture.
    if (!state.delivering && state.present) {
      platform::Inform(CameraErrorText(state.device, state.reason), std::string(kCameraErrorCaption));
    }
    platform::Post(UpdateStatusLine);
  };
  if (video != nullptr) video->InstallWindowHooks(hooks);

  // The initial state of start-up.
  w.videoRect = {};
  w.previewRect = {};
  SetChatPanelMode(0);
  WindowDisplay().ShowCallingIndicator(false);
  SetView(1);
  w.repaintBackground = false;
  SetLocalVideoHidden(false);
  SetStatusLineShown(true);
  UpdateStatusLine();
}

void LayoutMainWindow() {
  WindowState& w = Window();
  if (w.view == nullptr) return;
  const uint16_t peerWidth = w.session != nullptr ? w.session->PeerVideoWidth() : 0;
  LayoutState state{w.viewLayout, w.chatPanelMode, w.statusLineShown, peerWidth, w.videoRect, w.previewRect, w.largeView,
                    w.liveLineShown};
  const Layout l = ComputeLayout(state, w.view->ClientWidth(), w.view->ClientHeight());
  const std::pair<int, const ControlPlacement*> placements[] = {
      {IDC_STATUS, &l.status},       {IDC_CHAT_LIST, &l.chatList},     {IDC_CHAT_EDIT, &l.chatEdit},
      {IDC_CHAT_SEND, &l.chatSend},  {IDC_CHAT_EXPAND, &l.chatExpand}, {IDC_CHAT_SHRINK, &l.chatShrink},
      {IDC_LIVE_LINE, &l.liveLine}};
  for (auto [id, placement] : placements) {
    if (placement->moved) w.view->MoveControl(id, placement->rect);
  }
  if (w.chatPanelMode != 0) {
    w.view->ShowControl(IDC_CHAT_EXPAND, l.expandShown);
    w.view->ShowControl(IDC_CHAT_SHRINK, l.shrinkShown);
  }
  w.videoRect = l.videoRect;
  w.previewRect = l.previewRect;
  {
    Preview& p = ThePreview();
    core::MutexLock lock(p.mutex);
    p.rect = l.previewRect;
  }
  w.repaintBackground = true;
  w.layoutWidth = l.layoutWidth;
  w.layoutHeight = l.layoutHeight;
  if (GraphRunning() && w.video != nullptr) w.video->PlaceVideoWindow(w.chatPanelMode != 2);
  w.view->InvalidateAll();
}

void SetView(int view) {
  WindowState& w = Window();
  w.viewLayout = view;
  if (w.view != nullptr) w.view->SetToolbarButtonPicture(5, ViewButtonPicture(view));
  LayoutMainWindow();
}

void NextView() { SetView(NextViewAfter(Window().viewLayout)); }

void SetChatPanelMode(int mode) {
  WindowState& w = Window();
  w.chatPanelMode = mode;
  if (w.view != nullptr) {
    for (int id : {IDC_CHAT_LIST, IDC_CHAT_EDIT, IDC_CHAT_EXPAND, IDC_CHAT_SHRINK, IDC_CHAT_SEND}) {
      w.view->ShowControl(id, mode != 0);
    }
    w.view->ShowControl(IDC_LIVE_LINE, mode != 0 && w.liveLineShown);
  }
  LayoutMainWindow();
}

void SetStatusLineShown(bool shown) {
  WindowState& w = Window();
  w.statusLineShown = shown;
  if (shown) UpdateStatusLine();
  if (w.view != nullptr) w.view->ShowControl(IDC_STATUS, shown);
  LayoutMainWindow();
}

void SetLargeView(bool on) {
  WindowState& w = Window();
  if (w.view == nullptr || w.largeView == on) return;
  w.largeView = on;
  // The window's new size arrives as a resize, which lays it out again.
  w.view->SetLargeView(on);
  LayoutMainWindow();
}

bool LargeView() { return Window().largeView; }

void SetLocalVideoHidden(bool hidden) {
  core::Put(g_localVideoHidden, hidden);
  if (Window().view != nullptr) Window().view->InvalidateAll();
}

void UpdateStatusLine() {
  const WindowState& w = Window();
  if (w.view == nullptr) return;
  const std::string text =
      w.session != nullptr ? StatusLineText(w.session->CallSeconds(), w.session->PeerDisplayName(),
                                            CameraOff().load(std::memory_order_relaxed),
                                            call::PrivacyText(w.session->PrivacyShown().privacy))
                           : StatusLineText(0, "");
  Window().view->SetControlText(IDC_STATUS, text);
  platform::ProcessUiLog().AppendStatus(text);
}

void SendChatLine() {
  WindowState& w = Window();
  if (w.view == nullptr || w.chatPanelMode == 0 || w.session == nullptr) return;
  const std::u16string text(core::Utf16Prefix(core::Utf8ToUtf16(w.view->ControlText(IDC_CHAT_EDIT)), kChatLineCharacters));
  // The line is finished before the input empties, so that the peer never sees it vanish first.
  w.session->Handle(call::SendChatCommand{text});
  w.view->SetControlText(IDC_CHAT_EDIT, "");
  w.view->FocusControl(IDC_CHAT_EDIT);
}

void CreatePreviewBitmap(int width, int height) {
  Preview& p = ThePreview();
  core::MutexLock lock(p.mutex);
  p.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  p.width = width;
  p.height = height;
  p.fresh = true;
}

void DeletePreviewBitmap() {
  Preview& p = ThePreview();
  core::MutexLock lock(p.mutex);
  p.pixels.clear();
  p.pixels.shrink_to_fit();
  p.width = 0;
  p.height = 0;
  p.fresh = true;
}

void Paint(platform::Painter& painter) {
  WindowState& w = Window();
  const platform::Rect region{0, kVideoTop, w.layoutWidth, w.layoutHeight};
  const platform::Colour background = w.largeView ? kLargeViewBackground : kVideoBackground;
  if (w.repaintBackground) {
    w.repaintBackground = false;
    painter.FillRect(region, background);
  }
  const bool hidden = core::Get(g_localVideoHidden);
  if (GraphRunning()) {
    // View 0 has no own picture, but the large view always has it in its corner.
    if ((w.viewLayout == 0 && !w.largeView) || w.chatPanelMode == 2) return;
    if (hidden) {
      painter.FillRect(w.previewRect, kHiddenPreview);
      return;
    }
    // The camera thread writes the preview: a paint takes its newest picture by swapping buffers
    // under the lock (the camera's next picture goes into the one painted before), so the lock is
    // held for no copy, and a paint without a new picture paints the last one again.
    {
      Preview& p = ThePreview();
      core::MutexLock lock(p.mutex);
      if (p.fresh) {
        std::swap(p.pixels, w.previewPainted);
        w.previewPaintedWidth = p.width;
        w.previewPaintedHeight = p.height;
        p.fresh = false;
        // The camera stores whole pictures of the size it announced into the buffer it gets back.
        if (p.pixels.size() != w.previewPainted.size()) p.pixels.assign(w.previewPainted.size(), 0);
      }
    }
    painter.DrawBgrBottomUp(w.previewPainted.data(), w.previewPaintedWidth, w.previewPaintedHeight, w.previewRect);
    return;
  }
  painter.FillRect(region, background);
  painter.DrawIdlePicture(w.videoRect);
  if (w.viewLayout != 0 || w.largeView) {
    if (hidden) {
      painter.FillRect(w.previewRect, kHiddenPreview);
    } else {
      painter.DrawIdlePicture(w.previewRect);
    }
  }
}

void EraseUncovered(platform::Painter& painter, const platform::Rect& uncovered) {
  // The toolbar strip is the system's; below it the video region has its own background.
  platform::Rect inVideoRegion = uncovered;
  inVideoRegion.top = std::max(inVideoRegion.top, kVideoTop);
  if (inVideoRegion.top < inVideoRegion.bottom) painter.FillRect(inVideoRegion, kVideoBackground);
}

void HandleCommand(int id) {
  WindowState& w = Window();
  switch (id & 0xffff) {
    case IDM_DIAL:
      // Nothing at all while an outgoing attempt shows its indicator.
      if (w.view == nullptr || !w.view->ControlShown(IDC_CALLING)) BeginDial();
      break;
    case IDM_ABOUT: ShowAboutBox(); break;
    case IDM_MY_IP: ShowOwnAddress(); break;
    case IDM_SETTINGS: RunSettingsDialog(); break;
    case IDM_MY_NAME: RunUserNameDialog(); break;
    case IDM_TOGGLE_LOCAL_VIDEO: SetLocalVideoHidden(!core::Get(g_localVideoHidden)); break;
    case IDM_TOGGLE_CHAT: SetChatPanelMode(w.chatPanelMode == 0 ? 1 : 0); break;
    case IDM_TOGGLE_STATUS: SetStatusLineShown(!w.statusLineShown); break;
    case IDM_NEXT_VIEW: NextView(); break;
    case platform::kLargeViewCommand: SetLargeView(!w.largeView); break;
    case platform::kSignMailCommand: DialContacts(); break;
    case IDC_CHAT_EXPAND: SetChatPanelMode(2); break;
    case IDC_CHAT_SHRINK: SetChatPanelMode(1); break;
    case IDC_CANCEL_CALL:
      if (w.session != nullptr) w.session->Handle(call::CancelCommand{});
      break;
    case IDC_CHAT_SEND_COMMAND: SendChatLine(); break;
    case IDM_RELEASE:
      if (w.session != nullptr) w.session->Handle(call::ReleaseCommand{});
      break;
    case IDM_EXIT:
      // The user list stays: the UDP receive thread may still be storing a page into it. Closing
      // the window tells the peer when a call is up.
      ReleaseDetectorMemory();
      if (w.view != nullptr) w.view->Close();
      break;
    default: break;
  }
}

MainWindowState CurrentMainWindowState() {
  const WindowState& w = Window();
  return MainWindowState{w.viewLayout, w.chatPanelMode, w.statusLineShown, w.videoRect, w.previewRect};
}

}  // namespace app
