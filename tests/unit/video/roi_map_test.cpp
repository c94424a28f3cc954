// The region-of-interest mask and the offsets passed with each picture.
#include "video/roi_map.h"

#include <gtest/gtest.h>

namespace {

int At(const video::RoiQpMap& map, int x, int y) { return map[static_cast<size_t>(11 * y + x)]; }

TEST(RoiMap, TheRegionIsRowsOneToFourColumnsThreeToSeven) {
  EXPECT_EQ(std::count(video::RoiMask.begin(), video::RoiMask.end(), 1), 20);
  const video::RoiQpMap map = video::BuildRoiQpMap(-6);
  struct Case {
    int x, y, offset;
  } cases[] = {{3, 1, -6}, {7, 4, -6}, {5, 2, -6}, {8, 1, 0}, {2, 3, 0}, {3, 5, 0}, {0, 0, 0}, {10, 8, 0}};
  for (const Case& c : cases) EXPECT_EQ(At(map, c.x, c.y), c.offset) << c.x << "," << c.y;
  EXPECT_EQ(At(video::BuildRoiQpMap(-12), 4, 4), -12);
}

TEST(RoiMap, LevelZeroTurnsTheOffsetsOffAtOnce) {
  const video::RoiQpMap map = video::BuildRoiQpMap(-6);
  std::array<float, video::kQcifMacroblocks> offsets{};
  video::FillQuantOffsets(map, 6, offsets.data());
  EXPECT_EQ(offsets[11 * 1 + 3], -6.0f);
  EXPECT_EQ(offsets[0], 0.0f);
  video::FillQuantOffsets(map, 0, offsets.data());
  EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 0.0f), video::kQcifMacroblocks);
  // A new level changes nothing until the map is built again: the map's values are applied.
  video::FillQuantOffsets(map, 12, offsets.data());
  EXPECT_EQ(offsets[11 * 1 + 3], -6.0f);
}

}  // namespace
