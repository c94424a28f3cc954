// The decoder core with the real libavcodec, on pictures from the real encoder stage: the local
// loop, the ring while a call is up, decoding errors and sizes that do not match.
#include "video/decoder_stage.h"

#include <gtest/gtest.h>

#include "core/diagnostic_log.h"
#include "media/test_scene.h"
#include "platform/tick.h"
#include "standins/recording_ui.h"
#include "video/encoder_stage.h"

#include <cstring>
#include "video/video_transport.h"

#include "tests/support/encoded_scene.h"

namespace {

platform::ManualTick g_tick;

class DecoderCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames_ = testing_support::EncodeScene(6);
    platform::InstallTickSource(&g_tick);
  }
  static void TearDownTestSuite() { platform::InstallTickSource(nullptr); }

  void SetUp() override {
    ASSERT_EQ(frames_.size(), 6u);
    ui::InstallUi(&ui_);
    Make(176, 144);
    core::ClearDiagnosticLog();
    output_.assign(176 * 144 * 3, 0x42);
  }
  void TearDown() override {
    Destroy();
    ui::InstallUi(nullptr);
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
  standins::RecordingUi ui_;
  video::DecoderCore core_;
  std::vector<uint8_t> output_;
};

std::vector<std::vector<uint8_t>> DecoderCore::frames_;

TEST_F(DecoderCore, LoopsTheLocalPictureBackOutsideACall) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Decode(frames_[static_cast<size_t>(i)]), static_cast<int>(frames_[static_cast<size_t>(i)].size() - 4));
    EXPECT_EQ(media::ReadTestSceneCounter(output_.data(), 176, 144), i) << "the decoded picture is shown";
  }
  EXPECT_EQ(core_.frameCount, 3);
  EXPECT_EQ(core::DiagnosticLogText(), "[ffmpeg] saving frame 0\n[ffmpeg] saving frame 1\n[ffmpeg] saving frame 2\n");
}

TEST_F(DecoderCore, ThePeersFramesAreDecodedFromTheRingInOrder) {
  std::vector<uint8_t> ringBuffer(video::kReceiveRingBytes);
  video::ReceiveRing ring;
  ring.buffer = ringBuffer.data();
  int pictures = -1;
  EXPECT_FALSE(video::DecodeNextPeerFrame(core_, ring, output_.data(), output_.size(), &pictures));
  EXPECT_EQ(pictures, 0);
  EXPECT_TRUE(OutputUntouched()) << "nothing waiting: the output keeps what it had";
  EXPECT_EQ(core::DiagnosticLogText(), "");

  const uint32_t arrivalsBefore = ring.arrivals.load();
  for (size_t i = 0; i < 3; ++i) testing_support::StoreAsPeerVideoData(ring, frames_[i]);
  EXPECT_EQ(ring.arrivals.load() - arrivalsBefore, 3u) << "each stored frame wakes the decoding thread";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(video::DecodeNextPeerFrame(core_, ring, output_.data(), output_.size(), &pictures));
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(media::ReadTestSceneCounter(output_.data(), 176, 144), i) << "every frame, in order";
  }
  EXPECT_EQ(ring.pendingCount.load(), 0);
  EXPECT_FALSE(video::DecodeNextPeerFrame(core_, ring, output_.data(), output_.size(), &pictures));
}

// A peer's stream that changes size: the IDR picture of a stream with B pictures is held back by
// the decoder, and comes out only when the IDR picture of a larger stream arrives; it is copied
// by its own size, not the decoder's new one (the sanitizer build watches every byte).
TEST_F(DecoderCore, PicturesAreCopiedByTheirOwnSizeWhenTheStreamChangesSize) {
  const auto small = testing_support::EncodeFlatPictures(128, 64, 6, 2);
  const auto large = testing_support::EncodeFlatPictures(192, 96, 3, 2);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  // The stage is made for the QCIF pictures the call setup announced.
  EXPECT_EQ(core_.frameCount, 0);
  Decode(small[0]);
  EXPECT_EQ(core_.frameCount, 0) << "the first picture is held back for the B pictures";
  for (const auto& frame : large) Decode(frame);
  EXPECT_GE(core_.frameCount, 1) << "the held-back picture came out";
}

