// The four views with and without the status line and the chat panel, for both peer sizes, and
// the status text.
#include "app/main_window_layout.h"

#include <gtest/gtest.h>

namespace {

using app::ComputeLayout;
using app::LayoutState;
using ui::Rect;

// Compares edge by edge; Show below prints the same four edges, so a failure names both
// rectangles.
bool Same(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Show(const Rect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// The expected rectangles are sums over W and H, so they follow the client size. 29 is the top of
// the video area, 15 the status line and 110 the chat panel, each taken off only when present. In
// view 1 with a 176 peer the block is 264 by 173 (176 + 88 wide, 29 + 144 high) and is centred in
// what remains; the preview starts one pixel right of the video and 72 lower, so both end on the
// same bottom edge.
TEST(MainWindowLayout, ViewsFollowTheFormulas) {
  const int W = app::kClientWidth, H = app::kClientHeight;
  struct Case {
    int view;
    bool status;
    int chat;
    int peerWidth;
    Rect video;
    Rect preview;
  } cases[] = {
      // View 1, the framed pair: 176x144 beside its half, or 192x160 for a 96-pixel peer.
      {1, true, 0, 176, {(W - 264) / 2, (H - 15 - 173) / 2 + 29, (W - 264) / 2 + 176, (H - 15 - 173) / 2 + 29 + 144},
       {(W - 264) / 2 + 177, (H - 15 - 173) / 2 + 29 + 72, (W - 264) / 2 + 177 + 88, (H - 15 - 173) / 2 + 29 + 144}},
      {1, true, 0, 96, {(W - 280) / 2, (H - 15 - 189) / 2 + 29, (W - 280) / 2 + 192, (H - 15 - 189) / 2 + 29 + 160},
       {(W - 280) / 2 + 193, (H - 15 - 189) / 2 + 29 + 80, (W - 280) / 2 + 193 + 96, (H - 15 - 189) / 2 + 29 + 160}},
      {1, false, 0, 176, {(W - 264) / 2, (H - 173) / 2 + 29, (W - 264) / 2 + 176, (H - 173) / 2 + 29 + 144},
       {(W - 264) / 2 + 177, (H - 173) / 2 + 29 + 72, (W - 264) / 2 + 177 + 88, (H - 173) / 2 + 29 + 144}},
      {2, true, 0, 176, {0, 29, (2 * W) / 3, H - 15}, {(2 * W) / 3, H - 15 - 144, W, H - 15}},
      {2, false, 0, 176, {0, 29, (2 * W) / 3, H}, {(2 * W) / 3, H - 144, W, H}},  // the preview moves down with the bottom
      {3, true, 1, 96, {0, 29, W / 2, H - 15 - 110}, {W / 2, 29, W, H - 15 - 110}},
      {0, true, 1, 176, {0, 29, W, H - 15 - 110}, {1, 2, 3, 4}},  // view 0 keeps the preview rectangle
  };
  // A failing row is identified by this trace, since the expectations below are shared by the
  // whole table.
  for (const Case& c : cases) {
    SCOPED_TRACE("view " + std::to_string(c.view) + " status " + std::to_string(c.status) + " chat " +
                 std::to_string(c.chat) + " peer " + std::to_string(c.peerWidth));
    // The last two rectangles are the ones in force before the call. The preview starts as
    // 1,2,3,4, a value no formula here gives, so view 0 is seen to hand it back untouched while
    // the other views must replace it.
    LayoutState state{c.view, c.chat, c.status, c.peerWidth, {}, {1, 2, 3, 4}};
    const app::Layout l = ComputeLayout(state, W, H);
    EXPECT_TRUE(Same(l.videoRect, c.video)) << Show(l.videoRect) << " instead of " << Show(c.video);
    EXPECT_TRUE(Same(l.previewRect, c.preview)) << Show(l.previewRect) << " instead of " << Show(c.preview);
    // The chat panel and the status line take height only; the width stays that of the client
    // area.
    EXPECT_EQ(l.layoutWidth, W);
  }
}

// With the panel below the video, 110 pixels above the status line are split into a list of 90 (H
// - 125 to H - 35) and an input row of 20 (H - 35 to H - 15). That row holds the edit field, a
// send button 40 wide and a 20-pixel button that expands or shrinks the panel; only one of those
// two is shown at a time.
TEST(MainWindowLayout, ChatPanelModes) {
  const int W = app::kClientWidth, H = app::kClientHeight;
  LayoutState below{1, 1, true, 176, {}, {}};
  app::Layout l = ComputeLayout(below, W, H);
  EXPECT_TRUE(Same(l.status.rect, {0, H - 15, W, H}));
  EXPECT_TRUE(Same(l.chatList.rect, {0, H - 15 - 110, W, H - 15 - 20}));
  EXPECT_TRUE(Same(l.chatEdit.rect, {0, H - 35, W - 60, H - 15}));
  EXPECT_TRUE(Same(l.chatSend.rect, {W - 60, H - 35, W - 20, H - 15}));
  EXPECT_TRUE(Same(l.chatExpand.rect, {W - 20, H - 35, W, H - 15}));
  EXPECT_TRUE(l.expandShown);
  EXPECT_FALSE(l.shrinkShown);
  // The height left to the video: the client height without the status line and the panel.
  EXPECT_EQ(l.layoutHeight, H - 15 - 110);

  // The panel filling the window leaves the video rectangles as they were.
  LayoutState full{1, 2, true, 176, {5, 6, 7, 8}, {9, 10, 11, 12}};
  l = ComputeLayout(full, W, H);
  // The list now runs from 29 down to the input row: 29 + H - 15 - 49 is H - 35, the same bottom
  // edge as in the smaller mode.
  EXPECT_TRUE(Same(l.chatList.rect, {0, 29, W, 29 + H - 15 - 49}));
  EXPECT_TRUE(Same(l.chatShrink.rect, {W - 20, H - 35, W, H - 15}));
  EXPECT_TRUE(l.shrinkShown);
  EXPECT_FALSE(l.expandShown);
  EXPECT_TRUE(Same(l.videoRect, {5, 6, 7, 8}));
  EXPECT_TRUE(Same(l.previewRect, {9, 10, 11, 12}));
  EXPECT_FALSE(l.liveLine.moved) << "no live line without a peer that types live";

  // The peer's live line takes the foot of the list in either mode; the input and the video stay.
  for (const int mode : {1, 2}) {
    SCOPED_TRACE("chat mode " + std::to_string(mode));
    LayoutState live{1, mode, true, 176, {}, {}, false, true};
    // The copy differs in the live line alone, so a shift of the input or the video between the
    // two layouts could come only from it.
    LayoutState without = live;
    without.liveLineShown = false;
    const app::Layout withLine = ComputeLayout(live, W, H), withoutLine = ComputeLayout(without, W, H);
    // The live line's bottom is the top of the input row, and the list must end where the live
    // line begins, without gap or overlap.
    EXPECT_TRUE(Same(withLine.liveLine.rect, {0, H - 35 - app::kLiveLineHeight, W, H - 35}));
    EXPECT_EQ(withLine.chatList.rect.bottom, withLine.liveLine.rect.top);
    EXPECT_TRUE(Same(withLine.chatEdit.rect, withoutLine.chatEdit.rect));
    EXPECT_TRUE(Same(withLine.videoRect, withoutLine.videoRect));
  }
  // l still holds the layout of the filled window, as the loop worked on its own copies. In that
  // mode the panel takes nothing off the height: only the status line's 15 are missing.
  EXPECT_EQ(l.layoutHeight, H - 15);
}

TEST(MainWindowLayout, StatusTextAndViewCycle) {
  // Minutes are not carried into hours (4500 seconds read 75:00), and seconds are padded to two
  // digits (605 is 10:05).
  const std::pair<int, const char*> clock[] = {{0, "Disconnected, 0:00"}, {59, "Disconnected, 0:59"},
                                                {60, "Disconnected, 1:00"}, {605, "Disconnected, 10:05"},
                                                {4500, "Disconnected, 75:00"}};
  for (auto [seconds, text] : clock) EXPECT_EQ(app::StatusLineText(seconds, ""), text);
  EXPECT_EQ(app::StatusLineText(65, "12063331234"), "Connected to 12063331234, 1:05");
  EXPECT_EQ(app::StatusLineText(65, "12063331234", true, "Private, checked"),
            "Connected to 12063331234, 1:05 - camera off - Private, checked");
  // Without a peer number the privacy note is left out too, though one was passed.
  EXPECT_EQ(app::StatusLineText(65, "", false, "Private, checked"), "Disconnected, 1:05");
  // A number of 200 characters does not grow the line: the whole text is cut to 99 characters.
  EXPECT_EQ(app::StatusLineText(0, std::string(200, 'x')).size(), 99u);
  int view = 0;
  std::vector<int> pictures;
  for (int i = 0; i < 5; ++i) {
    pictures.push_back(app::ViewButtonPicture(view));
    view = app::NextViewAfter(view);
  }
  // The views are stepped through from 0; the third and fourth steps share picture 7, and the
  // fifth shows the first picture again.
  EXPECT_EQ(pictures, (std::vector<int>{5, 6, 7, 7, 5}));
}

}  // namespace
