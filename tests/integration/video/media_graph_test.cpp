// The media graph with the test camera, the real stages and the Qt renderer window under the
// offscreen platform: negotiation, streaming, the window, failures, the dump and repeated calls.
#include "video/video_session.h"

#include <gtest/gtest.h>

#include <mutex>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

extern "C" {
#include <libavutil/mem.h>
}

#include "core/diagnostic_log.h"
#include "media/camera_off_picture.h"
#include "media/test_scene.h"
#include "media/video_devices.h"
#include "qt/qt_video_surface.h"
#include "standins/recording_notices.h"
#include "standins/recording_ui.h"
#include "tests/support/encoded_scene.h"
#include "tests/support/fake_v4l2.h"

namespace {

using namespace std::chrono_literals;
using namespace media;

standins::RecordingUi g_ui;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The notices of the test so far.
std::vector<core::Notice> g_notices;
const std::vector<core::Notice>& Notices() {
  for (core::Notice& notice : standins::TakeRecordedNotices()) g_notices.push_back(std::move(notice));
  return g_notices;
}
size_t CountNotices(core::NoticeKind kind) {
  size_t n = 0;
  for (const core::Notice& notice : Notices()) n += notice.kind == kind ? 1 : 0;
  return n;
}

class MediaGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_CAMERA", "test", 1);
    g_ui.Clear();
    standins::TakeRecordedNotices();
    g_notices.clear();
    owner_ = std::make_unique<QWidget>();
    owner_->resize(534, 378);
    owner_->show();
    qt::InstallQtVideoSurfaces(owner_.get());
    video::PeerWays peer;
    peer.sendVideoData = [this](const uint8_t* frame, uint16_t sequence, size_t size) {
      if (sendVideoData_) sendVideoData_(frame, sequence, size);
    };
    video_ = std::make_unique<video::VideoService>(false, peer);
    video::WindowHooks& hooks = hooks_;
    hooks.createPreview = [this](int w, int h) { preview_.assign(static_cast<size_t>(w) * h * 3, 0); };
    hooks.storePreview = [this](const uint8_t* pixels, size_t size) {
      std::lock_guard<std::mutex> lock(previewMutex_);
      std::copy(pixels, pixels + std::min(size, preview_.size()), preview_.begin());
    };
    hooks.invalidatePreview = [this] { ++previewRepaints_; };
    hooks.videoRect = [] { return ui::Rect{10, 20, 186, 164}; };
    hooks.ownerWindow = owner_.get();
    hooks.graphStopped = [] { g_ui.Beep(ui::BeepKind::Default); };
    video_->InstallWindowHooks(hooks);
    ringBuffer_.assign(video::kReceiveRingBytes, 0);
  }
  void TearDown() override {
    video_->Stop();
    video_->Release();
    owner_.reset();
  }
  bool Build(int peerWidth, int peerHeight) { return video_->Build(peerWidth, peerHeight, ringBuffer_.data()); }

  // A call's graph with the hooks as the test set them: the call is up, the ring holds what the
  // test stores as the peer's VideoData, and the graph is built for QCIF and started.
  video::MediaGraphView StartCallGraph() {
    video_->InstallWindowHooks(hooks_);
    if (!Build(176, 144) || !video_->Start()) return {};
    video_->SetInCall(true);
    return video_->Graph();
  }
  // The peer's side of the call's ring, as the receive thread has it.
  video::ReceiveRing& Ring() { return video_->Current()->Ring(); }

  std::unique_ptr<video::VideoService> video_;
  std::function<void(const uint8_t* frame, uint16_t sequence, size_t size)> sendVideoData_;
  // Filters made outside a graph work for a session of their own, not in a call.
  video::EncoderSettings spareSettings_;
  video::StampTime spareStamp_;
  video::VideoSession spare_{video::WindowHooks{}, video::PeerWays{}, spareSettings_, false, nullptr, spareStamp_};
  std::atomic<bool> notInCall_{false};
  video::WindowHooks hooks_;
  std::vector<uint8_t> ringBuffer_;
  std::unique_ptr<QWidget> owner_;
  std::mutex previewMutex_;
  std::vector<uint8_t> preview_;  // guarded by previewMutex_ while the graph runs
  std::atomic<int> previewRepaints_{0};
};

