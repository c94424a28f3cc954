// The video renderer ("Video Player"): takes 24-bit bottom-up pictures and shows them upright in
// a child window of the main window, placed and shown through its video-window operations. A
// picture is of the connection's size, or of the size its sample names; the surface scales it.
//
// Receive runs on the streaming thread and never waits for the GUI thread: it hands the picture
// to the surface, which copies it and queues a repaint. The window operations run on the main
// thread, or on the thread that ends the call (hiding the window); the surface makes them safe.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/mutex.h"
#include "media/filter.h"

namespace media {

class VideoSurface {
 public:
  virtual ~VideoSurface() = default;
  // Streaming thread: copies the picture and schedules its painting.
  virtual void Present(const uint8_t* bgrBottomUp, int width, int height) = 0;
  virtual void Place(int left, int top, int width, int height) = 0;
  virtual void SetVisible(bool visible) = 0;
};

// Makes the child window of the main window that a renderer draws into. The GUI installs it;
// without one a renderer has no window and its window operations fail.
using VideoSurfaceFactory = std::function<std::unique_ptr<VideoSurface>()>;
void InstallVideoSurfaceFactory(VideoSurfaceFactory factory);
// A new surface of the installed factory; none without one. Any thread.
std::unique_ptr<VideoSurface> MakeVideoSurface();

inline constexpr long kWindowStyleChildClipSiblings = 0x44000000;

class VideoRendererFilter final : public BaseFilter {
 public:
  VideoRendererFilter();
  std::vector<Pin*> Pins() override { return {&input_}; }
  HRESULT CheckInputType(const MediaType& type) override;
  HRESULT SetMediaType(PinDirection direction, const MediaType& type) override;
  HRESULT Receive(MediaSample* sample) override;

  // The video window (as IVideoWindow offers it). Each fails with VFW_E_NOT_CONNECTED while the
  // input is not connected.
  HRESULT put_AutoShow(bool autoShow);
  HRESULT put_Owner(const void* ownerWindow);
  HRESULT put_WindowStyle(long style);
  HRESULT SetWindowPosition(int left, int top, int width, int height);
  HRESULT put_Visible(bool visible);

  // The last picture received (bottom-up BGR) and how many arrived.
  std::vector<uint8_t> LastPicture(int* width, int* height) const;
  int Received() const;

 private:
  Pin input_;
  int width_ = 0;
  int height_ = 0;
  mutable core::Mutex mutex_;
  std::unique_ptr<VideoSurface> surface_ GUARDED_BY(mutex_);
  std::vector<uint8_t> last_ GUARDED_BY(mutex_);
  int lastWidth_ GUARDED_BY(mutex_) = 0;  // the size of last_
  int lastHeight_ GUARDED_BY(mutex_) = 0;
  int received_ GUARDED_BY(mutex_) = 0;
};

}  // namespace media
