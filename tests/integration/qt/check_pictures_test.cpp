// The private call's check pictures as the window draws them: each of the 64 is its own, so that
// two screens that differ in one symbol look different, and each shows its colour.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <set>

#include "qt/qt_dialogs.h"

namespace {

QImage Drawn(int colour, int shape) {
  QImage image(96, 96, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  qt::DrawCheckPicture(painter, image.rect(), colour, shape);
  return image;
}

TEST(CheckPictures, EachOfTheSixtyFourIsItsOwn) {
  std::set<QByteArray> seen;
  for (int colour = 0; colour < 8; ++colour) {
    for (int shape = 0; shape < 8; ++shape) {
      const QImage image = Drawn(colour, shape);
      const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), static_cast<int>(image.sizeInBytes()));
      EXPECT_TRUE(seen.insert(bytes).second) << "colour " << colour << ", shape " << shape << " looks like another";
      // The shape covers a good part of its square, in its colour.
      int coloured = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) coloured += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
      }
      EXPECT_GT(coloured, image.width() * image.height() / 6) << "colour " << colour << ", shape " << shape;
    }
  }
}

}  // namespace
