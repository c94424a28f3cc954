// CH264DecoderFilter: the decoder stage's glue to the media framework. It offers an RGB24 output
// of the peer's picture size, sizes its buffers and keeps both formats.
//
// The peer's pictures do not wait for the local camera: from Run to Stop the filter's own thread
// ("receive-video") shows black, then sleeps until the UDP receive thread stores a VideoData in the
// ring, decodes every waiting frame in order and hands each picture to the renderer. A graph runs
// while its call is up, and only the peer fills the ring. While a call is up the camera's
// streaming thread passes through Transform without decoding; outside a call it decodes its own
// EncodedFrame there (the local picture loops back). A lock keeps the two decoding paths apart;
// during a call only the receive-video thread takes it.
//
// Constructed, connected and destroyed on the main thread; Run and Stop on the thread that starts
// or ends the graph; Transform on the streaming thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "core/mutex.h"
#include "media/filter.h"
#include "video/decoder_stage.h"

namespace video {

class CH264DecoderFilter final : public media::TransformFilter {
 public:
  // What the filter needs of its call: the ring the peer's frames arrive in, whether the call is
  // up (then the streaming thread's frames are not decoded) and where each decoded picture's size
  // is told. All three outlive the filter.
  struct CallSide {
    ReceiveRing* ring = nullptr;
    const std::atomic<bool>* inCall = nullptr;
    std::function<void(int width, int height)> pictureDecoded;  // receive-video thread
  };
  // For the peer's pictures of width x height.
  CH264DecoderFilter(int width, int height, CallSide call);
  ~CH264DecoderFilter() override;

  media::HRESULT Transform(media::MediaSample* in, media::MediaSample* out) override;
  media::HRESULT CheckInputType(const media::MediaType& type) override;
  media::HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& out) override;
  media::HRESULT DecideBufferSize(media::MemAllocator* allocator,
                                            media::ALLOCATOR_PROPERTIES* properties) override;
  media::HRESULT GetMediaType(int position, media::MediaType* type) override;
  media::HRESULT SetMediaType(media::PinDirection direction, const media::MediaType& type) override;
  media::HRESULT Run() override;
  media::HRESULT Stop() override;

  // Between Build and Run, or after Stop: the core is not in use then.
  DecoderCore& Core() { return core_; }
  // Pictures of the peer handed to the renderer since construction.
  int PeerPicturesShown() const { return peerPicturesShown_.load(std::memory_order_relaxed); }
  const media::VideoInfoHeader& InputFormat() const { return inputFormat_; }
  const media::VideoInfoHeader& OutputFormat() const { return outputFormat_; }

 private:
  media::VideoInfoHeader inputFormat_;
  media::VideoInfoHeader outputFormat_;
  void DecodePeerPictures();

  const CallSide call_;
  core::Mutex decodeMutex_;  // one decoding path at a time over core_
  DecoderCore core_ GUARDED_BY(decodeMutex_);
  std::thread receiveVideo_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> peerPicturesShown_{0};
};

// Appends the four lines of the decoder's input format to the debug file.
void WriteDecoderInputFormatBlock(const media::VideoInfoHeader& format, const std::string& path);

}  // namespace video
