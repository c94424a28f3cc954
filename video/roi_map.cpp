/*
 * Marks 20 macroblocks of a QCIF picture, turns them into quantizer offsets and spreads these over
 * a picture of the same or a larger size.
 */
#include "video/roi_map.h"

namespace video {

const std::array<int8_t, kQcifMacroblocks> RoiMask = [] {
  std::array<int8_t, kQcifMacroblocks> mask{};
  for (int y = 1; y <= 4; ++y) {
    for (int x = 3; x <= 7; ++x) mask[static_cast<size_t>(kQcifMacroblockColumns * y + x)] = 1;
  }
  return mask;
}();

RoiQpMap BuildRoiQpMap(int offset) {
  RoiQpMap map{};
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<int8_t>(RoiMask[i] * offset);
  return map;
}

void FillQuantOffsets(const RoiQpMap& map, int roiLevel, float* offsets) { FillScaledQuantOffsets(map, roiLevel, 1, offsets); }

void FillScaledQuantOffsets(const RoiQpMap& map, int roiLevel, int scale, float* offsets) {
  const int columns = kQcifMacroblockColumns * scale;
  for (int y = 0; y < kQcifMacroblockRows * scale; ++y) {
    for (int x = 0; x < columns; ++x) {
      // Integer division leads each scale by scale block back to one entry: at scale 2, x = 7 and
      // y = 3 give column 3, row 1, so index 14.
      const int8_t offset = map[static_cast<size_t>(kQcifMacroblockColumns * (y / scale) + x / scale)];
      offsets[static_cast<size_t>(columns * y + x)] = roiLevel != 0 ? static_cast<float>(offset) : 0.0f;
    }
  }
}

}  // namespace video