TEST_F(MediaGraph, BuildsNegotiatesRunsAndShowsTheLocalSceneUpright) {
  std::remove("orvane_debug.txt");
  ASSERT_TRUE(Build(176, 144));
  const video::MediaGraphView view = video_->Graph();
  std::vector<std::string> names;
  for (const auto& f : view.graph->EnumFilters()) names.push_back(f->NameInGraph());
  EXPECT_EQ(names, (std::vector<std::string>{"Video Capture Filter Source2", "H.264 Encoder", "H.264 Decoder", "Video Player"}));

  MediaType encoded;
  ASSERT_EQ(view.encoder->OutputPin().ConnectionMediaType(&encoded), S_OK);
  EXPECT_EQ(encoded.subtype, MEDIASUBTYPE_H264);
  EXPECT_FALSE(encoded.bFixedSizeSamples);
  EXPECT_EQ(encoded.VideoInfo().bmiHeader.biWidth, 176);
  EXPECT_EQ(encoded.VideoInfo().bmiHeader.biHeight, 144);
  EXPECT_EQ(encoded.VideoInfo().bmiHeader.biBitCount, 12);
  EXPECT_EQ(encoded.VideoInfo().bmiHeader.biSizeImage, 38016u);
  EXPECT_EQ(encoded.VideoInfo().AvgTimePerFrame, 666666);
  EXPECT_EQ(view.encoder->OutputPin().Allocator().Properties().cbBuffer, 76032);
  MediaType decoded;
  ASSERT_EQ(view.decoder->OutputPin().ConnectionMediaType(&decoded), S_OK);
  EXPECT_EQ(decoded.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(decoded.VideoInfo().bmiHeader.biBitCount, 24);
  EXPECT_EQ(decoded.VideoInfo().bmiHeader.biSizeImage, 76032u);
  EXPECT_EQ(decoded.VideoInfo().dwBitRate, 9123840u);
  EXPECT_EQ(view.decoder->OutputPin().Allocator().Properties().cbBuffer, 152064);
  EXPECT_EQ(view.encoder->Stage().inputFormat.bmiHeader.biWidth, 640) << "the camera's preferred size";
  const std::string debug = ReadFile("orvane_debug.txt");
  EXPECT_NE(debug.find("--- encoder input format ------\nwidh:640, height:480, frame rate:333333, BitCount:24, Planes:1\n"),
            std::string::npos) << debug;
  EXPECT_NE(debug.find("--- decoder input format ------\nwidh:176, height:144, frame rate:666666, BitCount:12, Planes:1\n"),
            std::string::npos) << debug;

  ASSERT_TRUE(video_->Start());
  const auto started = std::chrono::steady_clock::now();
  Pump(2500ms);
  ASSERT_TRUE(video_->Stop());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(Notices().empty()) << core::NoticeName(Notices()[0].kind);
  const int pictures = view.capture->Delivered();
  EXPECT_GE(pictures, 60);
  EXPECT_LE(pictures, 80);
  EXPECT_EQ(view.renderer->Received(), pictures + 1) << "black at the start, then one decoded picture per camera picture";
  const auto encodedPictures = view.encoder->Stage().picturesEncoded;
  // The pacing follows the clock (its exact rule is checked with a manual clock in the encoder
  // stage's tests): about 12 a second here, more when a late camera catches up in a burst during
  // the last 50 ms of a second, which lets every picture through.
  EXPECT_GE(encodedPictures, static_cast<int64_t>(8 * seconds)) << "about 12 a second";
  EXPECT_LE(encodedPictures, static_cast<int64_t>(18 * seconds));
  EXPECT_LT(encodedPictures, pictures) << "the pacing drops pictures";
  EXPECT_EQ(preview_.size(), 640u * 480 * 3);
  EXPECT_GT(previewRepaints_.load(), 0);

  int w = 0, h = 0;
  const std::vector<uint8_t> shown = view.renderer->LastPicture(&w, &h);
  ASSERT_EQ(w, 176);
  const int counter = ReadTestSceneCounter(shown.data(), w, h);
  EXPECT_GE(counter, pictures - 5) << "the renderer shows a recent picture of the local scene";

  // The window shows it upright: turned back bottom-up, the grabbed window reads the same counter.
  video_->PlaceVideoWindow(true);
  Pump(200ms);
  QWidget* surface = owner_->findChild<qt::QtVideoSurface*>();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->geometry(), QRect(10, 20, 176, 144));
  QImage grabbed = surface->grab().toImage().convertToFormat(QImage::Format_BGR888).mirrored(false, true);
  ASSERT_EQ(grabbed.width(), 176);
  std::vector<uint8_t> bottomUp(176 * 144 * 3);
  for (int row = 0; row < 144; ++row) std::memcpy(bottomUp.data() + row * 176 * 3, grabbed.constScanLine(row), 176 * 3);
  EXPECT_EQ(ReadTestSceneCounter(bottomUp.data(), 176, 144), counter);
}

