#include "video/frame_convert.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The three BT.601 formulas for count pixels. The outputs never alias the input.
void ConvertPixelsPortable(const uint8_t* __restrict bgr, size_t count, uint8_t* __restrict y, uint8_t* __restrict cb,
                           uint8_t* __restrict cr) {
  for (size_t i = 0; i < count; ++i) {
    const int b = bgr[3 * i];
    const int g = bgr[3 * i + 1];
    const int r = bgr[3 * i + 2];
    y[i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    cb[i] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    cr[i] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
}

#if defined(__x86_64__)
// Byte shuffles that gather one colour of 16 interleaved pixels from each of the three 16-byte loads.
struct DeinterleaveMasks {
  alignas(16) int8_t mask[3][3][16];  // [colour][load][lane]
};
constexpr DeinterleaveMasks MakeDeinterleaveMasks() {
  DeinterleaveMasks m{};
  for (int colour = 0; colour < 3; ++colour) {
    for (int load = 0; load < 3; ++load) {
      for (int lane = 0; lane < 16; ++lane) {
        const int byte = 3 * lane + colour - 16 * load;
        m.mask[colour][load][lane] = static_cast<int8_t>(byte >= 0 && byte < 16 ? byte : -128);
      }
    }
  }
  return m;
}
constexpr DeinterleaveMasks kDeinterleave = MakeDeinterleaveMasks();

__attribute__((target("ssse3"))) __m128i Gather(const __m128i loads[3], int colour) {
  __m128i v = _mm_setzero_si128();
  for (int load = 0; load < 3; ++load) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave.mask[colour][load]));
    v = _mm_or_si128(v, _mm_shuffle_epi8(loads[load], mask));
  }
  return v;
}

// Eight pixels of 16-bit colours: the same formulas in 16-bit lanes. Every intermediate wraps
// modulo 2^16, and every final sum fits its lane (Y below 65536 unsigned, Cb and Cr within +-32768),
// so the results equal the 32-bit ones.
__attribute__((target("ssse3"))) void Formulas(__m128i r, __m128i g, __m128i b, __m128i* y, __m128i* cb, __m128i* cr) {
  const __m128i round = _mm_set1_epi16(128);
  const __m128i ySum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)), _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                                     _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(25)), round));
  *y = _mm_add_epi16(_mm_srli_epi16(ySum, 8), _mm_set1_epi16(16));
  const __m128i cbSum = _mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(112)), _mm_mullo_epi16(r, _mm_set1_epi16(38))),
                                      _mm_sub_epi16(round, _mm_mullo_epi16(g, _mm_set1_epi16(74))));
  *cb = _mm_add_epi16(_mm_srai_epi16(cbSum, 8), _mm_set1_epi16(128));
  const __m128i crSum = _mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(112)), _mm_mullo_epi16(g, _mm_set1_epi16(94))),
                                      _mm_sub_epi16(round, _mm_mullo_epi16(b, _mm_set1_epi16(18))));
  *cr = _mm_add_epi16(_mm_srai_epi16(crSum, 8), _mm_set1_epi16(128));
}

__attribute__((target("ssse3"))) void ConvertPixelsSsse3(const uint8_t* __restrict bgr, size_t count, uint8_t* __restrict y,
                                                          uint8_t* __restrict cb, uint8_t* __restrict cr) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i loads[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i + 32))};
    const __m128i b = Gather(loads, 0);
    const __m128i g = Gather(loads, 1);
    const __m128i r = Gather(loads, 2);
    __m128i yLo, cbLo, crLo, yHi, cbHi, crHi;
    Formulas(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero), &yLo, &cbLo, &crLo);
    Formulas(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero), &yHi, &cbHi, &crHi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_packus_epi16(yLo, yHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), _mm_packus_epi16(cbLo, cbHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), _mm_packus_epi16(crLo, crHi));
  }
  ConvertPixelsPortable(bgr + 3 * i, count - i, y + i, cb + i, cr + i);
}
#endif

void ConvertPixels(const uint8_t* __restrict bgr, size_t count, uint8_t* __restrict y, uint8_t* __restrict cb,
                   uint8_t* __restrict cr) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    ConvertPixelsSsse3(bgr, count, y, cb, cr);
    return;
  }
