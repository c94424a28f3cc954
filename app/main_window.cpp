#include "app/main_window.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "app/activity_detector.h"
#include "app/dialogs.h"
#include "app/main_window_layout.h"
#include "core/mutex.h"
#include "core/wide_text.h"
#include "ui/dialog_windows.h"
#include "ui/ui_log.h"
#include "app/sip_calls.h"
#include "video/video_session.h"

namespace app {
namespace {

// A chat line has at most this many characters; a shown line at most kChatDisplayCharacters.
constexpr size_t kChatLineCharacters = 255;
constexpr size_t kChatDisplayCharacters = 511;

}  // namespace

MainWindow::MainWindow(ui::Ui& ui, ui::DialogWindows* windows, core::PhoneState& phone, Dialogs& dialogs,
                       ActivityDetector& detector)
    : ui_(ui), windows_(windows), phone_(phone), dialogs_(dialogs), detector_(detector) {}

void MainWindow::AppendChatLine(const std::string& line) {
  ORVANE_CHECK_THREAD(thread_);
  WindowState& w = state_;
  if (w.view == nullptr) return;
  const std::u16string wide = core::Utf8ToUtf16(line);
  const std::string shown =
      wide.size() > kChatDisplayCharacters ? core::Utf16ToUtf8(std::u16string(core::Utf16Prefix(wide, kChatDisplayCharacters))) : line;
  w.view->AppendListLine(ui::IDC_CHAT_LIST, shown);
  ui::ProcessUiLog().AppendChat(shown);
}

// The line being typed: the peer's shows in its own line, which the panel makes room for (and
// opens for, with the ring's flash, when the peer starts a line while it is closed); this side's is
// the input itself. Both go to the UI log.
void MainWindow::ShowLiveLine(bool peers, const std::string& text) {
  ORVANE_CHECK_THREAD(thread_);
  ui::ProcessUiLog().AppendLive(peers ? "peer" : "me", text);
  WindowState& w = state_;
  if (!peers || w.view == nullptr) return;
  const bool starts = !text.empty() && w.view->ControlText(ui::IDC_LIVE_LINE).empty();
  w.view->SetControlText(ui::IDC_LIVE_LINE, text.empty() ? "" : "You> " + text);
  if (text.empty()) return;
  const bool wasClosed = w.chatPanelMode == 0;
  if (!w.liveLineShown) {
    w.liveLineShown = true;
    if (!wasClosed) SetChatPanelMode(w.chatPanelMode);
  }
  if (wasClosed) SetChatPanelMode(1);
  if (starts && wasClosed) w.view->DrawAttention(ui::IDC_LIVE_LINE);
}

void MainWindow::ForgetLiveLine() {
  WindowState& w = state_;
  w.liveLineShown = false;
  if (w.view == nullptr) return;
  w.view->SetControlText(ui::IDC_LIVE_LINE, "");
  w.view->ShowControl(ui::IDC_LIVE_LINE, false);
  LayoutMainWindow();
}

bool MainWindow::GraphRunning() const { return state_.session != nullptr && state_.session->GraphRunning(); }

// A private call's check: in the UI log always, in its window until the person has checked the key.
void MainWindow::ShowPrivateCallCheck() {
  const WindowState& w = state_;
  ui::DialogWindows* windows = windows_;
  if (w.session == nullptr) return;
  const call::CallPrivacy& privacy = w.session->PrivacyShown();
  const bool privateCall = privacy.privacy == call::Privacy::Private || privacy.privacy == call::Privacy::PrivateChecked;
  if (!privateCall) {
    if (windows != nullptr) windows->CloseCheck();
    return;
  }
  ui::ProcessUiLog().AppendCheck(secure::CheckWords(privacy.check));
  if (privacy.privacy == call::Privacy::PrivateChecked) {
    if (windows != nullptr) windows->CloseCheck();
    return;
  }
  if (windows == nullptr) return;
  ui::CheckWindowRules rules;
  for (uint8_t symbol : privacy.check.symbols) {
    rules.pictures.push_back(ui::CheckPicture{static_cast<int>(secure::ColourOf(symbol)),
                                                    static_cast<int>(secure::ShapeOf(symbol)), secure::CheckWord(symbol)});
  }
  call::CallSession* session = w.session;
  rules.compared = [session](bool same) { session->Handle(call::CheckCompared{same}); };
  windows->ShowCheck(rules);
}

void MainWindow::ShowCallingIndicator(bool shown) {
  ORVANE_CHECK_THREAD(thread_);
  if (ui::MainWindowView* view = state_.view) {
    view->ShowControl(ui::IDC_CALLING, shown);
    view->ShowControl(ui::IDC_CANCEL_CALL, shown);
  }
}

void MainWindow::SetCallingText(const std::string& text) {
  ORVANE_CHECK_THREAD(thread_);
  if (state_.view != nullptr) state_.view->SetControlText(ui::IDC_CALLING, text);
}

void MainWindow::ClearChatHistory() {
  ORVANE_CHECK_THREAD(thread_);
  if (state_.view != nullptr) state_.view->ClearList(ui::IDC_CHAT_LIST);
}

void MainWindow::StatusChanged() { UpdateStatusLine(); }

void MainWindow::CallCameUp() { LayoutMainWindow(); }

void MainWindow::CallEnded() {
  ORVANE_CHECK_THREAD(thread_);
  WindowState& w = state_;
  w.repaintBackground = true;
  DeletePreviewBitmap();
  ForgetLiveLine();
  if (w.view != nullptr) {
    w.view->InvalidateAll();
    w.view->RepaintNow();
  }
}

void MainWindow::Repaint() { ui_.Invalidate(std::nullopt); }

void MainWindow::SetupAttemptEnded() { dialogs_.ForgetChosenContactName(); }

void MainWindow::PrivacyChanged() {
  UpdateStatusLine();
  ShowPrivateCallCheck();
}

void MainWindow::Attach(ui::MainWindowView* view, call::CallSession* session, video::VideoService* video) {
  ORVANE_CHECK_THREAD(thread_);
  WindowState& w = state_;
  w.view = view;
  w.session = session;
  w.video = video;
  dialogs_.Attach(session, video != nullptr ? &video->Settings() : nullptr);
  view->SetHandlers(ui::MainWindowHandlers{
      [this](ui::Painter& painter) { Paint(painter); }, [this](int id) { HandleCommand(id); },
      [this](ui::Painter& painter, const ui::Rect& uncovered) { EraseUncovered(painter, uncovered); },
      [this] {
        if (state_.session != nullptr) state_.session->Handle(call::ExitCommand{});
      },
      [this] { LayoutMainWindow(); },
      [this](int x, int y) {
        const ui::Rect& r = state_.videoRect;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) SetLargeView(!state_.largeView);
      },
      [this](int id, const std::string& text) {
        if (id != ui::IDC_CHAT_EDIT) return;
        if (state_.sip != nullptr && state_.sip->CallUp()) {
          state_.sip->ChatEdited(core::Utf8ToUtf16(text));
        } else if (state_.session != nullptr) {
          state_.session->Handle(call::ChatInputEdited{core::Utf8ToUtf16(text)});
        }
      }});
  if (video != nullptr) video->InstallWindowHooks(VideoHooks());