std::vector<std::pair<uint16_t, uint16_t>> g_reports;  // SeqMismatchReports sent: received, expected
bool RecordReport(uint16_t received, uint16_t expected) {
  g_reports.emplace_back(received, expected);
  return true;
}

// Each call's media is a session of its own, but the sequence number its ring expects first runs on
// across calls, as every phone that speaks the protocol does: the next call's first VideoData, numbered
// 1 again, brings the peer one SeqMismatchReport, which such a peer answers with an IDR picture.
TEST_F(MediaGraph, TheExpectedSequenceNumberRunsOnAcrossCalls) {
  video::PeerWays peer;
  peer.reportMismatch = RecordReport;
  video::VideoService video(false, peer);
  std::vector<uint8_t> ring(video::kReceiveRingBytes);
  const std::vector<std::vector<uint8_t>> frames = testing_support::EncodeScene(3);
  ASSERT_EQ(frames.size(), 3u);
  g_reports.clear();
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(video.Build(176, 144, ring.data()));
    for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
      const std::vector<uint8_t>& frame = frames[sequence - 1u];
      std::vector<uint8_t> message(protocol::kHeaderLength + frame.size());
      protocol::WriteHeader(message.data(), protocol::kVideoData, static_cast<uint16_t>(message.size()), sequence);
      std::copy(frame.begin(), frame.end(), message.begin() + protocol::kHeaderLength);
      video.WithSession([&](video::VideoSession& session) {
        session.OnVideoData(protocol::MessageView{message.data(), message.size()}, platform::TickCount());
      });
    }
    video.Release();
  }
  EXPECT_EQ(g_reports, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 4}}));
}

// The decoder's picture buffer cannot be had (libavutil refuses every allocation beyond a few
// bytes while the call starts): the person is told, and the call's media starts all the same.
TEST_F(MediaGraph, APictureBufferThatCannotBeHadIsToldAndTheStartGoesOn) {
  ASSERT_TRUE(Build(176, 144));
  av_max_alloc(64);
  const bool started = video_->Start();
  av_max_alloc(INT_MAX);
  EXPECT_TRUE(started);
  EXPECT_EQ(CountNotices(core::NoticeKind::PictureBufferFailed), 1u);
  EXPECT_EQ(CountNotices(core::NoticeKind::EncoderInitFailed), 0u) << "only what failed is told";
  EXPECT_TRUE(video_->Graph().graph->Running());
}

