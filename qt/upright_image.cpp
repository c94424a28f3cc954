#include "qt/upright_image.h"

#include <cstring>

namespace platform {

void TurnUpright(const uint8_t* bottomUp, int width, int height, QImage& upright) {
  if (upright.width() != width || upright.height() != height || upright.format() != QImage::Format_BGR888) {
    upright = QImage(width, height, QImage::Format_BGR888);
  }
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int row = 0; row < height; ++row) {
    std::memcpy(upright.scanLine(row), bottomUp + static_cast<size_t>(height - 1 - row) * rowBytes, rowBytes);
  }
}

}  // namespace platform
