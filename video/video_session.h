// One call's video: made when the call's media is built, gone when it is released. It owns what the
// call's pictures pass through and everything learnt during the call, so the next call starts from
// nothing (only the sequence number the ring expects runs on, as the wire wants it; see below):
//
//   camera --streaming thread--> encoder filter --EncoderPort--> VideoSession::Deliver --> VideoData
//        (target from the quality link, IDR when asked)             (sequence, IDR record, rate control)
//
//   UDP receive thread: VideoData --> OnVideoData --> receive ring --wake--> "receive-video" thread
//        (decoder filter) --> libavcodec --> renderer --> the window's video surface
//   UDP receive thread: Capabilities, ReceiverReport --> quality link; SeqMismatchReport --> IDR asked
//
// The filter graph links camera, encoder, decoder and renderer: in a call the encoder's pictures
// stop at the peer and the decoder shows the ring's; before the call is up (and in tests) the
// encoder's own pictures loop back through the decoder.
//
// VideoService is the phone's one owner of it: the encoder settings for the process, the window's
// hooks, and the current call's session. The GUI thread builds, starts, stops and releases; the UDP
// receive thread reaches the current session under the service's lock, which the GUI thread holds
// only to hand a session over, never while a camera opens or a thread is joined. The session's
// parts carry their own thread rules: the ring (video_transport.h), the quality link
// (quality_link.h), the flags below (atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/mutex.h"
#include "core/phone_state.h"
#include "media/capture.h"
#include "protocol/wire_protocol.h"
#include "ui/ui.h"
#include "video/encoder_settings.h"
#include "video/encoder_stage.h"
#include "video/media_graph.h"
#include "video/quality_link.h"
#include "video/video_transport.h"

namespace video {

// The window's side of a call's video, installed by the main window at start-up.
struct WindowHooks {
  std::function<void(int width, int height)> createPreview;
  std::function<void(const uint8_t* pixels, size_t size)> storePreview;
  std::function<void()> invalidatePreview;
  std::function<ui::Rect()> videoRect;
  const void* ownerWindow = nullptr;
  // The camera stopped delivering (once for each outage) or delivers again; on the streaming
  // thread. A start tells it "delivering" first, so that a new call begins with a working camera.
  std::function<void(const media::CameraState&)> cameraState;
  // The call's graph stopped (GUI thread): the window beeps.
  std::function<void()> graphStopped;
};

// The ways to the call's peer.
struct PeerWays {
  std::function<void(const uint8_t* frame, uint16_t sequence, size_t size)> sendVideoData;  // streaming thread
  QualitySender sendQuality;                                                              // receive thread
  MismatchReporter reportMismatch;                                                        // receive thread
};

// A standard call's media (SIP and RTP): its own ways to the peer, and the picture the two sides
// agreed, which the encoder sends instead of what the quality link (Orvane's) would choose.
struct StandardCall {
  PeerWays ways;
  EncoderTarget target;
};

class VideoSession final : public EncoderPort {
 public:
  // ringBuffer: kReceiveRingBytes that outlive the session. encoderMade: where the time the
  // encoder was made or opened is kept for the dump's name (GUI thread).
  // testSceneSeed colours the test camera's scene (the own number's, so two phones' pictures differ).
  VideoSession(const WindowHooks& window, const PeerWays& peer, const EncoderSettings& settings, bool extensionOn,
               uint8_t* ringBuffer, StampTime& encoderMade, uint32_t testSceneSeed = 0,
               std::optional<EncoderTarget> standardTarget = std::nullopt);
  ~VideoSession() override;
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;

  // GUI thread. Build posts what failed; it takes the first camera, or the one given (a benchmark's).
  // Start opens the encoder and the decoder's picture buffer (a failure of either is posted; the
  // call goes on without it) and runs the graph.
  bool Build(int peerWidth, int peerHeight, std::unique_ptr<media::CameraSource> camera = nullptr);
  bool Start();
  void Stop();
  void PlaceVideoWindow(bool visible);
  const MediaGraphView& Graph() const { return graph_; }

  // UDP receive thread.
  void OnVideoData(const protocol::MessageView& message, uint32_t now);
  void OnQualityMessage(const protocol::MessageView& message, uint32_t now);
  // A break the peer reports: over a control connection it asks at once, over UDP once for each
  // break that the last IDR picture sent does not already mend.
  void OnSeqMismatchReport(uint16_t received, bool overControlConnection);
  // A standard call's coded picture (an EncodedFrame), numbered by its arrival; on the thread that
  // receives the call's RTP, the ring's one producer while such a call runs.
  void OnStandardFrame(uint16_t sequence, std::span<const uint8_t> frame);
  // The peer's RTCP receiver report of a standard call: its fraction lost (of 256) sets the rate
  // and the picture (rate_control.h). The thread that receives the call's RTCP.
  void OnStandardReport(uint8_t fractionLost);
  // The highest rate the standard call's peer asks for (TMMBR or REMB): the target keeps below it,
  // and below the agreed rate, until the peer asks again. Same thread.
  void OnStandardCeiling(core::Kbps ceiling);