// A computer without any camera (or a phone told to use none): the call's media build and start
// all the same, the window hears once that there is no camera (not that one failed), and the peer
// gets the camera-off picture a few times a second.
TEST_F(MediaGraph, WithoutACameraTheCallGoesOnWithTheCameraOffPicture) {
  for (const char* setting : {"none", ""}) {
    SCOPED_TRACE(std::string("ORVANE_CAMERA=") + setting);
    if (*setting == '\0' && std::filesystem::exists("/dev/video0")) continue;  // this machine has a camera
    setenv("ORVANE_CAMERA", setting, 1);
    std::mutex mutex;
    std::vector<CameraState> states;
    size_t sent = 0;
    hooks_.cameraState = [&](const CameraState& state) {
      std::lock_guard<std::mutex> lock(mutex);
      states.push_back(state);
    };
    sendVideoData_ = [&](const uint8_t*, uint16_t, size_t) {
      std::lock_guard<std::mutex> lock(mutex);
      ++sent;
    };
    const size_t abnormalBefore = CountNotices(core::NoticeKind::GraphAbnormalEnd);
    const size_t placementBefore = CountNotices(core::NoticeKind::VideoWindowPlacementFailed);
    const video::MediaGraphView view = StartCallGraph();
    ASSERT_NE(view.graph, nullptr);
    Pump(2000ms);
    ASSERT_TRUE(video_->Stop());
    video_->Release();
    EXPECT_EQ(CountNotices(core::NoticeKind::GraphAbnormalEnd), abnormalBefore);
    EXPECT_EQ(CountNotices(core::NoticeKind::VideoWindowPlacementFailed), placementBefore);
    EXPECT_TRUE(std::regex_match(video::DumpFileName(video_->EncoderMade()), std::regex("err_dump_filter_[0-9]{4}_[0-9]{6}\\.txt")));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(states.size(), 2u) << "the start, then the camera once";
    EXPECT_FALSE(states[1].delivering);
    EXPECT_FALSE(states[1].present) << "no camera is not a camera that failed";
    EXPECT_EQ(states[1].device, "No camera");
    EXPECT_GE(sent, 4u) << "the camera-off picture goes to the peer";
  }
}

// The camera cannot start (a file camera whose file is missing fails as a busy V4L2 device does):
// the call goes on, the peer's pictures are decoded as they arrive, the window hears of the camera
// once, and the peer gets the camera-off picture as ordinary H.264 a few times a second.
TEST_F(MediaGraph, ACameraThatCannotStartLeavesThePeerOnScreenAndSendsTheCameraOffPicture) {
  const std::vector<std::vector<uint8_t>> peerFrames = testing_support::EncodeScene(30);
  ASSERT_EQ(peerFrames.size(), 30u);
  setenv("ORVANE_CAMERA", "file:/nonexistent/orvane-camera.mp4", 1);
  std::mutex mutex;
  std::vector<CameraState> states;
  std::vector<std::vector<uint8_t>> sent;
  hooks_.cameraState = [&](const CameraState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  };
  sendVideoData_ = [&](const uint8_t* frame, uint16_t, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    sent.emplace_back(frame, frame + size);
  };
  const video::MediaGraphView view = StartCallGraph();
  ASSERT_NE(view.graph, nullptr);
  video::ReceiveRing& ring = Ring();
  for (const auto& frame : peerFrames) {
    testing_support::StoreAsPeerVideoData(ring, frame);
    Pump(33ms);
  }
  for (int i = 0; i < 100 && view.decoder->PeerPicturesShown() < 30; ++i) Pump(20ms);
  Pump(3000ms - 33ms * 30);
  ASSERT_TRUE(video_->Stop());

  EXPECT_EQ(view.decoder->PeerPicturesShown(), 30) << "every picture of the peer, without a camera";
  EXPECT_EQ(view.capture->Delivered(), 0);
  int w = 0, h = 0;
  const std::vector<uint8_t> shown = view.renderer->LastPicture(&w, &h);
  ASSERT_EQ(w, 176);
  EXPECT_EQ(ReadTestSceneCounter(shown.data(), w, h), 29);
  EXPECT_FALSE(ring.keyframeWanted.load()) << "nothing was dropped, nothing is asked for";

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(states.size(), 2u) << "the start, then the camera once";
  EXPECT_TRUE(states[0].delivering);
  EXPECT_FALSE(states[1].delivering);
  EXPECT_EQ(states[1].device, "Video File /nonexistent/orvane-camera.mp4");
  EXPECT_EQ(states[1].reason, "No such file or directory");
  // Four camera-off pictures a second for three seconds, of which the encoder's pacing may drop
  // one a second (those that come in the first 80 ms of a second): at least two a second even on
  // a slow (sanitizer) build, decodable by any H.264 decoder.
  EXPECT_GE(sent.size(), 6u);
  EXPECT_LE(sent.size(), 13u);
  video::DecoderCore decoder;
  video::ConstructDecoder(decoder, 176, 144);
  video::AllocPictureBuffer(decoder);
  std::vector<uint8_t> rgb(176 * 144 * 3);
  for (const auto& frame : sent) video::DecodeFrame(decoder, frame.data(), frame.size(), rgb.data(), rgb.size());
  EXPECT_EQ(decoder.frameCount, static_cast<int>(sent.size()));
  EXPECT_TRUE(LooksLikeCameraOffPicture(rgb.data(), 176, 144));
  EXPECT_FALSE(LooksLikeCameraOffPicture(shown.data(), 176, 144)) << "the check tells the scene from it";
  video::FreePictureBuffer(decoder);
  video::DestroyDecoder(decoder);
}