#endif
  ConvertPixelsPortable(bgr, count, y, cb, cr);
}

// One row of the 2x2 box average: out[x] from columns 2x, 2x + 1 of the two rows.
void ReduceChromaRows(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint8_t* __restrict out,
                      int halfWidth) {
  for (int x = 0; x < halfWidth; ++x) {
    const size_t c = 2 * static_cast<size_t>(x);
    out[x] = static_cast<uint8_t>((top[c] + top[c + 1] + bottom[c] + bottom[c + 1]) / 4);
  }
}

// One row back to blue, green, red; two neighbouring pixels share their chroma.
void ConvertRowToRgbPortable(const uint8_t* __restrict yRow, const uint8_t* __restrict cbRow,
                             const uint8_t* __restrict crRow, uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x) {
    const int c = 298 * (yRow[x] - 16) + 128;
    const int d = cbRow[x / 2] - 128;
    const int e = crRow[x / 2] - 128;
    out[3 * x] = static_cast<uint8_t>(ClampToByte((c + 516 * d) >> 8));
    out[3 * x + 1] = static_cast<uint8_t>(ClampToByte((c - 100 * d - 208 * e) >> 8));
    out[3 * x + 2] = static_cast<uint8_t>(ClampToByte((c + 409 * e) >> 8));
  }
}

#if defined(__x86_64__)
// Byte shuffles that interleave eight pixels within a 128-bit lane: from B0..B7 G0..G7 (BG) and
// R0..R7 twice (RR), output bytes 0..15 (part 0) and 16..23 (part 1) of B, G, R triples.
struct InterleaveMasks {
  alignas(32) int8_t bg[2][32];  // [part][lane byte], both lanes alike
  alignas(32) int8_t rr[2][32];
};
constexpr InterleaveMasks MakeInterleaveMasks() {
  InterleaveMasks m{};
  for (int part = 0; part < 2; ++part) {
    for (int k = 0; k < 32; ++k) {
      const int byte = 16 * part + k % 16;
      const int pixel = byte / 3;
      const int colour = byte % 3;
      const bool used = byte < 24;
      m.bg[part][k] = static_cast<int8_t>(used && colour == 0 ? pixel : used && colour == 1 ? 8 + pixel : -128);
      m.rr[part][k] = static_cast<int8_t>(used && colour == 2 ? pixel : -128);
    }
  }
  return m;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

// The back formulas in 16-bit lanes (y = Y - 16, d = Cb - 128, e = Cr - 128). Each product is
// split into a multiple of 256, taken out of the shift, and a rest whose sum fits a lane:
//   298y + 128 + 516d        = 256(y + 2d)          + (42y + 128 + 4d)
//   298y + 128 - 100d - 208e = 256(y - d - e + 16)  + (42y + 128 + 156d + 48e - 4096)
//   298y + 128 + 409e        = 256(y + 2e)          + (42y + 128 - 103e)
// so the arithmetic shifts give the 32-bit results exactly; packing to bytes then clamps them.
// The chroma terms of 16 pixels, shared by the two rows of a pair.
struct ChromaTerms {
  __m256i bWhole, bRest, gWhole, gRest, rWhole, rRest;
};

__attribute__((target("avx2"))) ChromaTerms ChromaTermsOf(const uint8_t* cbRow, const uint8_t* crRow) {
  const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbRow));
  const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(crRow));
  // Each chroma sample serves two neighbouring pixels.
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)), half);
  const __m256i e = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)), half);
  ChromaTerms t;
  t.bWhole = _mm256_add_epi16(d, d);
  t.bRest = _mm256_add_epi16(_mm256_slli_epi16(d, 2), half);
  t.gWhole = _mm256_sub_epi16(_mm256_set1_epi16(16), _mm256_add_epi16(d, e));
  t.gRest = _mm256_add_epi16(_mm256_set1_epi16(128 - 4096),
                             _mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_set1_epi16(156)), _mm256_mullo_epi16(e, _mm256_set1_epi16(48))));
  t.rWhole = _mm256_add_epi16(e, e);
  t.rRest = _mm256_sub_epi16(half, _mm256_mullo_epi16(e, _mm256_set1_epi16(103)));
  return t;
}

