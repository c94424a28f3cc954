// The pixel routines, bit for bit.
#include "video/frame_convert.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using video::QcifPlanes;

struct Yuv {
  int y, cb, cr;
  bool operator==(const Yuv&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Yuv& v) { return os << v.y << "," << v.cb << "," << v.cr; }

// A 2x2 picture of one colour through the forward conversion.
Yuv Forward(int r, int g, int b) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
  std::vector<uint8_t> i420(2 * 2 * 3);
  video::ConvertRgb24ToI420(rgb.data(), i420.data(), 2, 2);
  return {i420[0], i420[4], i420[5]};
}

TEST(FrameConvert, ForwardColours) {
  struct Case {
    const char* name;
    int r, g, b;
    Yuv expected;
  } cases[] = {
      {"black", 0, 0, 0, {16, 128, 128}},   {"white", 255, 255, 255, {235, 128, 128}},
      {"grey", 128, 128, 128, {126, 128, 128}}, {"red", 255, 0, 0, {82, 90, 240}},  // 90: rounding toward minus infinity
      {"green", 0, 255, 0, {144, 54, 34}},  {"blue", 0, 0, 255, {41, 240, 110}},
  };
  for (const Case& c : cases) EXPECT_EQ(Forward(c.r, c.g, c.b), c.expected) << c.name;
}

TEST(FrameConvert, BackColours) {
  struct Case {
    Yuv in;
    int b, g, r;
  } cases[] = {
      {{16, 128, 128}, 0, 0, 0},    {{235, 128, 128}, 255, 255, 255}, {{82, 90, 240}, 0, 1, 255},
      {{41, 240, 110}, 255, 0, 0},  {{255, 128, 128}, 255, 255, 255}, {{0, 128, 128}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const uint8_t i420[6] = {static_cast<uint8_t>(c.in.y), static_cast<uint8_t>(c.in.y), static_cast<uint8_t>(c.in.y),
                             static_cast<uint8_t>(c.in.y), static_cast<uint8_t>(c.in.cb), static_cast<uint8_t>(c.in.cr)};
    uint8_t rgb[12] = {};
    video::ConvertI420ToRgb24(i420, rgb, 2, 2);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(rgb[3 * p], c.b) << c.in;
      EXPECT_EQ(rgb[3 * p + 1], c.g) << c.in;
      EXPECT_EQ(rgb[3 * p + 2], c.r) << c.in;
    }
  }
}

