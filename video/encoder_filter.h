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

class CH264EncoderFilter final : public media::TransformFilter {
 public:
  // The port outlives the filter.
  CH264EncoderFilter(EncoderHooks hooks, EncoderPort& port);
  ~CH264EncoderFilter() override;

  media::HRESULT Transform(media::MediaSample* in, media::MediaSample* out) override;
  media::HRESULT CheckInputType(const media::MediaType& type) override;
  media::HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& out) override;
  media::HRESULT DecideBufferSize(media::MemAllocator* allocator,
                                            media::ALLOCATOR_PROPERTIES* properties) override;
  media::HRESULT GetMediaType(int position, media::MediaType* type) override;
  media::HRESULT SetMediaType(media::PinDirection direction, const media::MediaType& type) override;

  EncoderStage& Stage() { return stage_; }

 private:
  EncoderStage stage_;
  EncoderPort& port_;
};

}  // namespace video
