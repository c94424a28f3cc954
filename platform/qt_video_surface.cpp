#include "platform/qt_video_surface.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QThread>

namespace platform {

QtVideoSurface::QtVideoSurface(QWidget* owner) : QWidget(owner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

void QtVideoSurface::Present(const uint8_t* bgrBottomUp, int width, int height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    picture_.assign(bgrBottomUp, bgrBottomUp + static_cast<size_t>(width) * height * 3);
    width_ = width;
    height_ = height;
  }
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void QtVideoSurface::Place(int left, int top, int width, int height) {
  QMetaObject::invokeMethod(this, [this, left, top, width, height] { setGeometry(left, top, width, height); },
                            QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void QtVideoSurface::SetVisible(bool visible) {
  QMetaObject::invokeMethod(this, [this, visible] { setVisible(visible); },
                            QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void QtVideoSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QImage upright;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (width_ > 0 && height_ > 0) {
      // Rows come bottom-up: the mirrored copy stands upright.
      upright = QImage(picture_.data(), width_, height_, width_ * 3, QImage::Format_BGR888).mirrored(false, true);
    }
  }
  if (upright.isNull()) {
    painter.fillRect(rect(), Qt::black);
  } else {
    painter.drawImage(rect(), upright);
  }
}

void InstallQtVideoSurfaces(QWidget* owner) {
  QPointer<QWidget> window(owner);
  media::InstallVideoSurfaceFactory([window]() -> std::unique_ptr<media::VideoSurface> {
    if (!window) return nullptr;
    std::unique_ptr<media::VideoSurface> surface;
    // The widget is made on the GUI thread, whichever thread asks.
    QMetaObject::invokeMethod(
        window.data(), [&] { surface = std::make_unique<QtVideoSurface>(window.data()); },
        QThread::currentThread() == window->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    return surface;
  });
}

}  // namespace platform
