// The decoder core with the real libavcodec, on pictures from the real encoder stage: the local
// loop, the ring while a call is up, decoding errors and sizes that do not match.
#include "video/decoder_stage.h"

#include <gtest/gtest.h>

#include "core/diagnostic_log.h"
#include "core/process_state.h"
#include "platform/media/test_scene.h"
#include "platform/recording_ui.h"
#include "platform/tick.h"
#include "video/encoder_stage.h"
#include "video/video_transport.h"

namespace {

platform::ManualTick g_tick;

// Encoded pictures of the test scene, numbered 0, 1, 2, ...
std::vector<std::vector<uint8_t>> EncodeScene(int pictures) {
  video::EncoderStage stage;
  stage.inputFormat.bmiHeader.biWidth = 176;
  stage.inputFormat.bmiHeader.biHeight = 144;
  if (video::OpenEncoder(stage) != 0) return {};
  std::vector<uint8_t> camera(176 * 144 * 3);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < pictures; ++i) {
    g_tick.Set(960);  // a phase at which every picture passes
    platform::media::RenderTestScene(camera.data(), 176, 144, static_cast<uint32_t>(i), 777);
    std::vector<uint8_t> out(video::kEncodedFrameBufferBytes);
    video::EncodePicture(stage, camera.data(), out.data(), out.size());
    out.resize(4 + video::EncodedFrameLength(out.data()));
    frames.push_back(out);
  }
  video::CloseEncoder(stage);
  return frames;
}

class DecoderCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::InstallTickSource(&g_tick);
    frames_ = EncodeScene(6);
  }
  static void TearDownTestSuite() { platform::InstallTickSource(nullptr); }

  void SetUp() override {
    ASSERT_EQ(frames_.size(), 6u);
    core::ResetProcessState();
    platform::InstallUi(&ui_);
    Make(176, 144);
    core::ClearDiagnosticLog();
    output_.assign(176 * 144 * 3, 0x42);
  }
  void TearDown() override {
    Destroy();
    platform::InstallUi(nullptr);
  }
  void Make(int width, int height) {
    video::ConstructDecoder(core_, width, height);
    video::AllocPictureBuffer(core_);
  }
  void Destroy() {
    video::FreePictureBuffer(core_);
    video::DestroyDecoder(core_);
    core_ = video::DecoderCore{};
  }
  int Decode(const std::vector<uint8_t>& frame) {
    return video::DecodeFrame(core_, frame.data(), frame.size(), output_.data(), output_.size());
  }
  bool OutputUntouched() const { return std::count(output_.begin(), output_.end(), 0x42) == static_cast<long>(output_.size()); }

  static std::vector<std::vector<uint8_t>> frames_;
  platform::RecordingUi ui_;
  video::DecoderCore core_;
  std::vector<uint8_t> output_;
};

std::vector<std::vector<uint8_t>> DecoderCore::frames_;

TEST_F(DecoderCore, LoopsTheLocalPictureBackOutsideACall) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Decode(frames_[static_cast<size_t>(i)]), static_cast<int>(frames_[static_cast<size_t>(i)].size() - 4));
    EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), i) << "the decoded picture is shown";
  }
  EXPECT_EQ(core_.frameCount, 3);
  EXPECT_EQ(core::DiagnosticLogText(), "[ffmpeg] saving frame 0\n[ffmpeg] saving frame 1\n[ffmpeg] saving frame 2\n");
}

TEST_F(DecoderCore, DuringACallTheRingIsTheSource) {
  std::vector<uint8_t> ringBuffer(video::kReceiveRingBytes);
  video::ReceiveRing& ring = video::TheReceiveRing();
  ring.buffer = ringBuffer.data();
  core::Put(g_callUp, true);

  EXPECT_EQ(Decode(frames_[0]), 0);
  EXPECT_TRUE(OutputUntouched()) << "nothing waiting: the output keeps what it had";
  EXPECT_EQ(core::DiagnosticLogText(), "");

  const uint16_t first = ring.expectedSeq;
  for (uint16_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t>& f = frames_[i];
    std::vector<uint8_t> message(6 + f.size());
    protocol::WriteHeader(message.data(), protocol::kVideoData, static_cast<uint16_t>(message.size()), static_cast<uint16_t>(first + i));
    std::copy(f.begin(), f.end(), message.begin() + 6);
    video::StoreVideoData(ring, protocol::MessageView{message.data(), message.size()}, [](uint16_t, uint16_t) { return true; });
  }
  // The input sample holds another picture; the ring's frames are decoded instead.
  Decode(frames_[5]);
  EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), 0);
  Decode(frames_[5]);
  EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), 1);
  EXPECT_EQ(ring.pendingCount.load(), 0);
  ring.buffer = nullptr;
}

