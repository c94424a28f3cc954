// Bottom-up 24-bit BGR pictures turned upright for painting, into an image the widget keeps
// between its paints, so that a paint allocates nothing once the size is known. GUI thread.
#pragma once

#include <QImage>

#include <cstdint>

namespace qt {

// Copies the width by height picture (rows bottom-up, 3 bytes a pixel, rows unpadded) into
// upright, remade only when its size changes.
void TurnUpright(const uint8_t* bottomUp, int width, int height, QImage& upright);

}  // namespace qt