  // The initial state of start-up.
  w.videoRect = {};
  w.previewRect = {};
  SetChatPanelMode(0);
  ShowCallingIndicator(false);
  SetView(1);
  w.repaintBackground = false;
  SetLocalVideoHidden(false);
  SetStatusLineShown(true);
  UpdateStatusLine();
}

// The video's ways into the window: the preview's pixels and repaints from the camera's streaming
// thread, the camera's state from it, the video rectangle and the window's handle.
video::WindowHooks MainWindow::VideoHooks() {
  video::WindowHooks hooks;
  hooks.createPreview = [this](int width, int height) { CreatePreviewBitmap(width, height); };
  hooks.storePreview = [this](const uint8_t* pixels, size_t size) {
    Preview& p = preview_;
    core::MutexLock lock(p.mutex);
    std::copy(pixels, pixels + std::min(size, p.pixels.size()), p.pixels.begin());
    p.fresh = true;
  };
  hooks.invalidatePreview = [this] {
    ui::Rect rect;
    {
      Preview& p = preview_;
      core::MutexLock lock(p.mutex);
      rect = p.rect;
    }
    ui_.Invalidate(rect);
  };
  hooks.videoRect = [this] { return state_.videoRect; };
  hooks.ownerWindow = state_.view->Handle();
  hooks.cameraState = [this](const media::CameraState& state) {
    cameraOff_.store(!state.delivering, std::memory_order_relaxed);
    // A computer without a camera is told by the status line alone: nothing failed, and a box at
    // every call would only cover the peer's picture.
    if (!state.delivering && state.present) {
      ui::Inform(ui_, CameraErrorText(state.device, state.reason), std::string(kCameraErrorCaption));
    }
    ui_.Post([this] { UpdateStatusLine(); });
  };
  hooks.graphStopped = [this] { ui_.Beep(ui::BeepKind::Default); };
  return hooks;
}

