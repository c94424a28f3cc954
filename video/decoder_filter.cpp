/*
 * Turns H.264 frames into RGB24 pictures by two routes over one decoder core. With no call up,
 * Transform decodes the sample it is given; Run starts a thread whose DecodePeerPictures drains
 * the ring and delivers a sample of its own. The media type methods describe the output from the
 * size the core was constructed with. decodeMutex_ is held for each decode, and the thread must be
 * joined before the core is freed.
 */
#include "video/decoder_filter.h"

#include <algorithm>
#include <cstdio>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "platform/thread.h"
#include "video/stage_glue.h"

namespace video {

using namespace media;

namespace {

// Passing the text as an argument keeps a percent sign in it from being read as a format.
void LogLine(const char* text) { Log("%s", text); }

// Time per picture in units of 100 ns: 10,000,000 / 15, cut to a whole number.
constexpr int64_t kFifteenPerSecond = 666666;

}  // namespace

void WriteDecoderInputFormatBlock(const VideoInfoHeader& format, const std::string& path) {
  char third[96];
  std::snprintf(third, sizeof third, "XPelsPerMeter:%d, YPelsPerMeter:%d\n", format.bmiHeader.biXPelsPerMeter,
                format.bmiHeader.biYPelsPerMeter);
  WriteInputFormatBlock(path, "decoder", format, third);
}

// No picture buffer is made here: until AllocPictureBuffer has run on Core(), ConvertLastPicture
// returns false and writes nothing.
CH264DecoderFilter::CH264DecoderFilter(int width, int height, CallSide call) : call_(std::move(call)) {
  ConstructDecoder(core_, width, height);
}

CH264DecoderFilter::~CH264DecoderFilter() {
  // Joins the receive-video thread first, since it uses the core and the picture buffer freed
  // next.
  Stop();
  FreePictureBuffer(core_);
  DestroyDecoder(core_);
}

HRESULT CH264DecoderFilter::Transform(MediaSample* in, MediaSample* out) {
  // The peer's pictures reach the renderer from the receive-video thread.
  if (call_.inCall->load(std::memory_order_relaxed)) return S_FALSE;
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  const HRESULT hr = SamplePointers(in, out, &src, &dst);
  if (Failed(hr)) return hr;
  core::MutexLock lock(decodeMutex_);
  // No ring is passed, so a decoding error here asks no peer for an IDR picture. The result is
  // dropped: a sample that fails to decode still gives S_OK, with out unchanged.
  DecodeFrame(core_, src, in->GetSize(), dst, out->GetSize());
  return S_OK;
}

HRESULT CH264DecoderFilter::Run() {
  if (receiveVideo_.joinable()) return S_FALSE;
  // Cleared before the thread starts: the true left by an earlier Stop would end its loop at once.
  stopping_.store(false);
  receiveVideo_ = std::thread([this] { DecodePeerPictures(); });
  return S_OK;
}

HRESULT CH264DecoderFilter::Stop() {
  if (!receiveVideo_.joinable()) return S_FALSE;
  // Set before the wake, so that the thread finds it true when it leaves its wait.
  stopping_.store(true);
  WakeFrameConsumer(*call_.ring);
  receiveVideo_.join();
  return S_OK;
}

void CH264DecoderFilter::DecodePeerPictures() {
  platform::NameThisThread("receive-video");
  ReceiveRing& ring = *call_.ring;
  // Room for the largest picture shown: an Orvane peer's stream may change size mid-call.
  MediaSample picture(std::max<size_t>(static_cast<size_t>(OutputPin().Allocator().Properties().cbBuffer), kLargestRgbBytes));
  uint8_t* pixels = nullptr;
  picture.GetPointer(&pixels);
  const auto show = [&] {
    if (OutputPin().ConnectedTo() == nullptr) return;
    int width = 0, height = 0;
    {
      // The lock covers only the reading of the size; a slow renderer in Deliver does not hold it.
      core::MutexLock lock(decodeMutex_);
      width = core_.pictureWidth;
      height = core_.pictureHeight;
    }
    picture.SetPictureSize(width, height);
    picture.SetActualDataLength(static_cast<size_t>(width) * height * 3);
    Deliver(OutputPin(), &picture);
  };
  // The peer's box is black from the start until the first picture.
  bool converted = false;
  {
    core::MutexLock lock(decodeMutex_);
    converted = ConvertLastPicture(core_, pixels, picture.GetSize());
  }
  // show takes decodeMutex_ itself, so it runs after the block above has released it.
  if (converted) show();
  while (!stopping_.load()) {
    // Read before the ring is drained: a frame stored after the last empty take moves the counter
    // past seen, so the wait below need not sleep through it.
    const uint32_t seen = ring.arrivals.load(std::memory_order_acquire);
    while (!stopping_.load()) {
      int pictures = 0;
      {
        core::MutexLock lock(decodeMutex_);
        if (!DecodeNextPeerFrame(core_, ring, pixels, picture.GetSize(), &pictures)) break;
      }
      // A frame can yield no picture, for instance after a decoding error. One that yields two is
      // shown once, with the second, because DecodeFrame converts only the last.
      if (pictures == 0) continue;
      show();
      if (call_.pictureDecoded) call_.pictureDecoded(picture.PictureWidth(), picture.PictureHeight());
      peerPicturesShown_.fetch_add(1, std::memory_order_relaxed);
    }
    WaitForArrivals(ring, seen);
  }
}

HRESULT CH264DecoderFilter::CheckInputType(const MediaType&) { return S_OK; }
HRESULT CH264DecoderFilter::CheckTransform(const MediaType&, const MediaType&) { return S_OK; }

HRESULT CH264DecoderFilter::DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  return SizeOutputBuffers(OutputPin(), allocator, properties, LogLine, "[DecideBufferSize in Decoder Filter] type mismatch.\n");
}

