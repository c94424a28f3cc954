// The renderer's window: a Qt child widget of the main window that shows bottom-up 24-bit BGR
// pictures upright, scaled into its rectangle.
//
// Present runs on the camera's streaming thread: it copies the picture under a small lock and
// queues a repaint, never waiting for the GUI thread. Place and SetVisible may come from any
// thread and are carried out on the GUI thread. The widget is made and destroyed on the GUI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

#include "core/mutex.h"
#include "media/video_renderer.h"

namespace qt {

class QtVideoSurface final : public QWidget, public media::VideoSurface {
 public:
  explicit QtVideoSurface(QWidget* owner);
  void Present(const uint8_t* bgrBottomUp, int width, int height) override;
  void Place(int left, int top, int width, int height) override;
  void SetVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  core::Mutex mutex_;
  std::vector<uint8_t> picture_ GUARDED_BY(mutex_);
  int width_ GUARDED_BY(mutex_) = 0;
  int height_ GUARDED_BY(mutex_) = 0;
  QImage upright_;  // GUI thread: the last picture painted, upright
};

// Makes the renderers' windows children of this window from now on.
void InstallQtVideoSurfaces(QWidget* owner);

}  // namespace qt