void MainWindow::LayoutMainWindow() {
  ORVANE_CHECK_THREAD(thread_);
  WindowState& w = state_;
  if (w.view == nullptr) return;
  const uint16_t peerWidth = w.session != nullptr ? w.session->PeerVideoWidth() : 0;
  LayoutState state{w.viewLayout, w.chatPanelMode, w.statusLineShown, peerWidth, w.videoRect, w.previewRect, w.largeView,
                    w.liveLineShown};
  const Layout l = ComputeLayout(state, w.view->ClientWidth(), w.view->ClientHeight());
  const std::pair<int, const ControlPlacement*> placements[] = {
      {ui::IDC_STATUS, &l.status},       {ui::IDC_CHAT_LIST, &l.chatList},     {ui::IDC_CHAT_EDIT, &l.chatEdit},
      {ui::IDC_CHAT_SEND, &l.chatSend},  {ui::IDC_CHAT_EXPAND, &l.chatExpand}, {ui::IDC_CHAT_SHRINK, &l.chatShrink},
      {ui::IDC_LIVE_LINE, &l.liveLine}};
  for (auto [id, placement] : placements) {
    if (placement->moved) w.view->MoveControl(id, placement->rect);
  }
  if (w.chatPanelMode != 0) {
    w.view->ShowControl(ui::IDC_CHAT_EXPAND, l.expandShown);
    w.view->ShowControl(ui::IDC_CHAT_SHRINK, l.shrinkShown);
  }
  w.videoRect = l.videoRect;
  w.previewRect = l.previewRect;
  {
    Preview& p = preview_;
    core::MutexLock lock(p.mutex);
    p.rect = l.previewRect;
  }
  w.repaintBackground = true;
  w.layoutWidth = l.layoutWidth;
  w.layoutHeight = l.layoutHeight;
  if (GraphRunning() && w.video != nullptr) w.video->PlaceVideoWindow(w.chatPanelMode != 2);
  w.view->InvalidateAll();
}

void MainWindow::SetView(int view) {
  WindowState& w = state_;
  w.viewLayout = view;
  if (w.view != nullptr) w.view->SetToolbarButtonPicture(5, ViewButtonPicture(view));
  LayoutMainWindow();
}

void MainWindow::NextView() { SetView(NextViewAfter(state_.viewLayout)); }

void MainWindow::SetChatPanelMode(int mode) {
  WindowState& w = state_;
  w.chatPanelMode = mode;
  if (w.view != nullptr) {
    for (int id : {ui::IDC_CHAT_LIST, ui::IDC_CHAT_EDIT, ui::IDC_CHAT_EXPAND, ui::IDC_CHAT_SHRINK, ui::IDC_CHAT_SEND}) {
      w.view->ShowControl(id, mode != 0);
    }
    w.view->ShowControl(ui::IDC_LIVE_LINE, mode != 0 && w.liveLineShown);
  }
  LayoutMainWindow();
}

void MainWindow::SetStatusLineShown(bool shown) {
  WindowState& w = state_;
  w.statusLineShown = shown;
  if (shown) UpdateStatusLine();
  if (w.view != nullptr) w.view->ShowControl(ui::IDC_STATUS, shown);
  LayoutMainWindow();
}

void MainWindow::SetLargeView(bool on) {
  WindowState& w = state_;
  if (w.view == nullptr || w.largeView == on) return;
  w.largeView = on;
  // The window's new size arrives as a resize, which lays it out again.
  w.view->SetLargeView(on);
  LayoutMainWindow();
}

bool MainWindow::LargeView() const { return state_.largeView; }

void MainWindow::SetLocalVideoHidden(bool hidden) {
  core::Put(phone_.localVideoHidden, hidden);
  if (state_.view != nullptr) state_.view->InvalidateAll();
}

void MainWindow::UpdateStatusLine() {
  ORVANE_CHECK_THREAD(thread_);
  const WindowState& w = state_;
  if (w.view == nullptr) return;
  const std::string text =
      w.sip != nullptr && w.sip->CallUp()
          ? StatusLineText(w.sip->CallSeconds(), w.sip->PeerDisplayName(), cameraOff_.load(std::memory_order_relaxed),
                           w.sip->PrivacyText())
      : w.session != nullptr ? StatusLineText(w.session->CallSeconds(), w.session->PeerDisplayName(),
                                            cameraOff_.load(std::memory_order_relaxed),
                                            call::PrivacyText(w.session->PrivacyShown().privacy))
                           : StatusLineText(0, "");
  state_.view->SetControlText(ui::IDC_STATUS, text);
  ui::ProcessUiLog().AppendStatus(text);
}