__attribute__((target("avx2"))) __m256i Colour(__m256i whole, __m256i rest, __m256i y, __m256i y42) {
  return _mm256_add_epi16(_mm256_add_epi16(y, whole), _mm256_srai_epi16(_mm256_add_epi16(y42, rest), 8));
}

__attribute__((target("avx2"))) __m256i InterleavePart(__m256i bg, __m256i rr, int part) {
  return _mm256_or_si256(_mm256_shuffle_epi8(bg, _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleave.bg[part]))),
                         _mm256_shuffle_epi8(rr, _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleave.rr[part]))));
}

// 16 pixels of one row into 48 bytes of B, G, R: each 128-bit lane interleaves eight of them.
__attribute__((target("avx2"))) void ConvertSixteen(const uint8_t* yRow, const ChromaTerms& c, uint8_t* out) {
  const __m256i y = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow))),
                                     _mm256_set1_epi16(16));
  const __m256i y42 = _mm256_mullo_epi16(y, _mm256_set1_epi16(42));
  const __m256i r = Colour(c.rWhole, c.rRest, y, y42);
  // Packing clamps to bytes: lane 0 holds pixels 0..7, lane 1 pixels 8..15.
  const __m256i bg = _mm256_packus_epi16(Colour(c.bWhole, c.bRest, y, y42), Colour(c.gWhole, c.gRest, y, y42));
  const __m256i rr = _mm256_packus_epi16(r, r);
  const __m256i first = InterleavePart(bg, rr, 0);
  const __m256i second = InterleavePart(bg, rr, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
}

// The rows of a pair share their chroma; row1 and out1 are null for a last row without a pair.
__attribute__((target("avx2"))) void ConvertRowPairAvx2(const uint8_t* row0, const uint8_t* row1, const uint8_t* cbRow,
                                                         const uint8_t* crRow, uint8_t* out0, uint8_t* out1, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const ChromaTerms c = ChromaTermsOf(cbRow + x / 2, crRow + x / 2);
    ConvertSixteen(row0 + x, c, out0 + 3 * x);
    if (row1 != nullptr) ConvertSixteen(row1 + x, c, out1 + 3 * x);
  }
  ConvertRowToRgbPortable(row0 + x, cbRow + x / 2, crRow + x / 2, out0 + 3 * x, width - x);
  if (row1 != nullptr) ConvertRowToRgbPortable(row1 + x, cbRow + x / 2, crRow + x / 2, out1 + 3 * x, width - x);
}
#endif

void ConvertRowPair(const uint8_t* row0, const uint8_t* row1, const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out0,
                    uint8_t* out1, int width) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    ConvertRowPairAvx2(row0, row1, cbRow, crRow, out0, out1, width);
    return;
  }
#endif
  ConvertRowToRgbPortable(row0, cbRow, crRow, out0, width);
  if (row1 != nullptr) ConvertRowToRgbPortable(row1, cbRow, crRow, out1, width);
}

}  // namespace

int ClampToByte(int value) { return value > 255 ? 255 : (value < 0 ? 0 : value); }

void ConvertRgb24ToI420(uint8_t* rgb, uint8_t* i420, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  // The full-resolution planes are formed in the I420 buffer's 3N bytes first, because the RGB
  // buffer, which receives them, still holds unread pixels while they are computed.
  ConvertPixels(rgb, n, i420, i420 + n, i420 + 2 * n);
  std::memcpy(rgb, i420, 3 * n);

  // 2x2 box average of the full-resolution chroma, now in the RGB buffer, into the I420 picture.
  const int halfWidth = width / 2;
  const uint8_t* fullCb = rgb + n;
  const uint8_t* fullCr = rgb + 2 * n;
  uint8_t* outCb = i420 + n;
  uint8_t* outCr = i420 + n * 5 / 4;
  for (int row = 0; row < height; row += 2) {
    const size_t top = static_cast<size_t>(row) * width;
    const size_t out = static_cast<size_t>(row / 2) * halfWidth;
    ReduceChromaRows(fullCb + top, fullCb + top + width, outCb + out, halfWidth);
    ReduceChromaRows(fullCr + top, fullCr + top + width, outCr + out, halfWidth);
  }
}

