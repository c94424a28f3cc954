/*
 * Wires a camera, an encoder, a decoder and a renderer into one graph and passes coded pictures
 * between it and the call's peer. The session is itself the encoder's port, so the streaming
 * thread calls it for the target, for IDR requests and to deliver pictures; a recorder, while set,
 * takes over those calls. Arriving pictures go into the ring that the decoder filter was given.
 * Build comes before Start, and Release withdraws the session from other threads before destroying
 * it.
 */
#include "video/video_session.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "media/test_scene.h"

namespace video {

using namespace media;

namespace {

bool ReportNothing(uint16_t, uint16_t) { return false; }

StampTime Now() { return StampTimeFromUtc(std::time(nullptr)); }

}  // namespace

VideoSession::VideoSession(const WindowHooks& window, const PeerWays& peer, const EncoderSettings& settings,
                           bool extensionOn, uint8_t* ringBuffer, StampTime& encoderMade, uint32_t testSceneSeed,
                           std::optional<EncoderTarget> standardTarget)
    : window_(window),
      peer_(peer),
      settings_(settings),
      encoderMade_(encoderMade),
      link_(extensionOn, peer.sendQuality),
      reportMismatch_(peer.reportMismatch ? peer.reportMismatch : MismatchReporter(ReportNothing)),
      testSceneSeed_(testSceneSeed),
      standardTarget_(standardTarget) {
  ring_.buffer = ringBuffer;
  // A standard call starts at the agreed rate, which is also its first ceiling. For other calls
  // both values stay 0 and are not read.
  if (standardTarget_) {
    standardCeilingKbps_ = static_cast<int>(standardTarget_->bitRate.value);
    standardKbps_.store(standardCeilingKbps_, std::memory_order_relaxed);
  }
}

VideoSession::~VideoSession() {
  // A graph still running stops first: its threads use the parts below.
  if (graph_.graph) graph_.graph->Stop();
  // The encoder filter holds this session as its port and the decoder filter points at ring_ and
  // inCall_, so the graph is let go while those members still exist.
  graph_ = MediaGraphView{};
}

bool VideoSession::AbnormalEnd() {
  core::PostNotice(core::NoticeKind::GraphAbnormalEnd);
  DumpGraph(DumpFileName(encoderMade_), graph_.graph.get());
  return false;
}

void VideoSession::OnCameraState(const CameraState& state) {
  // The peer's decoder needs a fresh start when the pictures change from the still to the camera.
  if (state.delivering) RequestKeyframe();
  if (window_.cameraState) window_.cameraState(state);
}

bool VideoSession::Build(int peerWidth, int peerHeight, std::unique_ptr<CameraSource> camera) {
  std::shared_ptr<FilterGraph> graph(new (std::nothrow) FilterGraph());
  if (!graph) {
    core::PostNotice(core::NoticeKind::FilterGraphCreateFailed);
    return false;
  }
  graph_.graph = graph;

  const char* const cameraName = "Video Capture Filter Source2";
  auto cameraState = [this](const CameraState& state) { OnCameraState(state); };
  auto addCamera = [&](std::unique_ptr<CameraSource> source, const std::string& device) {
    auto capture = std::make_shared<CaptureFilter>(std::move(source), device);
    capture->SetStateHandler(cameraState);
    if (Failed(graph->AddFilter(capture, cameraName))) return false;
    graph_.capture = capture;
    return true;
  };
  std::string name;
  if (camera) {
    if (!addCamera(std::move(camera), "Given Camera")) return AbnormalEnd();
  } else if (Failed(FindFirstCaptureDevice(&name, testSceneSeed_))) {
    // A computer without a camera still calls: the peer gets the camera-off picture, as when a
    // camera fails during a call, and this side watches the peer and answers in text.
    core::DiagnosticLog("[video] no camera device: the peer gets the camera-off picture\n");
    if (!addCamera(MakeMissingCamera(), "No camera")) return AbnormalEnd();
  } else if (Failed(AddCaptureDevice(graph.get(), &graph_.capture, cameraName, name, cameraState, testSceneSeed_))) {
    return AbnormalEnd();
  }

  const EncoderHooks preview{window_.createPreview, window_.storePreview, window_.invalidatePreview};
  std::shared_ptr<CH264EncoderFilter> encoder(new (std::nothrow) CH264EncoderFilter(preview, *this));
  if (!encoder) {
    core::PostNotice(core::NoticeKind::EncoderCreateFailed);
    return false;
  }
  // Set before the steps below, because AbnormalEnd names its dump after this time.
  encoderMade_ = Now();
  graph_.encoder = encoder;
  if (Failed(graph->AddFilter(encoder, "H.264 Encoder"))) return AbnormalEnd();
  if (Failed(ConnectFilters(graph.get(), graph_.capture.get(), encoder.get()))) return AbnormalEnd();

  // The callback tells the quality link the size of a decoded picture; it captures this, so the
  // filter must not decode once the session is gone.
  CH264DecoderFilter::CallSide call{&ring_, &inCall_,
                                    [this](int width, int height) { link_.NotePeerPictureDecoded(width, height); }};
  std::shared_ptr<CH264DecoderFilter> decoder(new (std::nothrow) CH264DecoderFilter(peerWidth, peerHeight, std::move(call)));
  if (!decoder) {
    core::PostNotice(core::NoticeKind::DecoderCreateFailed);
    return false;
  }
  graph_.decoder = decoder;
  if (Failed(graph->AddFilter(decoder, "H.264 Decoder"))) return AbnormalEnd();
  if (Failed(ConnectFilters(graph.get(), encoder.get(), decoder.get()))) return AbnormalEnd();

  // A missing or unconnected renderer does not fail the build.
  AddFilterByClass(graph.get(), CLSID_VideoRenderer, "Video Player", &graph_.renderer);
  ConnectFilters(graph.get(), decoder.get(), graph_.renderer.get());
  return true;
}

// The encoder and the picture buffer are prepared before Run, because the graph's threads use them
// once it runs. The result is false only when there is no graph; a failed picture buffer posts a
// notice and the graph runs all the same.
bool VideoSession::Start() {
  if (!graph_.graph) return false;
  // A running graph's encoder is in use on the streaming thread: a second start leaves it be.
  if (graph_.graph->Running()) return true;
  if (graph_.encoder) {
    OpenEncoder(graph_.encoder->Stage(), settings_);
    encoderMade_ = Now();
  }
  if (graph_.decoder && AllocPictureBuffer(graph_.decoder->Core()) != 0) {
    core::PostNotice(core::NoticeKind::PictureBufferFailed);
  }
  if (window_.cameraState) window_.cameraState(CameraState{});
  PlaceVideoWindow(true);
  graph_.graph->Run();
  return true;
}

// The graph stops before the encoder is closed and the picture buffer freed, since its threads
// work with both. Without a graph nothing happens, not even the graphStopped hook.
void VideoSession::Stop() {
  if (!graph_.graph) return;
  PlaceVideoWindow(false);
  graph_.graph->Stop();
  if (window_.graphStopped) window_.graphStopped();
  if (graph_.encoder) CloseEncoder(graph_.encoder->Stage());
  if (graph_.decoder) FreePictureBuffer(graph_.decoder->Core());
}

void VideoSession::PlaceVideoWindow(bool visible) {
  if (!graph_.graph) return;
  VideoRendererFilter* renderer = graph_.renderer.get();
  const ui::Rect r = window_.videoRect ? window_.videoRect() : ui::Rect{};
  // The first failure is carried down and skips the calls after it, so at most one notice is
  // posted. A missing renderer counts as a failure too and ends in the same notice.
  HRESULT hr = renderer != nullptr ? renderer->put_AutoShow(false) : E_NOINTERFACE;
  if (!Failed(hr)) hr = renderer->put_Owner(window_.ownerWindow);
  if (!Failed(hr)) hr = renderer->put_WindowStyle(kWindowStyleChildClipSiblings);
  if (!Failed(hr)) hr = renderer->SetWindowPosition(r.left, r.top, r.right - r.left, r.bottom - r.top);
  if (!Failed(hr)) hr = renderer->put_Visible(visible);
  if (Failed(hr)) core::PostNotice(core::NoticeKind::VideoWindowPlacementFailed);
}

void VideoSession::OnVideoData(const protocol::MessageView& message, uint32_t now) {
  StoreVideoData(ring_, message, reportMismatch_);
  link_.NoteVideoDataArrived(message.Value(), message.size, now);
}

void VideoSession::OnStandardFrame(uint16_t sequence, std::span<const uint8_t> frame) {
  StoreEncodedFrame(ring_, sequence, frame, reportMismatch_);
}

void VideoSession::OnStandardReport(uint8_t fractionLost) {
  if (!standardTarget_) return;
  const int before = standardKbps_.load(std::memory_order_relaxed);
  const StandardRate rate =
      video::OnStandardReport(StandardRate{core::Kbps{static_cast<double>(before)}, core::Kbps{static_cast<double>(standardCeilingKbps_)}},
                              fractionLost);
  const int after = static_cast<int>(rate.target.value);
  standardKbps_.store(after, std::memory_order_relaxed);
  // Logged only when the ladder level changes, not at each report. With 64 of 256 lost (25 %), a
  // target of 300 kbit/s falls to 210, from level 0 to level 1; 400 falls to 280 and stays at
  // level 0.
  if (LevelFor(core::Kbps{static_cast<double>(after)}) != LevelFor(core::Kbps{static_cast<double>(before)})) {
    core::DiagnosticLog("[Tx] the standard call's peer lost %u/256 of the video: %d kbit/s now\n", fractionLost, after);
  }
}

void VideoSession::OnStandardCeiling(core::Kbps ceiling) {
  if (!standardTarget_) return;
  const double agreed = standardTarget_->bitRate.value;
  standardCeilingKbps_ = static_cast<int>(std::clamp(ceiling.value, kMinKbps.value, agreed));
  // A lower ceiling pulls the target down at once; a higher one leaves it alone, and later reports
  // with little loss let it climb.
  if (standardKbps_.load(std::memory_order_relaxed) > standardCeilingKbps_) {
    standardKbps_.store(standardCeilingKbps_, std::memory_order_relaxed);
    core::DiagnosticLog("[Tx] the standard call's peer asks for at most %d kbit/s\n", standardCeilingKbps_);
  }
}

void VideoSession::OnQualityMessage(const protocol::MessageView& message, uint32_t now) { link_.OnMessage(message, now); }

void VideoSession::OnSeqMismatchReport(uint16_t received, bool overControlConnection) {
  if (overControlConnection || idrs_.ReportCallsForKeyframe(received)) RequestKeyframe();
}

EncoderTarget VideoSession::Target(int cameraWidth, int cameraHeight, uint32_t now) {
  // The acquire load pairs with the release store in SetRecorder, so what the GUI thread wrote
  // into the recorder beforehand is visible here.
  if (EncoderPort* recorder = recorder_.load(std::memory_order_acquire)) return recorder->Target(cameraWidth, cameraHeight, now);
  if (standardTarget_) {
    // The agreed picture at most; a path that loses packets gets a smaller one.
    const core::Kbps kbps{static_cast<double>(standardKbps_.load(std::memory_order_relaxed))};
    // A higher index is a more modest picture, so max respects both the rate and what camera and
    // peer allow. At 200 kbit/s LevelFor gives 1; an agreed 176x144 at 25 gives 2, so level 2 is
    // used, still with 200 kbit/s.
    const VideoLevel& level = kLadder[static_cast<size_t>(std::max(LevelFor(kbps), TopLevelFor(cameraWidth, cameraHeight,
                                                                                            standardTarget_->width,
                                                                                            standardTarget_->height,
                                                                                            standardTarget_->rate)))];
    return EncoderTarget{true, level.width, level.height, level.rate, kbps};
  }
  return link_.Target(cameraWidth, cameraHeight, now);
}

// Asking uses the request up and updates wasInCall_, so ask once for each picture to be coded.
// While a recorder is set, the session's own request and wasInCall_ stay as they are.
bool VideoSession::TakeKeyframeRequest() {
  if (EncoderPort* recorder = recorder_.load(std::memory_order_acquire)) return recorder->TakeKeyframeRequest();
  // The first picture a call sends is an IDR picture with its parameter sets, so that the peer can
  // decode from its first VideoData on.
  const bool inCall = inCall_.load(std::memory_order_relaxed);
  const bool firstOfCall = inCall && !wasInCall_;
  wasInCall_ = inCall;
  // Exchanged before the return rather than inside the ||, so that a request pending at the call's
  // first picture is cleared too and one IDR picture answers both.
  const bool asked = keyframeRequest_.exchange(false, std::memory_order_relaxed);
  return asked || firstOfCall;
}

int VideoSession::RoiLevel() {
  if (EncoderPort* recorder = recorder_.load(std::memory_order_acquire)) return recorder->RoiLevel();
  return settings_.RoiLevel();
}

void VideoSession::Deliver(const uint8_t* frame, size_t size, bool idr, uint32_t now) {
  if (EncoderPort* recorder = recorder_.load(std::memory_order_acquire)) {
    recorder->Deliver(frame, size, idr, now);
    return;
  }
  // Pictures coded outside a call end here without using up a number, so the first one a session
  // sends is number 1.
  if (!inCall_.load(std::memory_order_relaxed) || !peer_.sendVideoData) return;
  peer_.sendVideoData(frame, sequence_, size);
  link_.NoteVideoDataSent(sequence_, now);
  if (idr) {
    idrs_.NoteSent(sequence_);
    core::DiagnosticLog("[Tx] VideoData %u carries an IDR picture\n", sequence_);
  }
  // Advanced last, because the send, the link's send time and the IDR record must all carry the
  // same number. It wraps from 65535 to 0.
  ++sequence_;
}

// The session is published even when its build failed, and a further Build is refused until
// Release. A standard call runs with the extension off, whatever extensionOn_ says.
bool VideoService::Build(int peerWidth, int peerHeight, uint8_t* ringBuffer, std::unique_ptr<CameraSource> camera,
                         const StandardCall* standard) {
  if (session_) {
    core::PostNotice(core::NoticeKind::GraphAlreadyBuilt);
    return false;
  }
  // Built before the receive thread can see it: opening a camera may take a while.
  auto session = std::make_unique<VideoSession>(
      window_, standard != nullptr ? standard->ways : peer_, settings_, extensionOn_ && standard == nullptr, ringBuffer,
      encoderMade_, media::TestSceneSeed(own_ != nullptr ? own_->phoneNumber.Get() : ""),
      standard != nullptr ? std::optional<EncoderTarget>(standard->target) : std::nullopt);
  // A standard call numbers its pictures from 1; only Orvane's VideoData runs on across calls.
  session->Ring().expectedSeq = standard != nullptr ? 1 : nextExpectedSeq_;
  const bool built = session->Build(peerWidth, peerHeight, std::move(camera));
  // A graph that failed half way is kept, as it was built, until the call releases it.
  session_ = std::move(session);
  core::MutexLock lock(mutex_);
  published_ = session_.get();
  return built;
}

bool VideoService::Start() { return session_ && session_->Start(); }

void VideoService::SetInCall(bool inCall) {
  if (session_) session_->SetInCall(inCall);
}

bool VideoService::Stop() {
  if (!session_) return false;
  session_->Stop();
  return true;
}

// The order matters: WithSession runs its callback under the same lock, so once published_ is
// cleared no callback uses the session, and the ring's number can be read and the session
// destroyed. A second call changes nothing, so the destructor can call it after an explicit
// Release.
void VideoService::Release() {
  {
    core::MutexLock lock(mutex_);
    published_ = nullptr;
  }
  // The receive thread, the ring's only writer, has let go of it under the lock.
  if (session_ && !session_->Standard()) nextExpectedSeq_ = session_->Ring().expectedSeq;
  // Destroyed outside the lock: a running graph stops and joins its threads first.
  session_.reset();
}

void VideoService::PlaceVideoWindow(bool visible) {
  if (session_) session_->PlaceVideoWindow(visible);
}

MediaGraphView VideoService::Graph() const { return session_ ? session_->Graph() : MediaGraphView{}; }

// The lock is held for the whole of use, which keeps the session alive meanwhile; a slow callback
// makes Build and Release wait. Without a published session use is not called.
void VideoService::WithSession(const std::function<void(VideoSession&)>& use) {
  core::MutexLock lock(mutex_);
  if (published_ != nullptr) use(*published_);
}

}  // namespace video
