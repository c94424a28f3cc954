// CH264DecoderFilter: the decoder stage's glue to the media framework. It offers an RGB24 output
// of the peer's picture size, sizes its buffers, keeps both formats, and decodes one EncodedFrame
// per sample on the camera's streaming thread.
//
// Constructed, connected and destroyed on the main thread; Transform runs on the streaming thread.
#pragma once

#include "platform/media/filter.h"
#include "video/decoder_stage.h"

namespace video {

class CH264DecoderFilter final : public platform::media::TransformFilter {
 public:
  // For the peer's pictures of width x height.
  CH264DecoderFilter(int width, int height);
  ~CH264DecoderFilter() override;

  platform::media::HRESULT Transform(platform::media::MediaSample* in, platform::media::MediaSample* out) override;
  platform::media::HRESULT CheckInputType(const platform::media::MediaType& type) override;
  platform::media::HRESULT CheckTransform(const platform::media::MediaType& in, const platform::media::MediaType& out) override;
  platform::media::HRESULT DecideBufferSize(platform::media::MemAllocator* allocator,
                                            platform::media::ALLOCATOR_PROPERTIES* properties) override;
  platform::media::HRESULT GetMediaType(int position, platform::media::MediaType* type) override;
  platform::media::HRESULT SetMediaType(platform::media::PinDirection direction, const platform::media::MediaType& type) override;

  DecoderCore& Core() { return core_; }
  const platform::media::VideoInfoHeader& InputFormat() const { return inputFormat_; }
  const platform::media::VideoInfoHeader& OutputFormat() const { return outputFormat_; }

 private:
  platform::media::VideoInfoHeader inputFormat_;
  platform::media::VideoInfoHeader outputFormat_;
  DecoderCore core_;
};

// Appends the four lines of the decoder's input format to the debug file.
void WriteDecoderInputFormatBlock(const platform::media::VideoInfoHeader& format, const std::string& path);

}  // namespace video