// Every Y, Cb and Cr value through the back conversion (the vector path where the CPU has one,
// 16 pixels at a time, and the plain tail), against the formulas in 32-bit arithmetic.
TEST(FrameConvert, EveryBackColourMatchesTheFormulas) {
  constexpr int kWidth = 258;  // 16 blocks of 16 pixels and a tail of two
  std::vector<uint8_t> i420(kWidth * 2 * 3 / 2), rgb(kWidth * 2 * 3);
  for (int x = 0; x < kWidth; ++x) i420[x] = i420[kWidth + x] = static_cast<uint8_t>(x % 256);
  size_t mismatches = 0;
  for (int cb = 0; cb < 256; ++cb) {
    for (int cr = 0; cr < 256; ++cr) {
      std::fill(i420.begin() + 2 * kWidth, i420.begin() + 2 * kWidth + kWidth / 2, static_cast<uint8_t>(cb));
      std::fill(i420.begin() + 2 * kWidth + kWidth / 2, i420.end(), static_cast<uint8_t>(cr));
      video::ConvertI420ToRgb24(i420.data(), rgb.data(), kWidth, 2);
      for (int x = 0; x < kWidth * 2; ++x) {
        const int c = 298 * (x % kWidth % 256 - 16) + 128;
        const int d = cb - 128;
        const int e = cr - 128;
        const uint8_t* p = &rgb[static_cast<size_t>(x) * 3];
        mismatches += p[0] != video::ClampToByte((c + 516 * d) >> 8) || p[1] != video::ClampToByte((c - 100 * d - 208 * e) >> 8) ||
                      p[2] != video::ClampToByte((c + 409 * e) >> 8);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(FrameConvert, ClampToByte) {
  const std::pair<int, int> cases[] = {{-100000, 0}, {-1, 0}, {0, 0}, {17, 17}, {255, 255}, {256, 255}, {1 << 30, 255}};
  for (auto [in, out] : cases) EXPECT_EQ(video::ClampToByte(in), out) << in;
}

TEST(FrameConvert, ForwardLeavesThePlanesInTheInputAndAveragesChroma) {
  // 4x2: left half red, right half blue; the chroma of each 2x2 block is its average.
  std::vector<uint8_t> rgb = {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0};
  std::vector<uint8_t> i420(4 * 2 * 3);
  video::ConvertRgb24ToI420(rgb.data(), i420.data(), 4, 2);
  const std::vector<uint8_t> yPlane = {82, 82, 41, 41, 82, 82, 41, 41};
  EXPECT_EQ(std::vector<uint8_t>(i420.begin(), i420.begin() + 8), yPlane);
  EXPECT_EQ(i420[8], 90);    // Cb of the red block
  EXPECT_EQ(i420[9], 240);   // Cb of the blue block
  EXPECT_EQ(i420[10], 240);  // Cr of the red block
  EXPECT_EQ(i420[11], 110);
  // The input now holds the full-resolution Y, Cb and Cr planes, not the picture.
  const std::vector<uint8_t> planes = {82, 82, 41, 41, 82, 82, 41, 41, 90, 90, 240, 240, 90, 90, 240, 240,
                                       240, 240, 110, 110, 240, 240, 110, 110};
  EXPECT_EQ(rgb, planes);
}

struct Scaler {
  const char* name;
  int width, height;
  void (*scale)(const uint8_t*, const QcifPlanes&);
};
const Scaler kScalers[] = {{"QVGA", 320, 240, video::ScaleQvgaToQcif}, {"VGA", 640, 480, video::ScaleVgaToQcif}};

struct Qcif {
  std::vector<uint8_t> y = std::vector<uint8_t>(176 * 144);
  std::vector<uint8_t> cb = std::vector<uint8_t>(88 * 72);
  std::vector<uint8_t> cr = std::vector<uint8_t>(88 * 72);
  QcifPlanes planes() { return {y.data(), cb.data(), cr.data()}; }
};

TEST(FrameConvert, UniformPicturesStayUniform) {
  for (const Scaler& s : kScalers) {
    const size_t n = static_cast<size_t>(s.width) * s.height;
    std::vector<uint8_t> i420(n * 3 / 2);
    std::fill(i420.begin(), i420.begin() + n, 77);
    std::fill(i420.begin() + n, i420.begin() + n * 5 / 4, 99);
    std::fill(i420.begin() + n * 5 / 4, i420.end(), 201);
    Qcif out;
    s.scale(i420.data(), out.planes());
    EXPECT_EQ(std::count(out.y.begin(), out.y.end(), 77), 176 * 144) << s.name;
    EXPECT_EQ(std::count(out.cb.begin(), out.cb.end(), 99), 88 * 72) << s.name;
    EXPECT_EQ(std::count(out.cr.begin(), out.cr.end(), 201), 88 * 72) << s.name;
  }
}

TEST(FrameConvert, QvgaRowOneFeedsTwoOutputRows) {
  std::vector<uint8_t> i420(320 * 240 * 3 / 2, 0);
  std::fill(i420.begin() + 320, i420.begin() + 640, 200);
  Qcif out;
  video::ScaleQvgaToQcif(i420.data(), out.planes());
  EXPECT_EQ(out.y[0], 100);
  EXPECT_EQ(out.y[175], 100);
  EXPECT_EQ(out.y[176], 66);  // 400 / 6, remainder dropped
  EXPECT_EQ(out.y[2 * 176], 0);
}

TEST(FrameConvert, ColumnsFollowTheStepTable) {
  // Each source column holds its number mod 200 (no pair straddles a multiple of 200): output column j
  // shows the pair it read.
  for (const Scaler& s : kScalers) {
    const size_t n = static_cast<size_t>(s.width) * s.height;
    std::vector<uint8_t> i420(n * 3 / 2, 0);
    for (int row = 0; row < s.height; ++row) {
      for (int col = 0; col < s.width; ++col) i420[static_cast<size_t>(row) * s.width + col] = static_cast<uint8_t>(col % 200);
    }
    Qcif out;
    s.scale(i420.data(), out.planes());
    const int scale = s.width / 320;
    int c = 0;
    for (int j = 0; j < 176; ++j) {
      // Every row rule gives the pair's mean here, as all rows are alike.
      const int expected = (c % 200 + (c + 1) % 200) / 2;
      ASSERT_EQ(out.y[static_cast<size_t>(j)], expected) << s.name << " column " << j;
      c += scale * video::QcifColumnSteps[static_cast<size_t>(j % 11)];
    }
    EXPECT_EQ(c - scale * video::QcifColumnSteps[175 % 11], scale == 1 ? 318 : 636) << "the last pair";
  }
}

TEST(FrameConvert, VgaIgnoresTheRowsAndColumnsNoPairCovers) {
  std::mt19937 random(7);
  std::vector<uint8_t> i420(640 * 480 * 3 / 2);
  for (uint8_t& v : i420) v = static_cast<uint8_t>(random());
  Qcif before;
  video::ScaleVgaToQcif(i420.data(), before.planes());

  std::vector<bool> read(640, false);
  int c = 0;
  for (int j = 0; j < 176; ++j) {
    read[static_cast<size_t>(c)] = read[static_cast<size_t>(c + 1)] = true;
    c += 2 * video::QcifColumnSteps[static_cast<size_t>(j % 11)];
  }
  for (int row = 0; row < 480; ++row) {
    for (int col = 0; col < 640; ++col) {
      if (row % 10 >= 5 || !read[static_cast<size_t>(col)]) i420[static_cast<size_t>(row) * 640 + col] ^= 0x5a;
    }
  }
  for (int row = 0; row < 240; ++row) {
    for (int col = 0; col < 320; ++col) {
      if (row % 10 >= 5 || !read[static_cast<size_t>(col)]) {
        i420[640 * 480 + static_cast<size_t>(row) * 320 + col] ^= 0x33;
        i420[640 * 480 * 5 / 4 + static_cast<size_t>(row) * 320 + col] ^= 0x33;
      }
    }
  }
  Qcif after;
  video::ScaleVgaToQcif(i420.data(), after.planes());
  EXPECT_EQ(before.y, after.y);
  EXPECT_EQ(before.cb, after.cb);
  EXPECT_EQ(before.cr, after.cr);
}

}  // namespace

namespace {

TEST(FrameConvert, OnePassPathEqualsConversionThenScaling) {
  std::mt19937 random(11);
  for (const Scaler& s : kScalers) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(s.name);
      const size_t n = static_cast<size_t>(s.width) * s.height;
      std::vector<uint8_t> rgb(n * 3);
      for (uint8_t& v : rgb) v = static_cast<uint8_t>(random());
      const std::vector<uint8_t> original = rgb;

      std::vector<uint8_t> scratch(video::ConvertToQcifScratchBytes(s.width));
      Qcif onePass;
      video::ConvertRgb24ToQcif(rgb.data(), s.width, scratch.data(), onePass.planes());
      EXPECT_EQ(rgb, original) << "the one-pass path leaves the camera picture alone";

      std::vector<uint8_t> i420(n * 3);
      Qcif twoSteps;
      video::ConvertRgb24ToI420(rgb.data(), i420.data(), s.width, s.height);
      s.scale(i420.data(), twoSteps.planes());
      EXPECT_EQ(onePass.y, twoSteps.y);
      EXPECT_EQ(onePass.cb, twoSteps.cb);
      EXPECT_EQ(onePass.cr, twoSteps.cr);
    }
  }
}

TEST(FrameConvert, EveryColourMatchesTheFormulas) {
  // All 2^24 colours through the forward conversion, 4096 pixels at a time (a 64x64 picture).
  std::vector<uint8_t> rgb(64 * 64 * 3), i420(64 * 64 * 3);
  for (uint32_t base = 0; base < (1u << 24); base += 4096) {
    for (uint32_t k = 0; k < 4096; ++k) {
      const uint32_t colour = base + k;
      rgb[3 * k] = static_cast<uint8_t>(colour);
      rgb[3 * k + 1] = static_cast<uint8_t>(colour >> 8);
      rgb[3 * k + 2] = static_cast<uint8_t>(colour >> 16);
    }
    video::ConvertRgb24ToI420(rgb.data(), i420.data(), 64, 64);
    // The full-resolution planes left in the input hold every pixel's own Y, Cb and Cr.
    for (uint32_t k = 0; k < 4096; ++k) {
      const uint32_t colour = base + k;
      const int b = colour & 0xff, g = (colour >> 8) & 0xff, r = colour >> 16;
      const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
      const int cb = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
      const int cr = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
      if (rgb[k] != y || rgb[4096 + k] != cb || rgb[8192 + k] != cr) {
        FAIL() << "colour " << std::hex << colour << ": " << std::dec << int{rgb[k]} << "," << int{rgb[4096 + k]} << ","
               << int{rgb[8192 + k]} << " instead of " << y << "," << cb << "," << cr;
      }
    }
  }
}

}  // namespace
