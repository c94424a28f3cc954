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

extern "C" {
#include <x264.h>
}

#include <cstring>
#include "video/video_transport.h"

#include "tests/support/encoded_scene.h"

namespace {

platform::ManualTick g_tick;

// A stream of x264's own at the given size, coded with B pictures (so the decoder holds pictures
// back), as EncodedFrames; what a peer other than ours may send.
std::vector<std::vector<uint8_t>> EncodeWithBPictures(int width, int height, int pictures) {
  x264_param_t p;
  x264_param_default_preset(&p, "ultrafast", nullptr);
  p.i_width = width;
  p.i_height = height;
  p.i_csp = X264_CSP_I420;
  p.i_bframe = 2;
  p.i_threads = 1;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.i_log_level = X264_LOG_NONE;
  x264_t* encoder = x264_encoder_open(&p);
  x264_picture_t in;
  x264_picture_alloc(&in, X264_CSP_I420, width, height);
  std::vector<std::vector<uint8_t>> frames;
  auto keep = [&](x264_nal_t* nals, int count) {
    std::vector<uint8_t> frame(4);
    for (int n = 0; n < count; ++n) frame.insert(frame.end(), nals[n].p_payload, nals[n].p_payload + nals[n].i_payload);
    const uint32_t length = static_cast<uint32_t>(frame.size() - 4);
    for (int b = 0; b < 4; ++b) frame[static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (24 - 8 * b));
    if (length > 0) frames.push_back(frame);
  };
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  for (int i = 0; i < pictures; ++i) {
    std::memset(in.img.plane[0], 40 + 10 * i, static_cast<size_t>(width) * height);
    std::memset(in.img.plane[1], 128, static_cast<size_t>(width) * height / 4);
    std::memset(in.img.plane[2], 128, static_cast<size_t>(width) * height / 4);
    in.i_pts = i;
    if (x264_encoder_encode(encoder, &nals, &count, &in, &out) > 0) keep(nals, count);
  }
  while (x264_encoder_delayed_frames(encoder) > 0 && x264_encoder_encode(encoder, &nals, &count, nullptr, &out) > 0) {
    keep(nals, count);
  }
  x264_picture_clean(&in);
  x264_encoder_close(encoder);
  return frames;
}

class DecoderCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames_ = testing_support::EncodeScene(6);
    platform::InstallTickSource(&g_tick);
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
    EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), i) << "every frame, in order";
  }
  EXPECT_EQ(ring.pendingCount.load(), 0);
  EXPECT_FALSE(video::DecodeNextPeerFrame(core_, ring, output_.data(), output_.size(), &pictures));
}

// A peer's stream that changes size: the IDR picture of a stream with B pictures is held back by
// the decoder, and comes out only when the IDR picture of a larger stream arrives; it is copied
// by its own size, not the decoder's new one (the sanitizer build watches every byte).
TEST_F(DecoderCore, PicturesAreCopiedByTheirOwnSizeWhenTheStreamChangesSize) {
  const auto small = EncodeWithBPictures(128, 64, 6);
  const auto large = EncodeWithBPictures(192, 96, 3);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  // The stage is made for the QCIF pictures the call setup announced.
  EXPECT_EQ(core_.frameCount, 0);
  Decode(small[0]);
  EXPECT_EQ(core_.frameCount, 0) << "the first picture is held back for the B pictures";
  for (const auto& frame : large) Decode(frame);
  EXPECT_GE(core_.frameCount, 1) << "the held-back picture came out";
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
      EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), 0);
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
      EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), 176, 144), 2) << "the whole picture, at its size";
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
    EXPECT_EQ(platform::media::ReadTestSceneCounter(output_.data(), step.width, step.height), 0);
  }
}

TEST_F(DecoderCore, WithoutAnOpenDecoderNothingIsWritten) {
  Destroy();
  EXPECT_EQ(video::DecodeFrame(core_, frames_[0].data(), frames_[0].size(), output_.data(), output_.size()), 0);
  EXPECT_TRUE(OutputUntouched());
}

}  // namespace
