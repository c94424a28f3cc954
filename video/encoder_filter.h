// CH264EncoderFilter: the encoder stage's glue to the media framework. It negotiates the H.264
// output type and its buffers, keeps the input format, and runs the stage's per-picture work for
// each sample on the camera's streaming thread, for the port that the call gives it.
//
// Constructed, connected, opened and closed on the main thread (closed on the thread that ends
// the call, after the graph has stopped); Transform runs on the streaming thread.
#pragma once

#include "media/filter.h"
#include "video/encoder_stage.h"

namespace video {

class CH264EncoderFilter final : public platform::media::TransformFilter {
 public:
  // The port outlives the filter.
  CH264EncoderFilter(EncoderHooks hooks, EncoderPort& port);
  ~CH264EncoderFilter() override;

  platform::media::HRESULT Transform(platform::media::MediaSample* in, platform::media::MediaSample* out) override;
  platform::media::HRESULT CheckInputType(const platform::media::MediaType& type) override;
  platform::media::HRESULT CheckTransform(const platform::media::MediaType& in, const platform::media::MediaType& out) override;
  platform::media::HRESULT DecideBufferSize(platform::media::MemAllocator* allocator,
                                            platform::media::ALLOCATOR_PROPERTIES* properties) override;
  platform::media::HRESULT GetMediaType(int position, platform::media::MediaType* type) override;
  platform::media::HRESULT SetMediaType(platform::media::PinDirection direction, const platform::media::MediaType& type) override;

  EncoderStage& Stage() { return stage_; }

 private:
  EncoderStage stage_;
  EncoderPort& port_;
};

}  // namespace video
