// Our small media framework's values: result codes (with their Windows values), identifiers,
// media types, allocator properties and samples.
//
// Plain values; a sample belongs to one filter at a time on the streaming thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "media/video_info.h"

namespace media {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
  bool operator==(const Guid&) const = default;
};

inline constexpr Guid GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr Guid MEDIATYPE_Video{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid MEDIASUBTYPE_RGB24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid MEDIASUBTYPE_H264{0x34363248, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid FORMAT_VideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr Guid CLSID_VideoRenderer{0x70E102B0, 0x5556, 0x11CE, {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

struct MediaType {
  Guid majortype = GUID_NULL;
  Guid subtype = GUID_NULL;
  bool bFixedSizeSamples = true;
  bool bTemporalCompression = false;
  uint32_t lSampleSize = 0;
  Guid formattype = GUID_NULL;
  std::vector<uint8_t> format;  // the format block; a VIDEOINFOHEADER for FORMAT_VideoInfo

  bool HasVideoInfo() const { return formattype == FORMAT_VideoInfo && format.size() >= sizeof(VideoInfoHeader); }
  VideoInfoHeader VideoInfo() const {
    VideoInfoHeader v;
    if (format.size() >= sizeof v) std::memcpy(&v, format.data(), sizeof v);
    return v;
  }
  void SetVideoInfo(const VideoInfoHeader& v) {
    formattype = FORMAT_VideoInfo;
    format.resize(std::max(format.size(), sizeof v));
    std::memcpy(format.data(), &v, sizeof v);
  }
};

// A video type of 24-bit BGR pictures, rows bottom-up, at a rate in pictures a second.
MediaType Rgb24VideoType(int width, int height, int picturesPerSecond);

struct ALLOCATOR_PROPERTIES {
  int32_t cBuffers = 0;
  int32_t cbBuffer = 0;
  int32_t cbAlign = 0;
  int32_t cbPrefix = 0;
};

// One buffer moving down the graph.
class MediaSample {
 public:
  explicit MediaSample(size_t size) : buffer_(size) {}
  HRESULT GetPointer(uint8_t** data) {
    if (data == nullptr) return E_POINTER;
    *data = buffer_.data();
    return S_OK;
  }
  size_t GetSize() const { return buffer_.size(); }
  size_t ActualDataLength() const { return actual_; }
  void SetActualDataLength(size_t length) { actual_ = std::min(length, buffer_.size()); }
  // A picture of another size than the connection's type says (0 x 0: the type's), as a stream
  // that changes size mid-call delivers.
  void SetPictureSize(int width, int height) {
    pictureWidth_ = width;
    pictureHeight_ = height;
  }
  int PictureWidth() const { return pictureWidth_; }
  int PictureHeight() const { return pictureHeight_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t actual_ = 0;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
};

// The buffers of an output pin. One streaming thread takes and returns them.
class MemAllocator {
 public:
  // Agrees to the request (at least one buffer of the asked size) and reports what it holds.
  HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual);
  const ALLOCATOR_PROPERTIES& Properties() const { return properties_; }
  // A sample of the agreed size; the same sample is handed out again while it is the only one.
  MediaSample* GetBuffer();

 private:
  ALLOCATOR_PROPERTIES properties_;
  std::vector<std::unique_ptr<MediaSample>> samples_;
  size_t next_ = 0;
};

}  // namespace media
