/*
 * Small helpers for the filters: each result code is checked before the next call, and the first
 * failure goes back to the caller.
 */
#include "video/stage_glue.h"

#include <cstdio>

namespace video {

using namespace media;

HRESULT SizeOutputBuffers(Pin& output, MemAllocator* allocator, ALLOCATOR_PROPERTIES* properties,
                          void (*log)(const char*), const char* mismatchText) {
  if (allocator == nullptr || properties == nullptr) return E_POINTER;
  MediaType type;
  const HRESULT hr = output.ConnectionMediaType(&type);
  if (Failed(hr)) return hr;
  // For a video-info type the buffer size is overwritten, while alignment and count are only
  // raised from 0 to 1; other types keep the caller's request as it came.
  if (type.formattype == FORMAT_VideoInfo && type.HasVideoInfo()) {
    properties->cbBuffer = static_cast<int32_t>(2 * ImageSize(type.VideoInfo().bmiHeader));
    if (properties->cbAlign == 0) properties->cbAlign = 1;
    if (properties->cBuffers == 0) properties->cBuffers = 1;
  } else {
    log(mismatchText);
  }
  ALLOCATOR_PROPERTIES actual;
  const HRESULT set = allocator->SetProperties(*properties, &actual);
  if (Failed(set)) return set;
  // The allocator may grant something other than was asked, so the granted size is compared: a
  // larger buffer passes, a smaller one gives E_FAIL.
  return actual.cbBuffer < properties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT SamplePointers(MediaSample* in, MediaSample* out, uint8_t** src, uint8_t** dst) {
  const HRESULT hr = in->GetPointer(src);
  // When the input fails, dst is not written, so check the result before using either pointer.
  return Failed(hr) ? hr : out->GetPointer(dst);
}

void WriteInputFormatBlock(const std::string& path, const char* stage, const VideoInfoHeader& format,
                           const std::string& thirdLine) {
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return;
  const BitmapInfoHeader& h = format.bmiHeader;
  std::fprintf(f, "--- %s input format ------\n", stage);
  std::fprintf(f, "widh:%d, height:%d, frame rate:%d, BitCount:%d, Planes:%d\n", h.biWidth, h.biHeight,
               static_cast<int32_t>(format.AvgTimePerFrame), h.biBitCount, h.biPlanes);
  std::fprintf(f, "%s", thirdLine.c_str());
  std::fprintf(f, "-------------------------------\n");
  std::fclose(f);
}

}  // namespace video
