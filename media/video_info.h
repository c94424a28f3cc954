// The video format block of a media type: VIDEOINFOHEADER with its BITMAPINFOHEADER, laid out
// byte for byte as the stages and the debug file expect (88 bytes).
//
// Plain values: copied by whichever thread connects or runs the graph.
#pragma once

#include <cstdint>

namespace media {

struct WinRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom-up rows
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // BI_RGB
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct VideoInfoHeader {
  WinRect rcSource;
  WinRect rcTarget;
  uint32_t dwBitRate = 0;
  uint32_t dwBitErrorRate = 0;
  int64_t AvgTimePerFrame = 0;  // 100-ns units
  BitmapInfoHeader bmiHeader;
};

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(VideoInfoHeader) == 88);

inline constexpr uint32_t kBiRgb = 0;

// Bytes of one picture: rows rounded up to whole 32-bit words, times the height.
inline uint32_t ImageSize(const BitmapInfoHeader& h) {
  const int64_t rowBytes = ((static_cast<int64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  const int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  return static_cast<uint32_t>(rowBytes * rows);
}

}  // namespace media
