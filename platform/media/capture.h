// The capture source: a camera behind a filter with one output pin, whose streaming thread
// carries each picture through the graph.
//
// The camera is opened and closed by the filter's Run and Stop (main thread or the thread that
// ends the call); ReadPicture runs on the streaming thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/filter.h"

namespace platform::media {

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
};

class CaptureFilter final : public BaseFilter {
 public:
  explicit CaptureFilter(std::unique_ptr<CameraSource> camera);
  ~CaptureFilter() override;

  std::vector<Pin*> Pins() override { return {&output_}; }
  HRESULT GetMediaType(int position, MediaType* type) override;
  HRESULT SetMediaType(PinDirection direction, const MediaType& type) override;
  HRESULT DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Run() override;
  HRESULT Stop() override;

  // Pictures delivered since the last Run.
  int Delivered() const { return delivered_.load(std::memory_order_relaxed); }

 private:
  void Stream();

  std::unique_ptr<CameraSource> camera_;
  std::vector<PictureSize> sizes_;
  Pin output_;
  PictureSize size_{0, 0};
  std::thread streaming_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> delivered_{0};
};

// The built-in moving test scene at 30 pictures a second.
std::unique_ptr<CameraSource> MakeTestSceneCamera(uint32_t seed);

}  // namespace platform::media
