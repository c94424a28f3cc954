// The region-of-interest quantizer map: macroblocks inside a fixed region of the QCIF picture are
// coded with a quantizer `level` steps finer than the rate control's, the others unchanged. A CIF
// picture gets the same region, each QCIF macroblock standing for two by two of its own.
//
// The mask is constant. The map is built on the thread that opens the encoder and only read
// afterwards, on the camera's streaming thread, which passes it with every picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace video {

inline constexpr int kQcifMacroblockColumns = 11;
inline constexpr int kQcifMacroblockRows = 9;
inline constexpr int kQcifMacroblocks = kQcifMacroblockColumns * kQcifMacroblockRows;

// 1 for the macroblocks in rows 1..4 and columns 3..7, raster order.
extern const std::array<int8_t, kQcifMacroblocks> RoiMask;

inline constexpr int kCifMacroblocks = 4 * kQcifMacroblocks;

// The per-macroblock offsets for an offset (0, -6, -12): mask * offset.
using RoiQpMap = std::array<int8_t, kQcifMacroblocks>;
RoiQpMap BuildRoiQpMap(int offset);

// The offsets in the form the encoder library takes with a picture: one float per macroblock.
// All zero when roiLevel is 0, so that a level switched off applies at once.
void FillQuantOffsets(const RoiQpMap& map, int roiLevel, float* offsets);
// The same for a picture scale times as wide and high (1 or 2): the same place, the same offset;
// offsets holds scale * scale * kQcifMacroblocks floats.
void FillScaledQuantOffsets(const RoiQpMap& map, int roiLevel, int scale, float* offsets);

}  // namespace video
