/*
 * Turns a client size and the window's state into rectangles for the controls, the peer's picture
 * and the own one, and builds the status and camera error texts. The layout works from the bottom
 * up: the status line and then the chat strip each take their height off h, and the pictures share
 * what remains below the toolbar. Nothing is kept between calls, so the caller stores the two
 * picture rectangles and passes them back in with the next state.
 */
#include "app/main_window_layout.h"

#include <algorithm>

#include "core/wide_text.h"

namespace app {
namespace {

ui::Rect Box(int x, int y, int width, int height) { return ui::Rect{x, y, x + width, y + height}; }

// The large view in the area from the toolbar down to h: the own picture (4:3, as the camera
// gives it) in the lower right corner, the peer's as large as its proportions allow beside it.
void PlaceLargeView(const LayoutState& state, int w, int h, Layout* out) {
  // With w 528 and h 315 the own picture is 88 by 66 at 432, 241, which leaves an area of 424 by
  // 286 for the peer's.
  constexpr int kMargin = 8;
  const int previewWidth = std::max(88, w / 6);
  const int previewHeight = previewWidth * 3 / 4;
  out->previewRect = Box(w - previewWidth - kMargin, h - previewHeight - kMargin, previewWidth, previewHeight);
  const bool small = state.peerVideoWidth == 96;
  const int aspectWidth = small ? 96 : 176;
  const int aspectHeight = small ? 80 : 144;
  const int areaWidth = std::max(1, w - previewWidth - 2 * kMargin);
  const int areaHeight = std::max(1, h - kVideoTop);
  // Full width is tried first: 424 wide would need a height of 346 at 176:144, more than 286, so
  // the height decides and the width becomes 349.
  int width = areaWidth;
  int height = width * aspectHeight / aspectWidth;
  if (height > areaHeight) {
    height = areaHeight;
    width = height * aspectWidth / aspectHeight;
  }
  out->videoRect = Box((areaWidth - width) / 2, kVideoTop + (areaHeight - height) / 2, width, height);
}

}  // namespace

Layout ComputeLayout(const LayoutState& state, int width, int height) {
  Layout out;
  // A branch that sets no picture rectangle hands back the previous one: both in chat mode 2, the
  // own picture's in view 0.
  out.videoRect = state.videoRect;
  out.previewRect = state.previewRect;
  const int w = width;
  int h = height;
  if (state.statusLineShown) {
    out.status = {true, Box(0, h - 15, w, 15)};
    h -= 15;
  }
  if (state.chatPanelMode == 2) {
    out.expandShown = false;
    out.shrinkShown = true;
    const int live = state.liveLineShown ? kLiveLineHeight : 0;
    // The 49 is the toolbar's 29 plus the input row's 20, so the list ends exactly where the live
    // line or the input row begins.
    out.chatList = {true, Box(0, kVideoTop, w, h - 49 - live)};
    if (state.liveLineShown) out.liveLine = {true, Box(0, h - 20 - live, w, live)};
    out.chatEdit = {true, Box(0, h - 20, w - 60, 20)};
    out.chatShrink = {true, Box(w - 20, h - 20, 20, 20)};
    out.chatSend = {true, Box(w - 60, h - 20, 40, 20)};
  } else {
    if (state.chatPanelMode == 1) {
      out.expandShown = true;
      out.shrinkShown = false;
      const int live = state.liveLineShown ? kLiveLineHeight : 0;
      // The live line takes its height from the list, so the strip stays 110 high and the pictures
      // do not move when it appears.
      out.chatList = {true, Box(0, h - 110, w, 90 - live)};
      if (state.liveLineShown) out.liveLine = {true, Box(0, h - 20 - live, w, live)};
      out.chatEdit = {true, Box(0, h - 20, w - 60, 20)};
      out.chatExpand = {true, Box(w - 20, h - 20, 20, 20)};
      out.chatSend = {true, Box(w - 60, h - 20, 40, 20)};
      h -= 110;
    }
    if (state.largeView) {
      PlaceLargeView(state, w, h, &out);
      out.layoutWidth = w;
      out.layoutHeight = h;
      return out;
    }
    switch (state.view) {
      case 0:
        out.videoRect = {0, kVideoTop, w, h};
        break;
      case 1: {
        const bool small = state.peerVideoWidth == 96;
        const int boxWidth = small ? 192 : 176;
        const int boxHeight = small ? 160 : 144;
        const int left = small ? (w - 280) / 2 : (w - 264) / 2;
        // The 173 is the 144 of the picture plus the toolbar's 29; h 315 gives top 100 and bottom
        // 244.
        const int top = (small ? (h - 189) / 2 : (h - 173) / 2) + kVideoTop;
        out.videoRect = Box(left, top, boxWidth, boxHeight);
        const int previewLeft = out.videoRect.right + 1;
        out.previewRect = {previewLeft, out.videoRect.bottom - boxHeight / 2, previewLeft + boxWidth / 2, out.videoRect.bottom};
        break;
      }
      case 2:
        out.videoRect = {0, kVideoTop, (2 * w) / 3, h};
        out.previewRect = {(2 * w) / 3, h - 144, w, h};
        break;
      default:
        out.videoRect = {0, kVideoTop, w / 2, h};
        out.previewRect = {w / 2, kVideoTop, w, h};
        break;
    }
  }
  out.layoutWidth = w;
  out.layoutHeight = h;
  return out;
}

std::string StatusLineText(int callSeconds, const std::string& peerDisplayName, bool cameraOff,
                           const std::string& privacy) {
  std::string text = peerDisplayName.empty() ? "Disconnected" : "Connected to " + peerDisplayName;
  const int seconds = callSeconds % 60;
  // Minutes run on past the hour: 65 seconds give 1:05, 3600 give 60:00.
  text += ", " + std::to_string(callSeconds / 60) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
  if (cameraOff && !peerDisplayName.empty()) text += " - camera off";
  if (!privacy.empty() && !peerDisplayName.empty()) text += " - " + privacy;
  // The cut comes last, so a long name costs the privacy and camera notes first.
  return std::string(core::Utf8Prefix(text, 99));
}

std::string CameraErrorText(const std::string& device, const std::string& reason) {
  std::string text = "The camera \"" + device + "\" delivers no pictures";
  if (!reason.empty()) text += ": " + reason;
  return text + ".\nThe call goes on; the other side is shown that your camera is off.";
}

int NextViewAfter(int view) { return (view + 1) % 4; }

int ViewButtonPicture(int view) { return view == 0 ? 5 : view == 1 ? 6 : 7; }

}  // namespace app
