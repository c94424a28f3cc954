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

void FillQuantOffsets(const RoiQpMap& map, int roiLevel, float* offsets) {
  for (size_t i = 0; i < map.size(); ++i) offsets[i] = roiLevel != 0 ? static_cast<float>(map[i]) : 0.0f;
}

}  // namespace video
