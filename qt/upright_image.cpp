#include "qt/upright_image.h"

namespace qt {

// The picture becomes 32-bit RGB as it is turned: the painter draws that format without converting
// it again (a converted copy of every picture, made on Qt's worker threads, cost more than this).
void TurnUpright(const uint8_t* bottomUp, int width, int height, QImage& upright) {
  if (upright.width() != width || upright.height() != height || upright.format() != QImage::Format_RGB32) {
    upright = QImage(width, height, QImage::Format_RGB32);
  }
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int row = 0; row < height; ++row) {
    const uint8_t* from = bottomUp + static_cast<size_t>(height - 1 - row) * rowBytes;
    auto* to = reinterpret_cast<QRgb*>(upright.scanLine(row));
    for (int x = 0; x < width; ++x, from += 3) to[x] = 0xff000000u | (uint32_t{from[2]} << 16) | (uint32_t{from[1]} << 8) | from[0];
  }
}

}  // namespace qt
