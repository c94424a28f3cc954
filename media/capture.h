// The capture source: a camera behind a filter with one output pin, whose streaming thread
// carries each picture through the graph.
//
// The streaming thread runs from Run to Stop (main thread or the thread that ends the call) and
// owns the camera: it opens it, reads it and closes it, so that neither thread waits for a slow
// or missing camera. A camera that cannot be opened, or delivers nothing for kCameraSilenceMs,
// is closed and tried again each kCameraRetryMs; meanwhile the filter delivers the camera-off
// picture kCameraOffPicturesPerSecond times a second, so that the peer sees why it gets no
// signing (the encoder's pacing drops at most one of them a second; a still costs the stream a
// few bytes a picture). The state handler hears of each change, on the streaming thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/units.h"
#include "media/filter.h"

namespace media {

inline constexpr core::Milliseconds kCameraSilenceMs{2000};
inline constexpr core::Milliseconds kCameraRetryMs{1000};
inline constexpr int kCameraOffPicturesPerSecond = 4;

struct PictureSize {
  int width;
  int height;
};

// A source of 24-bit BGR pictures, rows bottom-up.
class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // The sizes it delivers, preferred first (640x480, 320x240, 176x144).
  virtual std::vector<PictureSize> Sizes() = 0;
  virtual int PicturesPerSecond() = 0;
  virtual bool Open(PictureSize size) = 0;
  // Waits for the next picture and writes width * height * 3 bytes; false when none can be had.
  virtual bool ReadPicture(uint8_t* bgr) = 0;
  virtual void Close() = 0;
  // Why the last Open or ReadPicture failed, in the system's words ("Device or resource busy").
  virtual std::string LastError() { return {}; }
  // False for the stand-in of a computer without a camera, which is not a camera that failed.
  virtual bool Present() const { return true; }
};

// Whether the camera delivers; the device's friendly name, and the system's reason when it does not.
struct CameraState {
  bool delivering = true;
  std::string device;
  std::string reason;
  bool present = true;  // false: there is no camera at all, nothing failed
};
using CameraStateHandler = std::function<void(const CameraState&)>;

class CaptureFilter final : public BaseFilter {
 public:
  CaptureFilter(std::unique_ptr<CameraSource> camera, std::string deviceName);
  ~CaptureFilter() override;

  std::vector<Pin*> Pins() override { return {&output_}; }
  HRESULT GetMediaType(int position, MediaType* type) override;
  HRESULT SetMediaType(PinDirection direction, const MediaType& type) override;
  HRESULT DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Run() override;
  HRESULT Stop() override;

  // Told when the camera stops delivering (once for each outage) and when it delivers again.
  // Set before Run.
  void SetStateHandler(CameraStateHandler handler) { stateHandler_ = std::move(handler); }

  // Camera pictures delivered since the last Run, and camera-off pictures in their place.
  int Delivered() const { return delivered_.load(std::memory_order_relaxed); }
  int CameraOffDelivered() const { return cameraOffDelivered_.load(std::memory_order_relaxed); }

 private:
  void Stream();
  void DeliverPicture(MediaSample* sample);
  void Report(bool delivering);

  std::unique_ptr<CameraSource> camera_;
  std::string deviceName_;
  CameraStateHandler stateHandler_;
  std::vector<PictureSize> sizes_;
  Pin output_;
  PictureSize size_{0, 0};
  std::thread streaming_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> delivered_{0};
  std::atomic<int> cameraOffDelivered_{0};
};

// The camera of a computer without one: never open, it leaves the camera-off picture in its place.
std::unique_ptr<CameraSource> MakeMissingCamera();

// The built-in moving test scene, at 30 pictures a second unless told otherwise.
std::unique_ptr<CameraSource> MakeTestSceneCamera(uint32_t seed, int picturesPerSecond = 30, bool grain = false);

}  // namespace media