// A V4L2 webcam unplugged in the middle of a call and plugged back: the window hears of it once,
// the peer stays on screen throughout, the peer gets the camera-off picture meanwhile, and the
// camera's return starts with an IDR picture.
TEST_F(MediaGraph, AWebcamUnpluggedMidCallIsToldOnceAndResumesWithAnIdrPicture) {
  const std::vector<std::vector<uint8_t>> peerFrames = testing_support::EncodeScene(80);
  ASSERT_EQ(peerFrames.size(), 80u);
  testing_support::FakeV4l2Devices devices(
      {testing_support::FakeCamera{"/dev/video0", "Fake Webcam", V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, false, true, 5}});
  InstallV4l2Devices(&devices);
  setenv("ORVANE_CAMERA", "", 1);
  std::mutex mutex;
  std::vector<CameraState> states;
  std::vector<std::pair<std::chrono::steady_clock::time_point, bool>> sentIdr;  // when, and whether an IDR picture
  hooks_.cameraState = [&](const CameraState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  };
  sendVideoData_ = [&](const uint8_t* frame, uint16_t, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    sentIdr.emplace_back(std::chrono::steady_clock::now(), video::CarriesIdr(frame, size));
  };
  const video::MediaGraphView view = StartCallGraph();
  ASSERT_NE(view.graph, nullptr);
  video::ReceiveRing& ring = Ring();
  // The peer sends ten pictures a second throughout: 1 s with the camera, 3.5 s without, 3.5 s back.
  std::chrono::steady_clock::time_point pluggedBack;
  int deliveredWhenUnplugged = 0;
  for (size_t i = 0; i < peerFrames.size(); ++i) {
    if (i == 10) {
      devices.Unplug("/dev/video0");
      deliveredWhenUnplugged = view.capture->Delivered();
    }
    if (i == 45) {
      devices.Plug("/dev/video0");
      pluggedBack = std::chrono::steady_clock::now();
    }
    testing_support::StoreAsPeerVideoData(ring, peerFrames[i]);
    Pump(100ms);
  }
  ASSERT_TRUE(video_->Stop());
  InstallV4l2Devices(nullptr);

  EXPECT_EQ(view.decoder->PeerPicturesShown(), 80) << "the peer is shown whatever the camera does";
  EXPECT_GT(view.capture->CameraOffDelivered(), 0);
  EXPECT_GT(deliveredWhenUnplugged, 0);
  EXPECT_GT(view.capture->Delivered(), deliveredWhenUnplugged + 5) << "the camera's pictures again after its return";
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(states.size(), 3u) << "the start, the camera gone once, the camera back";
  EXPECT_FALSE(states[1].delivering);
  EXPECT_EQ(states[1].device, "Fake Webcam");
  EXPECT_EQ(states[1].reason, "No such device");
  EXPECT_TRUE(states[2].delivering);
  // The first picture sent after the camera came back is an IDR picture.
  bool idrAfterReturn = false;
  for (const auto& [when, idr] : sentIdr) {
    if (when > pluggedBack && idr) idrAfterReturn = true;
  }
  EXPECT_TRUE(idrAfterReturn);
}