TEST_F(DecoderCore, ADecodingErrorLeavesTheOutputAsItWas) {
  Decode(frames_[0]);
  output_.assign(output_.size(), 0x42);
  // A slice that names a picture parameter set the stream never sent.
  std::vector<uint8_t> broken = {0, 0, 0, 12, 0, 0, 0, 1, 0x65, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  core::ClearDiagnosticLog();
  video::DestroyDecoder(core_);
  video::ConstructDecoder(core_, 176, 144);
  EXPECT_EQ(Decode(broken), 0);
  EXPECT_TRUE(OutputUntouched());
  EXPECT_NE(core::DiagnosticLogText().find("[ffmpeg] Error while decoding frame 0\n"), std::string::npos)
      << core::DiagnosticLogText();
  EXPECT_FALSE(video::TheReceiveRing().keyframeWanted.load()) << "a local picture's error asks the peer for nothing";

  // The same error on a frame of the peer's breaks the chain: the ring asks for a keyframe.
  std::vector<uint8_t> ringBuffer(video::kReceiveRingBytes);
  video::ReceiveRing& ring = video::TheReceiveRing();
  ring.buffer = ringBuffer.data();
  std::vector<uint8_t> message(6 + broken.size());
  protocol::WriteHeader(message.data(), protocol::kVideoData, static_cast<uint16_t>(message.size()), ring.expectedSeq);
  std::copy(broken.begin(), broken.end(), message.begin() + 6);
  video::StoreVideoData(ring, protocol::MessageView{message.data(), message.size()}, [](uint16_t, uint16_t) { return true; });
  core::Put(g_callUp, true);
  EXPECT_EQ(Decode(frames_[0]), 0);
  EXPECT_TRUE(ring.keyframeWanted.load());
  ring.keyframeWanted = false;
  ring.buffer = nullptr;
}

TEST_F(DecoderCore, LengthsBeyondTheBytesHeldAreCut) {
  ASSERT_GT(Decode(frames_[0]), 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    int consumed;
    bool converts;  // the last picture is shown again
  } cases[] = {
      {"announces more than it holds", [] { auto f = frames_[0]; f[1] = 0x7f; return f; }(),
       static_cast<int>(frames_[0].size() - 4), true},
      {"top bit set", [] { auto f = frames_[1]; f[0] = 0x80; return f; }(), 0, true},
      {"zero length", {0, 0, 0, 0}, 0, true},
      {"shorter than a length", {0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_.assign(output_.size(), 0x42);
    EXPECT_EQ(Decode(c.frame), c.consumed);
    EXPECT_EQ(!OutputUntouched(), c.converts);
    if (c.converts) {
      EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), 0);
    }
  }
}

TEST_F(DecoderCore, AnotherSizeThanAnnouncedStaysInsideTheBuffers) {
  struct Size {
    int width, height;
  } sizes[] = {{96, 80}, {320, 240}, {16, 16}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.width);
    Destroy();
    Make(s.width, s.height);
    output_.assign(static_cast<size_t>(s.width) * s.height * 3, 0x42);
    for (int i = 0; i < 3; ++i) Decode(frames_[static_cast<size_t>(i)]);
    EXPECT_EQ(core_.frameCount, 3);
    EXPECT_FALSE(OutputUntouched()) << "a picture of the stage's size is shown";
  }
}

TEST_F(DecoderCore, WithoutAnOpenDecoderNothingIsWritten) {
  Destroy();
  EXPECT_EQ(video::DecodeFrame(core_, frames_[0].data(), frames_[0].size(), output_.data(), output_.size()), 0);
  EXPECT_TRUE(OutputUntouched());
}

}  // namespace
