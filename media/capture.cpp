/*
 * Feeds camera pictures into the graph and fills in with a ready-made still when none come.
 * Negotiation fixes size_ and sizes the single buffer, and only then can Run start the thread that
 * executes Stream. That thread takes the buffer, lets the camera write straight into it and passes
 * it downstream before using it again. Stop raises an atomic flag and joins the thread. The two
 * cameras at the end need no hardware: one draws a moving scene, the other never opens.
 */
#include "media/capture.h"

#include <chrono>
#include <cstring>

#include "media/camera_off_picture.h"
#include "media/test_scene.h"

namespace media {

// camera_ must stay declared before sizes_: the sizes are asked through the member, because the
// parameter has been moved from by then.
CaptureFilter::CaptureFilter(std::unique_ptr<CameraSource> camera, std::string deviceName)
    : camera_(std::move(camera)),
      deviceName_(std::move(deviceName)),
      sizes_(camera_->Sizes()),
      output_(this, "Capture", PinDirection::Output) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// even when nobody called Stop.
CaptureFilter::~CaptureFilter() { Stop(); }

HRESULT CaptureFilter::GetMediaType(int position, MediaType* type) {
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // A success code, not a failure: it tells the graph's Connect that the list is at its end.
  if (position >= static_cast<int>(sizes_.size())) return VFW_S_NO_MORE_ITEMS;
  const PictureSize s = sizes_[static_cast<size_t>(position)];
  *type = Rgb24VideoType(s.width, s.height, camera_->PicturesPerSecond());
  return S_OK;
}

HRESULT CaptureFilter::SetMediaType(PinDirection, const MediaType& type) {
  const VideoInfoHeader v = type.VideoInfo();
  // A negative height marks rows stored top-down in this header format; only the magnitude counts
  // for the buffer size.
  size_ = PictureSize{v.bmiHeader.biWidth, std::abs(v.bmiHeader.biHeight)};
  return S_OK;
}

HRESULT CaptureFilter::DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  properties->cBuffers = 1;
  // For 640 x 480 this is 921600 bytes.
  properties->cbBuffer = size_.width * size_.height * 3;
  properties->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = allocator->SetProperties(*properties, &actual);
  if (Failed(hr)) return hr;
  return actual.cbBuffer < properties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CaptureFilter::Run() {
  // The thread stays joinable after Stream has returned by itself, so a new Run needs a Stop
  // first.
  if (streaming_.joinable()) return S_FALSE;
  if (size_.width == 0) return E_FAIL;
  // Cleared before the thread starts; left set by an earlier Stop, it would end the loop at once.
  stopping_.store(false);
  delivered_.store(0);
  cameraOffDelivered_.store(0);
  streaming_ = std::thread([this] { Stream(); });
  return S_OK;
}

HRESULT CaptureFilter::Stop() {
  if (!streaming_.joinable()) return S_FALSE;
  stopping_.store(true);
  // The flag is looked at once a round, so this waits for a ReadPicture or a delivery in progress.
  streaming_.join();
  return S_OK;
}

void CaptureFilter::DeliverPicture(MediaSample* sample) {
  sample->SetActualDataLength(static_cast<size_t>(size_.width) * size_.height * 3);
  if (output_.ConnectedTo() != nullptr) Deliver(output_, sample);
}

void CaptureFilter::Report(bool delivering) {
  if (!stateHandler_) return;
  // The reason is read after Stream may have closed the camera, so a CameraSource must keep its
  // LastError through Close.
  stateHandler_(CameraState{delivering, deviceName_, delivering ? std::string() : camera_->LastError(), camera_->Present()});
}

void CaptureFilter::Stream() {
  using Clock = std::chrono::steady_clock;
  const auto silence = std::chrono::milliseconds(kCameraSilenceMs.value);
  const auto retry = std::chrono::milliseconds(kCameraRetryMs.value);
  const auto offInterval = std::chrono::milliseconds(1000 / kCameraOffPicturesPerSecond);
  std::vector<uint8_t> cameraOff(static_cast<size_t>(size_.width) * size_.height * 3);
  RenderCameraOffPicture(cameraOff.data(), size_.width, size_.height);

  bool open = camera_->Open(size_);
  bool off = !open;  // reported as not delivering, until the next picture
  if (off) Report(false);
  Clock::time_point lastPicture = Clock::now();
  Clock::time_point lastAttempt = lastPicture;
  Clock::time_point nextOffPicture = lastPicture;
  while (!stopping_.load()) {
    MediaSample* sample = output_.Allocator().GetBuffer();
    uint8_t* data = nullptr;
    // Both ReadPicture and the memcpy below write a whole picture, so a smaller buffer ends the
    // streaming.
    if (sample == nullptr || Failed(sample->GetPointer(&data)) || sample->GetSize() < cameraOff.size()) break;
    if (open && camera_->ReadPicture(data)) {
      lastPicture = Clock::now();
      if (off) {
        off = false;
        Report(true);
      }
      DeliverPicture(sample);
      delivered_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // A camera may take a while to say that it has no picture.
    const Clock::time_point now = Clock::now();
    // With the last picture at 0 ms, the camera is closed and reported at 2000 ms and opened again
    // at 3000 ms at the earliest.
    if (open && now - lastPicture >= silence) {
      camera_->Close();
      open = false;
      lastAttempt = now;
    }
    if (!open && !off && now - lastPicture >= silence) {
      off = true;
      Report(false);
    }
    if (!open && now - lastAttempt >= retry) {
      open = camera_->Open(size_);
      lastAttempt = now;
      // Gives the reopened camera a full silence period for its first picture. off stays set until
      // that picture arrives, so the still goes on and a failed retry is not reported again.
      if (open) lastPicture = now;
    }
    // nextOffPicture starts at the thread's start, so the first still goes out without delay; the
    // next ones follow 250 ms apart.
    if (off && now >= nextOffPicture) {
      std::memcpy(data, cameraOff.data(), cameraOff.size());
      DeliverPicture(sample);
      cameraOffDelivered_.fetch_add(1, std::memory_order_relaxed);
      nextOffPicture = now + offInterval;
    }
    // Keeps the loop from spinning while ReadPicture fails at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (open) camera_->Close();
}

namespace {

class TestSceneCamera final : public CameraSource {
 public:
  TestSceneCamera(uint32_t seed, int rate, bool grain) : seed_(seed), rate_(rate), grain_(grain) {}
  std::vector<PictureSize> Sizes() override { return {{640, 480}, {320, 240}, {176, 144}}; }
  int PicturesPerSecond() override { return rate_; }
  bool Open(PictureSize size) override {
    size_ = size;
    frame_ = 0;
    next_ = std::chrono::steady_clock::now();
    return true;
  }
  bool ReadPicture(uint8_t* bgr) override {
    std::this_thread::sleep_until(next_);
    // Counted from the previous due time, not from now, so delays do not add up: at 30 a second
    // the step is 33333 microseconds, and a late reader catches up. The rate is a divisor and must
    // not be 0.
    next_ += std::chrono::microseconds(1000000 / rate_);
    RenderTestScene(bgr, size_.width, size_.height, frame_++, seed_, grain_);
    return true;
  }
  void Close() override {}

 private:
  uint32_t seed_;
  int rate_;
  bool grain_;
  PictureSize size_{0, 0};
  uint32_t frame_ = 0;
  std::chrono::steady_clock::time_point next_;
};

// The camera of a computer that has none: it never opens, so the filter sends the camera-off picture.
class MissingCamera final : public CameraSource {
 public:
  std::vector<PictureSize> Sizes() override { return {{640, 480}, {320, 240}, {176, 144}}; }
  int PicturesPerSecond() override { return kCameraOffPicturesPerSecond; }
  bool Open(PictureSize) override { return false; }
  bool ReadPicture(uint8_t*) override { return false; }
  void Close() override {}
  std::string LastError() override { return "No camera is connected to this computer."; }
  bool Present() const override { return false; }
};

}  // namespace

std::unique_ptr<CameraSource> MakeMissingCamera() { return std::make_unique<MissingCamera>(); }

std::unique_ptr<CameraSource> MakeTestSceneCamera(uint32_t seed, int picturesPerSecond, bool grain) {
  return std::make_unique<TestSceneCamera>(seed, picturesPerSecond, grain);
}

}  // namespace media
