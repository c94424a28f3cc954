// The main window's layout arithmetic: the four views, the chat panel modes, the status line,
// and the status text. Pure functions of the window's state; the main thread calls them.
#pragma once

#include <string>

#include "ui/ui.h"
#include "ui/window_controls.h"

namespace app {

// The client area below the caption and menu: 534 by 378 outside, with caption, menu and a thin frame.
inline constexpr int kClientWidth = 528;
inline constexpr int kClientHeight = 330;
// Everything the window draws starts below the toolbar.
inline constexpr int kVideoTop = 29;

// The peer's line as it is typed (ui::IDC_LIVE_LINE).
inline constexpr int kLiveLineHeight = 24;

struct ControlPlacement {
  bool moved = false;
  ui::Rect rect;  // left, top, right, bottom
};

struct LayoutState {
  int view = 1;
  int chatPanelMode = 0;
  bool statusLineShown = true;
  int peerVideoWidth = 0;
  ui::Rect videoRect;
  ui::Rect previewRect;
  bool largeView = false;
  bool liveLineShown = false;  // the chat panel gives the peer's live line its room
};

struct Layout {
  ui::Rect videoRect;
  ui::Rect previewRect;
  int layoutWidth = 0;
  int layoutHeight = 0;
  ControlPlacement status, chatList, chatEdit, chatSend, chatExpand, chatShrink, liveLine;
  bool expandShown = false;  // meaningful in chat modes 1 and 2
  bool shrinkShown = false;
};

// The layout of a client area of width x height for the state (previous rectangles kept where
// the state says they keep their values). The large view (any view) fills the area below the
// toolbar with the peer's picture, its proportions kept, and puts the own picture in the lower
// right corner beside it, a sixth of the width wide; the status line and the chat panel keep
// their places.
Layout ComputeLayout(const LayoutState& state, int width, int height);

// "Disconnected, 0:00" or "Connected to <name>, 1:05"; cut to 99 characters.
// During a call whose camera delivers nothing the line says so after the clock.
// privacy: the call's privacy in words ("Private, checked"), empty for an ordinary call.
std::string StatusLineText(int callSeconds, const std::string& peerDisplayName, bool cameraOff = false,
                           const std::string& privacy = "");

// The box's text when the camera stops delivering: the device's name and the system's reason.
inline constexpr char kCameraErrorCaption[] = "Camera Error";
std::string CameraErrorText(const std::string& device, const std::string& reason);

int NextViewAfter(int view);
// The fifth toolbar button's picture for a view: 5, 6, 7, 7.
int ViewButtonPicture(int view);

}  // namespace app
