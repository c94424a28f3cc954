/*
 * Hands pictures from the thread that delivers them to the GUI thread that paints them. Present
 * replaces the one stored picture and asks for a repaint; paintEvent turns whatever is stored
 * then, so pictures arriving faster than paints are skipped, not queued.
 */
#include "qt/qt_video_surface.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include "core/mutex.h"
#include "qt/gui_handover.h"
#include "qt/upright_image.h"
#include "ui/ui_log.h"

namespace qt {

QtVideoSurface::QtVideoSurface(QWidget* owner) : QWidget(owner) {
  // paintEvent fills the whole rectangle, with black or with the picture, so Qt need not erase it
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

void QtVideoSurface::Present(const uint8_t* bgrBottomUp, int width, int height) {
  bool newSize = false;
  {
    core::MutexLock lock(mutex_);
    // Rows are taken as unpadded: 352 by 288 copies 304,128 bytes.
    picture_.assign(bgrBottomUp, bgrBottomUp + static_cast<size_t>(width) * height * 3);
    newSize = width != width_ || height != height_;
    width_ = width;
    height_ = height;
  }
  if (newSize) ui::ProcessUiLog().AppendVideoSize(width, height);
  RunOnGuiThread(this, [this] { update(); });
}

void QtVideoSurface::Place(int left, int top, int width, int height) {
  RunOnGuiThread(this, [this, left, top, width, height] { setGeometry(left, top, width, height); },
                 GuiCall::DirectOnGuiThread);
}

void QtVideoSurface::SetVisible(bool visible) {
  RunOnGuiThread(this, [this, visible] { setVisible(visible); }, GuiCall::DirectOnGuiThread);
}

void QtVideoSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  bool shown = false;
  {
    // Held for the turning only; the slower scaled drawing below uses upright_, so it does not
    // hold up Present.
    core::MutexLock lock(mutex_);
    if (width_ > 0 && height_ > 0) {
      TurnUpright(picture_.data(), width_, height_, upright_);
      shown = true;
    }
  }
  if (!shown) {
    painter.fillRect(rect(), Qt::black);
  } else {
    // The large view scales the picture up: smoothly, not in blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), upright_);
  }
}

void InstallQtVideoSurfaces(QWidget* owner) {
  PrepareGuiHandover();
  QPointer<QWidget> window(owner);
  media::InstallVideoSurfaceFactory([window]() -> std::unique_ptr<media::VideoSurface> {
    if (!window) return nullptr;
    // Filled by reference from the GUI thread, which works only because the blocking call keeps
    // this frame alive until the widget is made.
    std::unique_ptr<media::VideoSurface> surface;
    // The widget is made on the GUI thread, whichever thread asks.
    RunOnGuiThread(
        window.data(), [&] { surface = std::make_unique<QtVideoSurface>(window.data()); }, GuiCall::Blocking);
    return surface;
  });
}

}  // namespace qt