void MainWindow::SendChatLine() {
  WindowState& w = state_;
  if (w.view == nullptr || w.chatPanelMode == 0 || w.session == nullptr) return;
  const std::u16string text(core::Utf16Prefix(core::Utf8ToUtf16(w.view->ControlText(ui::IDC_CHAT_EDIT)), kChatLineCharacters));
  // The line is finished before the input empties, so that the peer never sees it vanish first.
  if (w.sip != nullptr && w.sip->CallUp()) {
    w.sip->ChatSend(text);
  } else {
    w.session->Handle(call::SendChatCommand{text});
  }
  w.view->SetControlText(ui::IDC_CHAT_EDIT, "");
  w.view->FocusControl(ui::IDC_CHAT_EDIT);
}

void MainWindow::CreatePreviewBitmap(int width, int height) {
  Preview& p = preview_;
  core::MutexLock lock(p.mutex);
  p.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  p.width = width;
  p.height = height;
  p.fresh = true;
}

void MainWindow::DeletePreviewBitmap() {
  Preview& p = preview_;
  core::MutexLock lock(p.mutex);
  p.pixels.clear();
  p.pixels.shrink_to_fit();
  p.width = 0;
  p.height = 0;
  p.fresh = true;
}

void MainWindow::Paint(ui::Painter& painter) {
  ORVANE_CHECK_THREAD(thread_);
  WindowState& w = state_;
  const ui::Rect region{0, kVideoTop, w.layoutWidth, w.layoutHeight};
  const ui::Colour background = w.largeView ? kLargeViewBackground : kVideoBackground;
  if (w.repaintBackground) {
    w.repaintBackground = false;
    painter.FillRect(region, background);
  }
  const bool hidden = core::Get(phone_.localVideoHidden);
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
      Preview& p = preview_;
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

void MainWindow::EraseUncovered(ui::Painter& painter, const ui::Rect& uncovered) {
  // The toolbar strip is the system's; below it the video region has its own background.
  ui::Rect inVideoRegion = uncovered;
  inVideoRegion.top = std::max(inVideoRegion.top, kVideoTop);
  if (inVideoRegion.top < inVideoRegion.bottom) painter.FillRect(inVideoRegion, kVideoBackground);
}

void MainWindow::HandleCommand(int id) {
  ORVANE_CHECK_THREAD(thread_);
  WindowState& w = state_;
  switch (id & 0xffff) {
    case ui::IDM_DIAL:
      // Nothing at all while an outgoing attempt shows its indicator.
      if (w.view == nullptr || !w.view->ControlShown(ui::IDC_CALLING)) dialogs_.BeginDial();
      break;
    case ui::IDM_ABOUT: dialogs_.ShowAboutBox(); break;
    case ui::IDM_MY_IP: dialogs_.ShowOwnAddress(); break;
    case ui::IDM_SETTINGS: dialogs_.RunSettingsDialog(); break;
    case ui::IDM_MY_NAME: dialogs_.RunUserNameDialog(); break;
    case ui::IDM_TOGGLE_LOCAL_VIDEO: SetLocalVideoHidden(!core::Get(phone_.localVideoHidden)); break;
    case ui::IDM_TOGGLE_CHAT: SetChatPanelMode(w.chatPanelMode == 0 ? 1 : 0); break;
    case ui::IDM_TOGGLE_STATUS: SetStatusLineShown(!w.statusLineShown); break;
    case ui::IDM_NEXT_VIEW: NextView(); break;
    case ui::kLargeViewCommand: SetLargeView(!w.largeView); break;
    case ui::kSignMailCommand: dialogs_.DialContacts(); break;
    case ui::IDC_CHAT_EXPAND: SetChatPanelMode(2); break;
    case ui::IDC_CHAT_SHRINK: SetChatPanelMode(1); break;
    case ui::IDC_CANCEL_CALL:
      if (w.sip != nullptr && w.sip->Busy()) {
        w.sip->HangUp();
      } else if (w.session != nullptr) {
        w.session->Handle(call::CancelCommand{});
      }
      break;
    case ui::IDC_CHAT_SEND_COMMAND: SendChatLine(); break;
    case ui::IDM_RELEASE:
      if (w.sip != nullptr && w.sip->CallUp()) {
        w.sip->HangUp();
      } else if (w.session != nullptr) {
        w.session->Handle(call::ReleaseCommand{});
      }
      break;
    case ui::IDM_EXIT:
      // The user list stays: the UDP receive thread may still be storing a page into it. Closing
      // the window tells the peer when a call is up.
      detector_.ReleaseMemory();
      if (w.view != nullptr) w.view->Close();
      break;
    default: break;
  }
}

MainWindowState MainWindow::CurrentState() const {
  const WindowState& w = state_;
  return MainWindowState{w.viewLayout, w.chatPanelMode, w.statusLineShown, w.videoRect, w.previewRect};
}

}  // namespace app
