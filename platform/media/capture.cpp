#include "platform/media/capture.h"

#include <chrono>

#include "platform/media/test_scene.h"

namespace platform::media {

CaptureFilter::CaptureFilter(std::unique_ptr<CameraSource> camera)
    : camera_(std::move(camera)), sizes_(camera_->Sizes()), output_(this, "Capture", PinDirection::Output) {}

CaptureFilter::~CaptureFilter() { Stop(); }

HRESULT CaptureFilter::GetMediaType(int position, MediaType* type) {
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(sizes_.size())) return VFW_S_NO_MORE_ITEMS;
  const PictureSize s = sizes_[static_cast<size_t>(position)];
  *type = Rgb24VideoType(s.width, s.height, camera_->PicturesPerSecond());
  return S_OK;
}

HRESULT CaptureFilter::SetMediaType(PinDirection, const MediaType& type) {
  const VideoInfoHeader v = type.VideoInfo();
  size_ = PictureSize{v.bmiHeader.biWidth, std::abs(v.bmiHeader.biHeight)};
  return S_OK;
}

HRESULT CaptureFilter::DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  properties->cBuffers = 1;
  properties->cbBuffer = size_.width * size_.height * 3;
  properties->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = allocator->SetProperties(*properties, &actual);
  if (Failed(hr)) return hr;
  return actual.cbBuffer < properties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CaptureFilter::Run() {
  if (streaming_.joinable()) return S_FALSE;
  if (size_.width == 0 || !camera_->Open(size_)) return E_FAIL;
  stopping_.store(false);
  delivered_.store(0);
  streaming_ = std::thread([this] { Stream(); });
  return S_OK;
}

HRESULT CaptureFilter::Stop() {
  if (!streaming_.joinable()) return S_FALSE;
  stopping_.store(true);
  streaming_.join();
  camera_->Close();
  return S_OK;
}

void CaptureFilter::Stream() {
  while (!stopping_.load()) {
    MediaSample* sample = output_.Allocator().GetBuffer();
    uint8_t* data = nullptr;
    if (sample == nullptr || Failed(sample->GetPointer(&data))) return;
    if (!camera_->ReadPicture(data)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    sample->SetActualDataLength(static_cast<size_t>(size_.width) * size_.height * 3);
    if (output_.ConnectedTo() != nullptr) Deliver(output_, sample);
    delivered_.fetch_add(1, std::memory_order_relaxed);
  }
}

namespace {

class TestSceneCamera final : public CameraSource {
 public:
  explicit TestSceneCamera(uint32_t seed) : seed_(seed) {}
  std::vector<PictureSize> Sizes() override { return {{640, 480}, {320, 240}, {176, 144}}; }
  int PicturesPerSecond() override { return 30; }
  bool Open(PictureSize size) override {
    size_ = size;
    frame_ = 0;
    next_ = std::chrono::steady_clock::now();
    return true;
  }
  bool ReadPicture(uint8_t* bgr) override {
    std::this_thread::sleep_until(next_);
    next_ += std::chrono::microseconds(1000000 / 30);
    RenderTestScene(bgr, size_.width, size_.height, frame_++, seed_);
    return true;
  }
  void Close() override {}

 private:
  uint32_t seed_;
  PictureSize size_{0, 0};
  uint32_t frame_ = 0;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

std::unique_ptr<CameraSource> MakeTestSceneCamera(uint32_t seed) { return std::make_unique<TestSceneCamera>(seed); }

}  // namespace platform::media
