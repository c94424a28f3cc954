/*
 * Connects the encoder stage to the media graph: type negotiation fixes what the output pin
 * offers, then Transform hands each full-sized sample to EncodePicture with the stage and the
 * port. The stage holds the state these methods share, namely the hooks, the capture size and the
 * input format. Mismatched input types are mostly logged rather than refused; CheckTransform is
 * strict about the output type alone.
 */
#include "video/encoder_filter.h"

#include <cstring>

#include "core/diagnostic_log.h"
#include "video/stage_glue.h"

namespace video {

using namespace media;

namespace {

void LogLine(const char* text) { core::AppendDiagnostic(text); }

constexpr uint32_t kEncodedBitRate = 4562944;
constexpr int64_t kFifteenPerSecond = 666666;

}  // namespace

// Only stores the hooks and the port; no encoder is opened here.
CH264EncoderFilter::CH264EncoderFilter(EncoderHooks hooks, EncoderPort& port) : port_(port) { stage_.hooks = std::move(hooks); }

CH264EncoderFilter::~CH264EncoderFilter() { CloseEncoder(stage_); }

HRESULT CH264EncoderFilter::Transform(MediaSample* in, MediaSample* out) {
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  const HRESULT hr = SamplePointers(in, out, &src, &dst);
  if (Failed(hr)) return hr;
  const size_t pictureBytes = static_cast<size_t>(stage_.captureWidth) * stage_.captureHeight * 3;
  // A sample shorter than one capture picture is skipped, so that the encoder does not read past
  // its end: 176 x 144 needs 76,032 bytes. S_OK lets the stream go on.
  if (in->GetSize() < pictureBytes) return S_OK;
  EncodePicture(stage_, src, dst, out->GetSize(), port_);
  return S_OK;
}

HRESULT CH264EncoderFilter::CheckInputType(const MediaType&) { return S_OK; }

HRESULT CH264EncoderFilter::CheckTransform(const MediaType& in, const MediaType& out) {
  // The size test makes sure that a whole VideoInfoHeader can be read from the accepted format.
  if (out.majortype != MEDIATYPE_Video || out.subtype != MEDIASUBTYPE_H264 || out.formattype != FORMAT_VideoInfo ||
      out.format.size() < sizeof(VideoInfoHeader)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (in.formattype != FORMAT_VideoInfo) LogLine("[CheckTransfrom in Encoder Filter] type mismatch.\n");
  return S_OK;
}

HRESULT CH264EncoderFilter::DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  return SizeOutputBuffers(OutputPin(), allocator, properties, LogLine, "[DecideBufferSize in Encoder Filter] type mismatch.\n");
}

// Offers one type, at position 0, built by changing a copy of the input connection's type.
HRESULT CH264EncoderFilter::GetMediaType(int position, MediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  if (InputPin().ConnectedTo() == nullptr) LogLine("[GetMediaType in Encoder Filter] not connected.\n");
  const HRESULT hr = InputPin().ConnectionMediaType(type);
  if (Failed(hr)) return hr;
  type->subtype = MEDIASUBTYPE_H264;
  // Encoded pictures differ in length, unlike the RGB24 ones.
  type->bFixedSizeSamples = false;
  type->bTemporalCompression = false;
  if (type->formattype == FORMAT_VideoInfo && type->HasVideoInfo()) {
    VideoInfoHeader v = type->VideoInfo();
    v.dwBitRate = kEncodedBitRate;
    v.AvgTimePerFrame = kFifteenPerSecond;
    // The offered size is fixed, whatever the input's size. Depth and dimensions are set before
    // ImageSize reads them: 176 x 144 at 12 bits is 38,016 bytes.
    v.bmiHeader.biWidth = 176;
    v.bmiHeader.biHeight = 144;
    v.bmiHeader.biBitCount = 12;
    v.bmiHeader.biSizeImage = ImageSize(v.bmiHeader);
    type->SetVideoInfo(v);
  } else {
    LogLine("[GetMediaType in Encoder Filter] type mismatch.\n");
  }
  return S_OK;
}

HRESULT CH264EncoderFilter::SetMediaType(PinDirection direction, const MediaType& type) {
  if (direction == PinDirection::Input) {
    if (type.formattype != FORMAT_VideoInfo) LogLine("[SetMediaType in Encoder Filter] IN type mismatch.\n");
    VideoInfoHeader kept;
    // Bounded by both sizes: a longer format block is cut to the header, a shorter one is not read
    // past its end.
    std::memcpy(&kept, type.format.data(), std::min(type.format.size(), sizeof kept));
    stage_.inputFormat = kept;
    WriteEncoderInputFormatBlock(kept, core::kDebugFileName);
    return S_OK;
  }
  if (direction != PinDirection::Output) LogLine("[SetMediaType in Encoder Filter] not output pin.\n");
  if (type.formattype != FORMAT_VideoInfo) LogLine("[SetMediaType in Encoder Filter] OUT type mismatch.\n");
  // The output format is checked for the log only; nothing of it is kept.
  return S_OK;
}

}  // namespace video