TEST_F(MediaGraph, ASecondBuildKeepsTheGraphStopBeepsAndReleaseDestroysTheStages) {
  ASSERT_TRUE(Build(176, 144));
  const auto graph = video_->Graph().graph.get();
  EXPECT_FALSE(Build(176, 144));
  EXPECT_EQ(CountNotices(core::NoticeKind::GraphAlreadyBuilt), 1u);
  EXPECT_EQ(video_->Graph().graph.get(), graph);

  ASSERT_TRUE(video_->Start());
  Pump(150ms);
  x264_t* const openEncoder = video_->Graph().encoder->Stage().encoder;
  EXPECT_TRUE(video_->Start()) << "a start on a running graph does nothing, and says so";
  EXPECT_EQ(video_->Graph().encoder->Stage().encoder, openEncoder) << "the running encoder stays open";
  const int picturesBefore = previewRepaints_.load();
  Pump(150ms);
  EXPECT_GT(previewRepaints_.load(), picturesBefore) << "the camera's pictures still go through the encoder";
  ASSERT_TRUE(video_->Stop());
  EXPECT_EQ(g_ui.Beeps(), std::vector<ui::BeepKind>{ui::BeepKind::Default});
  std::weak_ptr<video::CH264EncoderFilter> encoder = video_->Graph().encoder;
  std::weak_ptr<video::CH264DecoderFilter> decoder = video_->Graph().decoder;
  video_->Release();
  EXPECT_TRUE(encoder.expired());
  EXPECT_TRUE(decoder.expired());
  EXPECT_FALSE(video_->Stop()) << "no graph: nothing to stop";
  EXPECT_FALSE(video_->Start());
  EXPECT_EQ(g_ui.Beeps().size(), 1u);
}

TEST_F(MediaGraph, TwentyCallsInARow) {
  // Each call gets a new graph with new stages; the sanitizer build checks that nothing leaks.
  for (int call = 0; call < 20; ++call) {
    ASSERT_TRUE(Build(176, 144)) << call;
    ASSERT_TRUE(video_->Start());
    Pump(60ms);
    ASSERT_TRUE(video_->Stop());
    video_->Release();
  }
  EXPECT_EQ(video_->Graph().graph, nullptr);
  EXPECT_TRUE(Notices().empty());
}

TEST_F(MediaGraph, ThePeerSizeSetsTheDecoderOutput) {
  ASSERT_TRUE(Build(96, 80));
  MediaType decoded;
  ASSERT_EQ(video_->Graph().decoder->OutputPin().ConnectionMediaType(&decoded), S_OK);
  EXPECT_EQ(decoded.VideoInfo().bmiHeader.biSizeImage, 23040u);
  EXPECT_EQ(decoded.VideoInfo().dwBitRate, 2764800u);
  EXPECT_EQ(video_->Graph().decoder->OutputPin().Allocator().Properties().cbBuffer, 46080);
}

TEST_F(MediaGraph, ADumpListsFiltersPinsAndTypes) {
  // A graph that failed part-way: the camera and the encoder added, not yet connected.
  FilterGraph graph;
  auto capture = std::make_shared<CaptureFilter>(MakeTestSceneCamera(1), "Orvane Test Scene");
  auto encoder = std::make_shared<video::CH264EncoderFilter>(video::EncoderHooks{}, spare_);
  auto decoder = std::make_shared<video::CH264DecoderFilter>(176, 144, video::CH264DecoderFilter::CallSide{&spare_.Ring(), &notInCall_, {}});
  ASSERT_EQ(graph.AddFilter(capture, "Video Capture Filter Source2"), S_OK);
  ASSERT_EQ(graph.AddFilter(encoder, "H.264 Encoder"), S_OK);
  ASSERT_EQ(graph.AddFilter(decoder, "H.264 Decoder"), S_OK);
  ASSERT_EQ(video::ConnectFilters(&graph, capture.get(), encoder.get()), S_OK);
  const std::string path = "orvane_test_dump.txt";
  video::DumpGraph(path, &graph);
  const std::string dump = ReadFile(path);
  const std::regex expected(
      "DumpGraph \\[[0-9a-f]+\\]\n"
      "\n    Filter \\[[0-9a-f]+\\]  'Video Capture Filter Source2'\n"
      "        Pin \\[[0-9a-f]+\\]  'Capture' \\[Output\\]--->Connected to pin \\[[0-9a-f]+\\]\n"
      "            Source rectangle: \\(0, 0, 640, 480\\)\n"
      "            Target rectangle \\(0, 0, 640, 480\\)\n"
      "            dwBitRate: 221184000, AvgTimePerFrame: 333333 \n"
      "            Bitmap: 640 X 480 X 24bit \\(0x0\\)\n"
      "            SizeImage: 921600\n"
      "            Planes: 1\n"
      "            XPelsPerMeter: 0\n"
      "            YPelsPerMeter: 0\n"
      "            ClrUsed: 0\n"
      "\n    Filter \\[[0-9a-f]+\\]  'H.264 Encoder'\n"
      "        Pin \\[[0-9a-f]+\\]  'XForm In' \\[Input\\]--->Connected to pin \\[[0-9a-f]+\\]\n"
      "        Pin \\[[0-9a-f]+\\]  'XForm Out' \\[Output\\]\n"
      "\n    Filter \\[[0-9a-f]+\\]  'H.264 Decoder'\n"
      "        Pin \\[[0-9a-f]+\\]  'XForm In' \\[Input\\]\n"
      "        Pin \\[[0-9a-f]+\\]  'XForm Out' \\[Output\\]\n");
  EXPECT_TRUE(std::regex_match(dump, expected)) << dump;
}