// A peer's parameter sets may announce any size; one beyond the largest picture shown is an error
// (and the decoder allocates nothing for it), and the next picture of a proper size is decoded.
TEST_F(DecoderCore, APictureLargerThanAnyShownIsNotDecoded) {
  struct Case {
    int width, height;
    bool decoded;
  } cases[] = {{352, 288, true}, {704, 576, false}, {1280, 720, false}, {4096, 2176, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frames = testing_support::EncodeFlatPictures(c.width, c.height, 1, 0);
    ASSERT_EQ(frames.size(), 1u);
    const int before = core_.frameCount;
    Decode(frames[0]);
    EXPECT_EQ(core_.frameCount - before, c.decoded ? 1 : 0);
    Decode(frames_[0]);
    EXPECT_EQ(core_.frameCount - before, c.decoded ? 2 : 1) << "the peer's next IDR picture of a proper size";
    EXPECT_EQ(core_.pictureWidth, 176);
  }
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

  // The same error on a frame of the peer's breaks the chain: the ring asks for a keyframe.
  std::vector<uint8_t> ringBuffer(video::kReceiveRingBytes);
  video::ReceiveRing ring;
  ring.buffer = ringBuffer.data();
  testing_support::StoreAsPeerVideoData(ring, broken);
  int pictures = -1;
  EXPECT_TRUE(video::DecodeNextPeerFrame(core_, ring, output_.data(), output_.size(), &pictures));
  EXPECT_EQ(pictures, 0);
  EXPECT_TRUE(ring.keyframeWanted.load());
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
      EXPECT_EQ(media::ReadTestSceneCounter(output_.data(), 176, 144), 0);
    }
  }
}

TEST_F(DecoderCore, APictureIsShownAtItsOwnSizeWhateverWasAnnounced) {
  // The stream (176x144) against what the call setup announced; the output holds the largest
  // picture shown, or only the announced size.
  struct Case {
    int width, height;
    size_t outputBytes;
    bool shown;
  } cases[] = {
      {96, 80, video::kLargestRgbBytes, true},
      {320, 240, video::kLargestRgbBytes, true},
      {16, 16, video::kLargestRgbBytes, true},
      {96, 80, 96 * 80 * 3, false},
      {16, 16, 16 * 16 * 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " into " + std::to_string(c.outputBytes));
    Destroy();
    Make(c.width, c.height);
    output_.assign(c.outputBytes, 0x42);
    for (int i = 0; i < 3; ++i) Decode(frames_[static_cast<size_t>(i)]);
    EXPECT_EQ(core_.frameCount, 3);
    EXPECT_EQ(core_.pictureWidth, 176);
    EXPECT_EQ(core_.pictureHeight, 144);
    if (c.shown) {
      EXPECT_EQ(media::ReadTestSceneCounter(output_.data(), 176, 144), 2) << "the whole picture, at its size";
    } else {
      EXPECT_TRUE(OutputUntouched()) << "a picture larger than the output is not written";
    }
  }
}

TEST_F(DecoderCore, AStreamThatChangesSizeIsShownAtEachSize) {
  const auto cif = testing_support::EncodeScene(2, 640, 480, true);
  ASSERT_EQ(cif.size(), 2u);
  output_.assign(video::kLargestRgbBytes, 0x42);
  struct Step {
    const std::vector<uint8_t>* frame;
    int width, height;
  } steps[] = {{&frames_[0], 176, 144}, {&cif[0], 352, 288}, {&frames_[0], 176, 144}};
  for (const Step& step : steps) {
    Decode(*step.frame);
    EXPECT_EQ(core_.pictureWidth, step.width);
    EXPECT_EQ(core_.pictureHeight, step.height);
    EXPECT_EQ(media::ReadTestSceneCounter(output_.data(), step.width, step.height), 0);
  }
}

TEST_F(DecoderCore, WithoutAnOpenDecoderNothingIsWritten) {
  Destroy();
  EXPECT_EQ(video::DecodeFrame(core_, frames_[0].data(), frames_[0].size(), output_.data(), output_.size()), 0);
  EXPECT_TRUE(OutputUntouched());
}

}  // namespace