  // The encoder's port: the camera's streaming thread.
  EncoderTarget Target(int cameraWidth, int cameraHeight, uint32_t now) override;
  bool TakeKeyframeRequest() override;
  int RoiLevel() override;
  void Deliver(const uint8_t* frame, size_t size, bool idr, uint32_t now) override;

  // For tests and benchmarks: the parts, as the threads above use them.
  ReceiveRing& Ring() { return ring_; }
  const IdrRecord& Idrs() const { return idrs_; }
  void RequestKeyframe() { keyframeRequest_.store(true, std::memory_order_relaxed); }
  // While in call, coded pictures go to the peer and the decoder shows only the peer's.
  void SetInCall(bool inCall) { inCall_.store(inCall, std::memory_order_relaxed); }
  // The session is a standard call's.
  bool Standard() const { return standardTarget_.has_value(); }
  // Outside a call, a recording's port (a sign mail's) sets the encoder's target and takes its
  // pictures, while they still loop back into the video box; nullptr ends it. GUI thread, before
  // Start or after Stop; the streaming thread reads it.
  void SetRecorder(EncoderPort* recorder) { recorder_.store(recorder, std::memory_order_release); }

 private:
  bool AbnormalEnd();
  void OnCameraState(const media::CameraState& state);

  const WindowHooks window_;
  const PeerWays peer_;
  const EncoderSettings& settings_;
  StampTime& encoderMade_;
  QualityLink link_;
  // The peer's way to hear of a break, chosen once: the receive thread calls it for each gap.
  const MismatchReporter reportMismatch_;
  const uint32_t testSceneSeed_;
  const std::optional<EncoderTarget> standardTarget_;
  // A standard call's target now, in whole kbit/s: the RTCP thread writes, the streaming thread reads.
  std::atomic<int> standardKbps_{0};
  int standardCeilingKbps_ = 0;  // the RTCP thread's own: what the target may rise to
  ReceiveRing ring_;
  IdrRecord idrs_;
  std::atomic<bool> keyframeRequest_{false};
  std::atomic<bool> inCall_{false};
  std::atomic<EncoderPort*> recorder_{nullptr};
  bool wasInCall_ = false;  // streaming thread: the call was up at the last coded picture
  uint16_t sequence_ = 1;   // streaming thread: the next VideoData's number
  MediaGraphView graph_;    // GUI thread
};

class VideoService {
 public:
  // own: the phone's identity, whose number colours the test camera's scene (none: the default).
  VideoService(bool extensionOn, PeerWays peer, const core::OwnIdentity* own = nullptr)
      : extensionOn_(extensionOn), peer_(std::move(peer)), own_(own) {}
  ~VideoService() { Release(); }

  // GUI thread, at start-up, before any call.
  void InstallWindowHooks(WindowHooks hooks) { window_ = std::move(hooks); }
  EncoderSettings& Settings() { return settings_; }
  // Whether Orvane's own messages between Orvane phones are on (ORVANE_EXTENSIONS); any thread.
  bool ExtensionOn() const { return extensionOn_; }

  // GUI thread: the call's media. Build refuses while a session exists ("why?????"). The call is
  // marked up once its graph has started, and down before it stops.
  // standard: a standard call's ways and agreed picture (none: the call is Orvane's protocol's).
  bool Build(int peerWidth, int peerHeight, uint8_t* ringBuffer,
             std::unique_ptr<media::CameraSource> camera = nullptr, const StandardCall* standard = nullptr);
  bool Start();
  void SetInCall(bool inCall);
  bool Stop();
  void Release();
  void PlaceVideoWindow(bool visible);
  // GUI thread: the current session (none: nullptr), its graph (none: empty), and the time the
  // last encoder was made or opened, which names the dump of a graph that did not build.
  VideoSession* Current() { return session_.get(); }
  MediaGraphView Graph() const;
  StampTime EncoderMade() const { return encoderMade_; }

  // UDP receive thread: runs use with the current session, if there is one, under the lock.
  void WithSession(const std::function<void(VideoSession&)>& use);

 private:
  const bool extensionOn_;
  const PeerWays peer_;
  const core::OwnIdentity* const own_;
  WindowHooks window_;
  EncoderSettings settings_;
  StampTime encoderMade_;
  // The sequence number the next call's ring expects first: it runs on across calls as every phone
  // that speaks the protocol does, so the first VideoData of every call after the first brings the
  // peer one SeqMismatchReport, as such a peer expects.
  uint16_t nextExpectedSeq_ = 1;
  // The GUI thread's own pointer, and the receive thread's view of it under the lock.
  std::unique_ptr<VideoSession> session_;
  mutable core::Mutex mutex_;
  VideoSession* published_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace video
