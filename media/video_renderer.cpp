/*
 * Accepts 24-bit RGB video on one input pin, keeps a copy of the latest picture and passes it on
 * to a window surface. The surface comes from a process-wide factory and is made when put_Owner is
 * called on a connected renderer; until then pictures are still stored and counted. One mutex
 * covers the surface and the stored picture, so window operations and arriving pictures take
 * turns. Placing or showing the window therefore requires put_Owner to have succeeded first.
 */
#include "media/video_renderer.h"
#include "core/mutex.h"

#include <atomic>

namespace media {
namespace {

// Process-wide: the window system's video surfaces, which the Qt application installs.
core::Mutex g_factoryMutex;
VideoSurfaceFactory g_factory GUARDED_BY(g_factoryMutex);

}  // namespace

void InstallVideoSurfaceFactory(VideoSurfaceFactory factory) {
  core::MutexLock lock(g_factoryMutex);
  g_factory = std::move(factory);
}

std::unique_ptr<VideoSurface> MakeVideoSurface() {
  VideoSurfaceFactory factory;
  {
    core::MutexLock lock(g_factoryMutex);
    // Copied so that the factory runs without the lock; a factory that itself installs or makes
    // surfaces would otherwise deadlock.
    factory = g_factory;
  }
  return factory ? factory() : nullptr;
}

VideoRendererFilter::VideoRendererFilter() : input_(this, "Input", PinDirection::Input) {}

HRESULT VideoRendererFilter::CheckInputType(const MediaType& type) {
  if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 || !type.HasVideoInfo()) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const VideoInfoHeader v = type.VideoInfo();
  return v.bmiHeader.biBitCount == 24 && v.bmiHeader.biWidth > 0 && v.bmiHeader.biHeight != 0 ? S_OK
                                                                                               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoRendererFilter::SetMediaType(PinDirection, const MediaType& type) {
  const VideoInfoHeader v = type.VideoInfo();
  width_ = v.bmiHeader.biWidth;
  height_ = std::abs(v.bmiHeader.biHeight);
  return S_OK;
}

HRESULT VideoRendererFilter::Receive(MediaSample* sample) {
  uint8_t* data = nullptr;
  const HRESULT hr = sample->GetPointer(&data);
  if (Failed(hr)) return hr;
  // Both dimensions must be set for the sample's own size to count; otherwise the connection's
  // size applies.
  const bool ownSize = sample->PictureWidth() > 0 && sample->PictureHeight() > 0;
  const int width = ownSize ? sample->PictureWidth() : width_;
  const int height = ownSize ? sample->PictureHeight() : height_;
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  // A sample too short for its size is refused before anything is stored, so the last picture and
  // the count stay as they were.
  if (bytes == 0 || sample->GetSize() < bytes) return E_FAIL;
  core::MutexLock lock(mutex_);
  last_.assign(data, data + bytes);
  lastWidth_ = width;
  lastHeight_ = height;
  ++received_;
  // Called under the lock, so Present must return quickly and must not call back into this
  // renderer.
  if (surface_) surface_->Present(data, width, height);
  return S_OK;
}

HRESULT VideoRendererFilter::put_AutoShow(bool) { return input_.ConnectedTo() != nullptr ? S_OK : VFW_E_NOT_CONNECTED; }

HRESULT VideoRendererFilter::put_Owner(const void* ownerWindow) {
  if (input_.ConnectedTo() == nullptr) return VFW_E_NOT_CONNECTED;
  if (ownerWindow == nullptr) return E_POINTER;
  core::MutexLock lock(mutex_);
  // A second call keeps the existing surface, and with it its place and visibility.
  if (surface_) return S_OK;
  surface_ = MakeVideoSurface();
  return surface_ ? S_OK : E_FAIL;
}

HRESULT VideoRendererFilter::put_WindowStyle(long style) {
  if (input_.ConnectedTo() == nullptr) return VFW_E_NOT_CONNECTED;
  return style == kWindowStyleChildClipSiblings ? S_OK : E_INVALIDARG;
}

HRESULT VideoRendererFilter::SetWindowPosition(int left, int top, int width, int height) {
  if (input_.ConnectedTo() == nullptr) return VFW_E_NOT_CONNECTED;
  core::MutexLock lock(mutex_);
  if (!surface_) return E_FAIL;
  surface_->Place(left, top, width, height);
  return S_OK;
}

HRESULT VideoRendererFilter::put_Visible(bool visible) {
  if (input_.ConnectedTo() == nullptr) return VFW_E_NOT_CONNECTED;
  core::MutexLock lock(mutex_);
  if (!surface_) return E_FAIL;
  surface_->SetVisible(visible);
  return S_OK;
}

std::vector<uint8_t> VideoRendererFilter::LastPicture(int* width, int* height) const {
  core::MutexLock lock(mutex_);
  // Before the first picture this reports the connection's size along with an empty vector. Either
  // pointer may be null.
  if (width != nullptr) *width = last_.empty() ? width_ : lastWidth_;
  if (height != nullptr) *height = last_.empty() ? height_ : lastHeight_;
  return last_;
}

int VideoRendererFilter::Received() const {
  core::MutexLock lock(mutex_);
  return received_;
}

}  // namespace media
