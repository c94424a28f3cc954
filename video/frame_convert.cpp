#include "video/frame_convert.h"

#include <cstring>

namespace video {
namespace {

// Source column of each QCIF output column (0..175); the chroma columns 0..87 use the same values.
constexpr std::array<int, kQcifWidth> QcifSourceColumns(int stepScale) {
  std::array<int, kQcifWidth> columns{};
  int c = 0;
  for (int j = 0; j < kQcifWidth; ++j) {
    columns[static_cast<size_t>(j)] = c;
    c += stepScale * QcifColumnSteps[static_cast<size_t>(j % 11)];
  }
  return columns;
}

constexpr std::array<int, kQcifWidth> kQvgaColumns = QcifSourceColumns(1);
constexpr std::array<int, kQcifWidth> kVgaColumns = QcifSourceColumns(2);

// One plane: output rows 3g, 3g+1, 3g+2 from source rows base..base+4 of group g, where
// base = rowStride * g; each output column j reads source columns columns[j] and columns[j] + 1.
void ScalePlane(const uint8_t* src, int srcWidth, int groups, int groupRowStride, const std::array<int, kQcifWidth>& columns,
                uint8_t* dst, int dstWidth) {
  for (int g = 0; g < groups; ++g) {
    const uint8_t* r0 = src + static_cast<size_t>(groupRowStride * g) * srcWidth;
    const uint8_t* r1 = r0 + srcWidth;
    const uint8_t* r2 = r1 + srcWidth;
    const uint8_t* r3 = r2 + srcWidth;
    const uint8_t* r4 = r3 + srcWidth;
    uint8_t* o0 = dst + static_cast<size_t>(3 * g) * dstWidth;
    uint8_t* o1 = o0 + dstWidth;
    uint8_t* o2 = o1 + dstWidth;
    for (int j = 0; j < dstWidth; ++j) {
      const int c = columns[static_cast<size_t>(j)];
      const int s0 = r0[c] + r0[c + 1];
      const int s1 = r1[c] + r1[c + 1];
      const int s2 = r2[c] + r2[c + 1];
      const int s3 = r3[c] + r3[c + 1];
      const int s4 = r4[c] + r4[c + 1];
      o0[j] = static_cast<uint8_t>((s0 + s1) / 4);
      o1[j] = static_cast<uint8_t>((s1 + s2 + s3) / 6);
      o2[j] = static_cast<uint8_t>((s3 + s4) / 4);
    }
  }
}

void ScaleToQcif(const uint8_t* i420, int srcWidth, int srcHeight, int groupRowStride,
                 const std::array<int, kQcifWidth>& columns, const QcifPlanes& out) {
  const size_t n = static_cast<size_t>(srcWidth) * srcHeight;
  ScalePlane(i420, srcWidth, 48, groupRowStride, columns, out.y, kQcifWidth);
  ScalePlane(i420 + n, srcWidth / 2, 24, groupRowStride, columns, out.cb, kQcifWidth / 2);
  ScalePlane(i420 + n * 5 / 4, srcWidth / 2, 24, groupRowStride, columns, out.cr, kQcifWidth / 2);
}

}  // namespace

int ClampToByte(int value) { return value > 255 ? 255 : (value < 0 ? 0 : value); }

void ConvertRgb24ToI420(uint8_t* rgb, uint8_t* i420, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  // The full-resolution planes are formed in the I420 buffer's 3N bytes first, because the RGB
  // buffer, which receives them, still holds unread pixels while they are computed.
  uint8_t* y = i420;
  uint8_t* cb = i420 + n;
  uint8_t* cr = i420 + 2 * n;
  for (size_t i = 0; i < n; ++i) {
    const int b = rgb[3 * i];
    const int g = rgb[3 * i + 1];
    const int r = rgb[3 * i + 2];
    y[i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    cb[i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    cr[i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
  std::memcpy(rgb, i420, 3 * n);

  // 2x2 box average of the full-resolution chroma, now in the RGB buffer, into the I420 picture.
  const int halfWidth = width / 2;
  const uint8_t* fullCb = rgb + n;
  const uint8_t* fullCr = rgb + 2 * n;
  uint8_t* outCb = i420 + n;
  uint8_t* outCr = i420 + n * 5 / 4;
  for (int row = 0; row < height; row += 2) {
    const size_t top = static_cast<size_t>(row) * width;
    const size_t bottom = top + width;
    uint8_t* cbRow = outCb + static_cast<size_t>(row / 2) * halfWidth;
    uint8_t* crRow = outCr + static_cast<size_t>(row / 2) * halfWidth;
    for (int x = 0; x < halfWidth; ++x) {
      const size_t c = 2 * static_cast<size_t>(x);
      cbRow[x] = static_cast<uint8_t>((fullCb[top + c] + fullCb[top + c + 1] + fullCb[bottom + c] + fullCb[bottom + c + 1]) / 4);
      crRow[x] = static_cast<uint8_t>((fullCr[top + c] + fullCr[top + c + 1] + fullCr[bottom + c] + fullCr[bottom + c + 1]) / 4);
    }
  }
}

void ScaleVgaToQcif(const uint8_t* i420, const QcifPlanes& out) { ScaleToQcif(i420, 640, 480, 10, kVgaColumns, out); }

void ScaleQvgaToQcif(const uint8_t* i420, const QcifPlanes& out) { ScaleToQcif(i420, 320, 240, 5, kQvgaColumns, out); }

void ConvertI420ToRgb24(const uint8_t* i420, uint8_t* rgb, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  const uint8_t* yPlane = i420;
  const uint8_t* cbPlane = i420 + n;
  const uint8_t* crPlane = i420 + n * 5 / 4;
  const int halfWidth = width / 2;
  for (int row = 0; row < height; ++row) {
    const uint8_t* yRow = yPlane + static_cast<size_t>(row) * width;
    const uint8_t* cbRow = cbPlane + static_cast<size_t>(row / 2) * halfWidth;
    const uint8_t* crRow = crPlane + static_cast<size_t>(row / 2) * halfWidth;
    uint8_t* out = rgb + static_cast<size_t>(row) * width * 3;
    for (int x = 0; x < width; ++x) {
      const int c = yRow[x] - 16;
      const int d = cbRow[x / 2] - 128;
      const int e = crRow[x / 2] - 128;
      out[3 * x] = static_cast<uint8_t>(ClampToByte((298 * c + 516 * d + 128) >> 8));
      out[3 * x + 1] = static_cast<uint8_t>(ClampToByte((298 * c - 100 * d - 208 * e + 128) >> 8));
      out[3 * x + 2] = static_cast<uint8_t>(ClampToByte((298 * c + 409 * e + 128) >> 8));
    }
  }
}

}  // namespace video
