/*
 * Builds the description of an uncompressed 24-bit picture stream and manages the sample buffers
 * of an output pin. SetProperties allocates the samples during connection, and GetBuffer then
 * hands them out in turn while streaming.
 */
#include "media/media_types.h"

namespace media {

MediaType Rgb24VideoType(int width, int height, int picturesPerSecond) {
  MediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  mt.bFixedSizeSamples = true;
  mt.bTemporalCompression = false;
  VideoInfoHeader v;
  v.rcSource = {0, 0, width, height};
  v.rcTarget = {0, 0, width, height};
  // In units of 100 ns: 30 pictures a second give 333333. A rate below 1 counts as 1 here, which
  // avoids dividing by zero.
  v.AvgTimePerFrame = 10000000 / std::max(picturesPerSecond, 1);
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biCompression = kBiRgb;
  v.bmiHeader.biSizeImage = ImageSize(v.bmiHeader);
  v.dwBitRate = static_cast<uint32_t>(v.bmiHeader.biSizeImage) * 8u * static_cast<uint32_t>(picturesPerSecond);
  mt.lSampleSize = v.bmiHeader.biSizeImage;
  mt.SetVideoInfo(v);
  return mt;
}

HRESULT MemAllocator::SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual) {
  if (actual == nullptr) return E_POINTER;
  if (request.cbBuffer < 0 || request.cBuffers < 0) return E_INVALIDARG;
  properties_ = request;
  properties_.cBuffers = std::max(request.cBuffers, 1);
  properties_.cbAlign = std::max(request.cbAlign, 1);
  // Frees the old samples, so pointers from earlier GetBuffer calls end here.
  samples_.clear();
  for (int i = 0; i < properties_.cBuffers; ++i) {
    samples_.push_back(std::make_unique<MediaSample>(static_cast<size_t>(properties_.cbBuffer)));
  }
  next_ = 0;
  *actual = properties_;
  return S_OK;
}

MediaSample* MemAllocator::GetBuffer() {
  if (samples_.empty()) return nullptr;
  MediaSample* sample = samples_[next_].get();
  // With two samples the order is 0, 1, 0. Nothing marks a sample as in use, so its user must be
  // done before its turn comes again.
  next_ = (next_ + 1) % samples_.size();
  return sample;
}

}  // namespace media
