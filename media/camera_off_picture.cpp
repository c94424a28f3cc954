#include "media/camera_off_picture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace media {
namespace {

struct Bgr {
  uint8_t b, g, r;
};

constexpr Bgr kGround{56, 44, 40};
constexpr Bgr kCamera{200, 200, 200};
constexpr Bgr kLens{80, 70, 64};
constexpr Bgr kStroke{40, 40, 220};
constexpr Bgr kText{235, 235, 235};

// 5 x 7 letters, one row a byte, the leftmost column in bit 4.
struct Glyph {
  char letter;
  std::array<uint8_t, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}}, {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}}, {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
};
constexpr char kWords[] = "CAMERA OFF";

class Canvas {
 public:
  Canvas(uint8_t* pixels, int width, int height) : pixels_(pixels), width_(width), height_(height) {}
  // x, y from the top left, as one draws; the rows are stored bottom-up.
  void Put(int x, int y, Bgr colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* p = pixels_ + (static_cast<size_t>(height_ - 1 - y) * width_ + x) * 3;
    p[0] = colour.b;
    p[1] = colour.g;
    p[2] = colour.r;
  }
  void Fill(int left, int top, int right, int bottom, Bgr colour) {
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) Put(x, y, colour);
    }
  }
  void Disc(int cx, int cy, int radius, Bgr colour) {
    for (int y = cy - radius; y <= cy + radius; ++y) {
      for (int x = cx - radius; x <= cx + radius; ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Put(x, y, colour);
      }
    }
  }

 private:
  uint8_t* pixels_;
  int width_;
  int height_;
};

struct Layout {
  int cx, cy;           // the camera's centre
  int halfW, halfH;     // its body
  int stroke;           // the stroke's half width
  int unit;             // a letter pixel
  int textTop, textLeft;
};

Layout LayoutFor(int width, int height) {
  Layout l{};
  l.cx = width / 2;
  l.cy = height * 36 / 100;
  l.halfW = width * 18 / 100;
  l.halfH = height * 13 / 100;
  l.stroke = std::max(1, width / 80);
  l.unit = std::max(1, std::min(width / 64, height / 40));
  const int textWidth = static_cast<int>(std::strlen(kWords)) * 6 * l.unit - l.unit;
  l.textLeft = (width - textWidth) / 2;
  l.textTop = height * 66 / 100;
  return l;
}

const Glyph* GlyphOf(char letter) {
  for (const Glyph& g : kGlyphs) {
    if (g.letter == letter) return &g;
  }
  return nullptr;
}

// The stroke runs from the body's lower left corner to its upper right one, a little beyond.
bool OnStroke(const Layout& l, int x, int y) {
  const int dx = x - l.cx;
  const int dy = y - l.cy;
  if (std::abs(dx) > l.halfW + l.stroke * 2 || std::abs(dy) > l.halfH + l.stroke * 4) return false;
  // Distance to the line through the centre with slope -halfH/halfW, scaled by the diagonal.
  const long along = static_cast<long>(dx) * l.halfH + static_cast<long>(dy) * l.halfW;
  const long diagonal = static_cast<long>(std::max(l.halfW, l.halfH)) * 14 / 10;
  return std::labs(along) <= static_cast<long>(l.stroke) * diagonal;
}

}  // namespace

void RenderCameraOffPicture(uint8_t* bgrBottomUp, int width, int height) {
  if (bgrBottomUp == nullptr || width <= 0 || height <= 0) return;
  Canvas canvas(bgrBottomUp, width, height);
  const Layout l = LayoutFor(width, height);
  canvas.Fill(0, 0, width, height, kGround);
  // The camera: body, viewfinder and lens.
  canvas.Fill(l.cx - l.halfW, l.cy - l.halfH, l.cx + l.halfW, l.cy + l.halfH, kCamera);
  canvas.Fill(l.cx - l.halfW / 3, l.cy - l.halfH - l.halfH / 3, l.cx + l.halfW / 3, l.cy - l.halfH, kCamera);
  canvas.Disc(l.cx, l.cy, l.halfH * 2 / 3, kLens);
  for (int y = l.cy - l.halfH * 2; y < l.cy + l.halfH * 2; ++y) {
    for (int x = l.cx - l.halfW * 2; x < l.cx + l.halfW * 2; ++x) {
      if (OnStroke(l, x, y)) canvas.Put(x, y, kStroke);
    }
  }
  int left = l.textLeft;
  for (const char* c = kWords; *c != '\0'; ++c, left += 6 * l.unit) {
    const Glyph* glyph = GlyphOf(*c);
    if (glyph == nullptr) continue;
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        if ((glyph->rows[static_cast<size_t>(row)] >> (4 - column) & 1) == 0) continue;
        const int x = left + column * l.unit;
        const int y = l.textTop + row * l.unit;
        canvas.Fill(x, y, x + l.unit, y + l.unit, kText);
      }
    }
  }
}

bool LooksLikeCameraOffPicture(const uint8_t* bgrBottomUp, int width, int height) {
  if (bgrBottomUp == nullptr || width < 16 || height < 16) return false;
  const auto at = [&](int x, int y) {
    const uint8_t* p = bgrBottomUp + (static_cast<size_t>(height - 1 - y) * width + x) * 3;
    return Bgr{p[0], p[1], p[2]};
  };
  const auto near = [](Bgr a, Bgr b) {
    return std::abs(a.b - b.b) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.r - b.r) < 40;
  };
  const Layout l = LayoutFor(width, height);
  // The corners are ground, the camera's upper left part is grey and the stroke crosses its
  // middle: loose enough for a picture that went through the encoder at a low rate.
  const Bgr centre = at(l.cx, l.cy);
  return near(at(2, 2), kGround) && near(at(width - 3, height - 3), kGround) &&
         near(at(l.cx - l.halfW * 3 / 4, l.cy - l.halfH * 3 / 4), kCamera) && centre.r > centre.g + 50;
}

}  // namespace media
