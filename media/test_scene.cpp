#include "media/test_scene.h"

#include <array>
#include <cmath>
#include <cstring>

namespace media {
namespace {

// The scene is laid out on a 176 x 144 grid in memory row order (row 0 is the bottom of the image),
// matching the macroblocks of the coded picture; larger pictures scale it up.
constexpr int kGridWidth = 176;
constexpr int kGridHeight = 144;
constexpr int kCounterRow = 7 * 16;  // macroblock row 7: below the region of interest (rows 1..4)
constexpr int kBlock = 16;

struct Colour {
  uint8_t b, g, r;
};

constexpr Colour kSkin{110, 150, 210};
constexpr Colour kShirt{90, 60, 40};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};

uint32_t GrayCode(uint32_t v) { return v ^ (v >> 1); }
uint32_t FromGrayCode(uint32_t g) {
  for (uint32_t shift = 1; shift < 32; shift <<= 1) g ^= g >> shift;
  return g;
}

bool InCircle(int x, int y, int cx, int cy, int radius) {
  const int dx = x - cx;
  const int dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

// What changes from picture to picture, worked out once per picture.
struct PictureState {
  uint32_t counterBits;
  int leftHandX, leftHandY, rightHandX, rightHandY;
  Colour background;
};

PictureState StateOf(uint32_t frameIndex, Colour background) {
  const double t = frameIndex / 30.0;
  return {GrayCode(frameIndex % (1u << kTestSceneCounterBits)),
          68 + static_cast<int>(std::lround(10 * std::cos(2.0 * t))),
          36 + static_cast<int>(std::lround(10 * std::sin(2.0 * t))),
          108 + static_cast<int>(std::lround(10 * std::cos(2.6 * t + 1.0))),
          36 + static_cast<int>(std::lround(10 * std::sin(2.6 * t + 1.0))),
          background};
}

Colour GridColour(int x, int row, const PictureState& p) {
  if (row >= kCounterRow && row < kCounterRow + kBlock) {
    const int block = x / kBlock;
    if (block == 0) return kWhite;
    if (block <= kTestSceneCounterBits) return ((p.counterBits >> (kTestSceneCounterBits - block)) & 1u) != 0 ? kWhite : kBlack;
    return p.background;
  }
  // The region of interest covers columns 48..127 and memory rows 16..79. Rows are stored bottom-up,
  // so the head (higher memory rows) stands above the hands in the upright image.
  if (InCircle(x, row, p.leftHandX, p.leftHandY, 7) || InCircle(x, row, p.rightHandX, p.rightHandY, 7)) return kSkin;
  if (InCircle(x, row, 88, 66, 12)) return kSkin;                      // head
  if (x >= 64 && x < 112 && row >= 0 && row < 52) return kShirt;       // body
  return p.background;
}

uint8_t Brighter(uint8_t v, int by) { return static_cast<uint8_t>(v + by < 0 ? 0 : v + by > 255 ? 255 : v + by); }

// Up to 8 brighter or darker, cell by cell (xorshift).
void AddGrain(std::array<Colour, kGridWidth>& line, uint32_t& state) {
  for (Colour& c : line) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int by = static_cast<int>(state & 15) - 8;
    c = {Brighter(c.b, by), Brighter(c.g, by), Brighter(c.r, by)};
  }
}

}  // namespace

uint32_t TestSceneSeed(const std::string& phoneNumber) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : phoneNumber) hash = (hash ^ c) * 16777619u;
  return hash;
}

void RenderTestScene(uint8_t* bgr, int width, int height, uint32_t frameIndex, uint32_t seed, bool grain) {
  const Colour background{static_cast<uint8_t>(40 + seed % 150), static_cast<uint8_t>(40 + (seed >> 8) % 150),
                          static_cast<uint8_t>(40 + (seed >> 16) % 150)};
  const PictureState picture = StateOf(frameIndex, background);
  std::array<Colour, kGridWidth> line{};
  int lineRow = -1;
  uint32_t grainState = 2463534242u ^ (frameIndex * 2654435761u);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int row = 0; row < height; ++row) {
    uint8_t* out = bgr + static_cast<size_t>(row) * rowBytes;
    const int gridRow = row * kGridHeight / height;
    // Rows of a larger picture that come from the same grid row are copies of the one before.
    if (gridRow == lineRow) {
      std::memcpy(out, out - rowBytes, rowBytes);
      continue;
    }
    for (int x = 0; x < kGridWidth; ++x) line[static_cast<size_t>(x)] = GridColour(x, gridRow, picture);
    if (grain && (gridRow < kCounterRow || gridRow >= kCounterRow + kBlock)) AddGrain(line, grainState);
    lineRow = gridRow;
    for (int x = 0; x < width; ++x) {
      const Colour c = line[static_cast<size_t>(x * kGridWidth / width)];
      out[3 * x] = c.b;
      out[3 * x + 1] = c.g;
      out[3 * x + 2] = c.r;
    }
  }
}

int ReadTestSceneCounter(const uint8_t* bgr, int width, int height) {
  // The centre of each counter block, in the picture's own size.
  const int row = (kCounterRow + kBlock / 2) * height / kGridHeight;
  auto bright = [&](int block) {
    const int x = (block * kBlock + kBlock / 2) * width / kGridWidth;
    const uint8_t* p = bgr + (static_cast<size_t>(row) * width + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  };
  if (bright(0) < 160) return -1;
  uint32_t bits = 0;
  for (int block = 1; block <= kTestSceneCounterBits; ++block) bits = (bits << 1) | (bright(block) >= 128 ? 1u : 0u);
  return static_cast<int>(FromGrayCode(bits));
}

}  // namespace media