TEST_F(MediaGraph, PinsThatCannotBeFoundShowTheirDebugCode) {
  FilterGraph graph;
  auto encoder = std::make_shared<video::CH264EncoderFilter>(video::EncoderHooks{}, spare_);
  auto renderer = std::make_shared<VideoRendererFilter>();
  graph.AddFilter(encoder, "H.264 Encoder");
  graph.AddFilter(renderer, "Video Player");
  // The renderer has no output pin.
  EXPECT_EQ(video::ConnectFilters(&graph, renderer.get(), encoder.get()), E_FAIL);
  EXPECT_EQ(Notices(), (std::vector<core::Notice>{
                           core::Notice{core::NoticeKind::GraphDebugCode, "code=0x80004005 in GetUnconnectedPin"}}));
  EXPECT_EQ(video::ConnectFilters(&graph, static_cast<BaseFilter*>(nullptr), encoder.get()), E_POINTER);
}

TEST(VideoDevices, TheSettingChoosesTheCameras) {
  setenv("ORVANE_CAMERA", "test", 1);
  auto devices = EnumerateVideoInputDevices(7);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].friendlyName, std::string("Orvane Test Scene"));
  setenv("ORVANE_CAMERA", "file:/tmp/some clip.y4m", 1);
  devices = EnumerateVideoInputDevices(7);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].friendlyName, std::string("Video File /tmp/some clip.y4m"));
  setenv("ORVANE_CAMERA", "test", 1);
}

TEST(FileCamera, DeliversTheFileScaledBottomUpAndLoops) {
  // A YUV4MPEG file of ten 64x48 pictures, each one grey level, brighter from picture to picture.
  const std::string path = ::testing::TempDir() + "/orvane_file_camera.y4m";
  {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W64 H48 F100:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < 10; ++i) {
      out << "FRAME\n";
      out << std::string(64 * 48, static_cast<char>(40 + 20 * i)) << std::string(64 * 48 / 2, static_cast<char>(128));
    }
  }
  auto camera = MakeFileCamera(path);
  ASSERT_EQ(camera->Sizes().size(), 1u);
  EXPECT_EQ(camera->Sizes()[0].width, 320);
  ASSERT_TRUE(camera->Open({320, 240}));
  EXPECT_EQ(camera->PicturesPerSecond(), 100);
  std::vector<uint8_t> picture(320 * 240 * 3);
  std::vector<int> levels;
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(camera->ReadPicture(picture.data())) << i;
    levels.push_back(picture[(120 * 320 + 160) * 3 + 1]);
  }
  camera->Close();
  EXPECT_LT(levels[0], levels[9]) << "pictures in file order";
  EXPECT_EQ(levels[10], levels[0]) << "then the file again from its start";
  EXPECT_EQ(levels[20], levels[0]);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const std::filesystem::path work = std::filesystem::path(::testing::TempDir()) / "orvane_media_graph";
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  ui::InstallUi(&g_ui);
  standins::RecordNotices();
  return RUN_ALL_TESTS();
}