void ConvertRgb24ToQcif(const uint8_t* rgb, int width, uint8_t* scratch, const QcifPlanes& out) {
  const bool vga = width == 640;
  const int stride = vga ? 10 : 5;  // source rows between two groups of five
  const std::array<int, kQcifWidth>& columns = vga ? kVgaColumns : kQvgaColumns;
  const size_t w = static_cast<size_t>(width);
  const int halfWidth = width / 2;
  // Scratch: ten converted rows (Y, Cb, Cr), five more Y rows, and five rows of each reduced chroma plane.
  uint8_t* y = scratch;
  uint8_t* cb = y + 10 * w;
  uint8_t* cr = cb + 10 * w;
  uint8_t* extraY = cr + 10 * w;
  uint8_t* extraCb = extraY + 5 * w;
  uint8_t* extraCr = extraCb + 5 * w;
  uint8_t* reducedCb = extraCr + 5 * w;
  uint8_t* reducedCr = reducedCb + 5 * w / 2;
  // Chroma group g covers the full-resolution rows 2*stride*g .. +9, which hold luma group 2g and,
  // at the QVGA size, luma group 2g + 1 as well.
  for (int g = 0; g < 24; ++g) {
    const size_t firstRow = static_cast<size_t>(2 * stride * g);
    ConvertPixels(rgb + firstRow * w * 3, 10 * w, y, cb, cr);
    for (int t = 0; t < 5; ++t) {
      const size_t top = static_cast<size_t>(2 * t) * w;
      ReduceChromaRows(cb + top, cb + top + w, reducedCb + static_cast<size_t>(t) * halfWidth, halfWidth);
      ReduceChromaRows(cr + top, cr + top + w, reducedCr + static_cast<size_t>(t) * halfWidth, halfWidth);
    }
    ScalePlane(reducedCb, halfWidth, 1, 0, columns, out.cb + static_cast<size_t>(3 * g) * (kQcifWidth / 2), kQcifWidth / 2);
    ScalePlane(reducedCr, halfWidth, 1, 0, columns, out.cr + static_cast<size_t>(3 * g) * (kQcifWidth / 2), kQcifWidth / 2);
    ScalePlane(y, width, 1, 0, columns, out.y + static_cast<size_t>(3 * (2 * g)) * kQcifWidth, kQcifWidth);
    const uint8_t* secondGroup = y + 5 * w;
    if (vga) {
      ConvertPixels(rgb + (firstRow + 10) * w * 3, 5 * w, extraY, extraCb, extraCr);
      secondGroup = extraY;
    }
    ScalePlane(secondGroup, width, 1, 0, columns, out.y + static_cast<size_t>(3 * (2 * g + 1)) * kQcifWidth, kQcifWidth);
  }
}

void ScaleVgaToQcif(const uint8_t* i420, const QcifPlanes& out) { ScaleToQcif(i420, 640, 480, 10, kVgaColumns, out); }

void ScaleQvgaToQcif(const uint8_t* i420, const QcifPlanes& out) { ScaleToQcif(i420, 320, 240, 5, kQvgaColumns, out); }

void ConvertI420ToRgb24(const uint8_t* i420, uint8_t* rgb, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  const size_t halfWidth = static_cast<size_t>(width / 2);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int row = 0; row < height; row += 2) {
    const bool pair = row + 1 < height;
    const size_t chroma = static_cast<size_t>(row / 2) * halfWidth;
    ConvertRowPair(i420 + static_cast<size_t>(row) * width, pair ? i420 + static_cast<size_t>(row + 1) * width : nullptr,
                   i420 + n + chroma, i420 + n * 5 / 4 + chroma, rgb + static_cast<size_t>(row) * rowBytes,
                   pair ? rgb + static_cast<size_t>(row + 1) * rowBytes : nullptr, width);
  }
}

}  // namespace video