HRESULT CH264DecoderFilter::GetMediaType(int position, MediaType* type) {
  if (InputPin().ConnectedTo() == nullptr) LogLine("[GetMediaType in Decoder Filter] not connected.\n");
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  const HRESULT hr = InputPin().ConnectionMediaType(type);
  if (Failed(hr)) return hr;
  type->majortype = MEDIATYPE_Video;
  type->subtype = MEDIASUBTYPE_RGB24;
  type->bFixedSizeSamples = true;
  type->bTemporalCompression = false;
  // Without a video info block only the type fields above are changed, and the type is still
  // offered.
  if (type->formattype != FORMAT_VideoInfo || !type->HasVideoInfo()) {
    LogLine("[GetMediaType in Decoder Filter] type mismatch.\n");
    return S_OK;
  }
  VideoInfoHeader v = type->VideoInfo();
  int width = 0, height = 0;
  {
    core::MutexLock lock(decodeMutex_);
    width = core_.width;
    height = core_.height;
  }
  // 360 is 24 bits times 15 pictures: 176 x 144 gives 9,123,840 bits per second.
  v.dwBitRate = static_cast<uint32_t>(width * height * 360);
  v.AvgTimePerFrame = kFifteenPerSecond;
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biCompression = kBiRgb;
  v.bmiHeader.biSizeImage = ImageSize(v.bmiHeader);
  type->SetVideoInfo(v);
  return S_OK;
}

// Refuses nothing: a type without video info is logged and leaves the kept format as it was.
HRESULT CH264DecoderFilter::SetMediaType(PinDirection direction, const MediaType& type) {
  const bool videoInfo = type.formattype == FORMAT_VideoInfo && type.HasVideoInfo();
  if (direction == PinDirection::Input) {
    if (videoInfo) {
      inputFormat_ = type.VideoInfo();
      WriteDecoderInputFormatBlock(inputFormat_, core::kDebugFileName);
    } else {
      LogLine("[SetMediaType in Decoder Filter] IN type mismatch.\n");
    }
    return S_OK;
  }
  if (direction != PinDirection::Output) LogLine("[SetMediaType in Decoder Filter] not output pin.\n");
  if (videoInfo) {
    outputFormat_ = type.VideoInfo();
  } else {
    LogLine("[SetMediaType in Decoder Filter] OUT type mismatch.\n");
  }
  return S_OK;
}

}  // namespace video
