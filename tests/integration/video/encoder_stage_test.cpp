// The encoder stage with the real x264 and libavcodec: settings, named parameters, pacing,
// framing, and with the call's VideoSession as its port: sending, keyframe requests and the
// region-of-interest quantizers.
#include "video/encoder_stage.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <random>
#include <sstream>

#include "core/diagnostic_log.h"
#include "media/test_scene.h"
#include "platform/tick.h"
#include "rtp/h264_payload.h"
#include "standins/recording_notices.h"
#include "tests/support/h264_reader.h"
#include "video/video_session.h"

namespace {

using testing_support::DecodedPicture;
using testing_support::H264Reader;

platform::ManualTick g_tick;

struct Sent {
  std::vector<uint8_t> frame;
  uint16_t sequence;
};

class EncoderStage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallTickSource(&g_tick);
    standins::RecordNotices();
    standins::TakeRecordedNotices();
    stage_.hooks.createPreview = [this](int w, int h) { preview_.assign(static_cast<size_t>(w) * h * 3, 0); };
    stage_.hooks.storePreview = [this](const uint8_t* pixels, size_t size) {
      std::lock_guard<std::mutex> lock(previewMutex_);
      std::copy(pixels, pixels + std::min(size, preview_.size()), preview_.begin());
    };
    stage_.hooks.invalidatePreview = [this] { ++invalidates_; };
    NewCall();
  }
  // A call's session, as the encoder's port: its pictures are recorded as sent.
  void NewCall() {
    video::PeerWays peer;
    peer.sendVideoData = [this](const uint8_t* frame, uint16_t sequence, size_t size) {
      sent_.push_back(Sent{std::vector<uint8_t>(frame, frame + size), sequence});
    };
    session_ = std::make_unique<video::VideoSession>(video::WindowHooks{}, peer, settings_, false, nullptr, stamp_);
  }
  void TearDown() override {
    video::CloseEncoder(stage_);
    core::InstallNoticeHandler(nullptr);
    platform::InstallTickSource(nullptr);
  }

  void Open(int width, int height) {
    stage_.inputFormat.bmiHeader.biWidth = width;
    stage_.inputFormat.bmiHeader.biHeight = height;
    stage_.inputFormat.bmiHeader.biBitCount = 24;
    ASSERT_EQ(video::OpenEncoder(stage_, settings_), 0);
    camera_.assign(static_cast<size_t>(width) * height * 3, 0);
  }

  // One camera picture of the test scene at the current tick.
  video::EncodeResult Capture(uint32_t frameIndex) {
    media::RenderTestScene(camera_.data(), stage_.captureWidth, stage_.captureHeight, frameIndex, 12345);
    return video::EncodePicture(stage_, camera_.data(), output_.data(), output_.size(), *session_);
  }

  video::EncoderSettings settings_;
  video::StampTime stamp_;
  std::unique_ptr<video::VideoSession> session_;
  video::EncoderStage stage_;
  std::mutex previewMutex_;
  std::vector<uint8_t> preview_;  // guarded by previewMutex_ while the graph runs
  std::vector<uint8_t> camera_;
  std::vector<uint8_t> output_ = std::vector<uint8_t>(video::kEncodedFrameBufferBytes);
  std::vector<Sent> sent_;
  int invalidates_ = 0;
};

TEST_F(EncoderStage, SettingsHoldTheTableAndZeroDelay) {
  const x264_param_t p = settings_.Snapshot();
  EXPECT_EQ(p.i_width, 176);
  EXPECT_EQ(p.i_height, 144);
  EXPECT_EQ(p.i_fps_num, 15000u);
  EXPECT_EQ(p.i_fps_den, 1000u);
  EXPECT_EQ(p.rc.i_rc_method, X264_RC_ABR);
  EXPECT_EQ(p.rc.i_bitrate, 30);
  EXPECT_EQ(p.i_keyint_max, 9999);
  EXPECT_EQ(p.i_keyint_min, 25);
  EXPECT_EQ(p.i_scenecut_threshold, -1);
  EXPECT_EQ(p.i_bframe, 0);
  EXPECT_EQ(p.i_frame_reference, 1);
  EXPECT_EQ(p.b_cabac, 0);
  EXPECT_EQ(p.analyse.i_me_method, X264_ME_DIA);
  EXPECT_EQ(p.analyse.i_subpel_refine, 1);
  EXPECT_EQ(p.analyse.b_transform_8x8, 1);
  EXPECT_EQ(p.analyse.inter, 0x12u);
  EXPECT_EQ(p.analyse.i_trellis, 0);
  EXPECT_EQ(p.rc.i_qp_min, 10);
  EXPECT_EQ(p.rc.i_qp_max, 51);
  EXPECT_EQ(p.rc.i_qp_step, 4);
  EXPECT_EQ(p.i_threads, 1);
  EXPECT_EQ(p.rc.i_lookahead, 0);
  EXPECT_EQ(p.rc.b_mb_tree, 0);
  EXPECT_EQ(p.b_intra_refresh, 0);
  EXPECT_EQ(p.b_repeat_headers, 1);
  EXPECT_EQ(settings_.Get("ROI"), 6);
  EXPECT_EQ(settings_.RoiQpOffset(), -6);
}

TEST_F(EncoderStage, NamedParameters) {
  struct Case {
    const char* name;
    int value;
    int expectedGet;
  } cases[] = {{"BITRATE", 64, 64}, {"ME", 1, 1}, {"TRELLIS", 1, 1}, {"CABAC", 1, 1}, {"ROI", 12, 12}};
  for (const Case& c : cases) {
    const int before = settings_.Get(c.name);
    settings_.Set(c.name, c.value);
    EXPECT_EQ(settings_.Get(c.name), c.expectedGet) << c.name;
    if (std::string(c.name) == "ROI") {
      EXPECT_EQ(settings_.RoiQpOffset(), -12);
    }
    settings_.Set(c.name, before);
  }
  settings_.Set("MAXGOP", 100);
  EXPECT_EQ(settings_.Snapshot().i_keyint_min, 25) << "a larger maximum leaves the minimum";
  settings_.Set("MAXGOP", 10);
  EXPECT_EQ(settings_.Get("MAXGOP"), 10);
  EXPECT_EQ(settings_.Snapshot().i_keyint_min, 10);
  settings_.Set("MAXGOP", 9999);
  settings_.Set("FPS", 10);
  EXPECT_EQ(settings_.Snapshot().i_fps_num, 10000u);
  settings_.Set("FPS", 15);
  EXPECT_TRUE(standins::TakeRecordedNotices().empty());

  EXPECT_EQ(settings_.Get("FPS"), -1) << "FPS can be set but not read";
  EXPECT_EQ(settings_.Get("bitrate"), -1) << "names are compared exactly";
  settings_.Set("GOP", 5);
  const core::Notice undefined{core::NoticeKind::EncoderParametersUndefined, ""};
  EXPECT_EQ(standins::TakeRecordedNotices(), std::vector<core::Notice>(3, undefined));
}

TEST_F(EncoderStage, PacingLetsAboutTwelveASecondThrough) {
  Open(176, 144);
  std::vector<int> passedPerSecond(4, 0);
  g_tick.Set(100000);  // phase 0
  for (int i = 0; i < 120; ++i) {  // four seconds at 30 pictures a second
    g_tick.Set(100000 + static_cast<uint32_t>(i * 1000 / 30));
    const uint32_t phase = platform::TickCount() % 1000;
    const bool passed = Capture(static_cast<uint32_t>(i)).passed;
    if (phase < 50) {
      EXPECT_FALSE(passed) << "phase " << phase;
    } else if (phase > 950) {
      EXPECT_TRUE(passed) << "phase " << phase;
    }
    passedPerSecond[static_cast<size_t>(i / 30)] += passed ? 1 : 0;
  }
  for (int count : passedPerSecond) {
    EXPECT_GE(count, 12);
    EXPECT_LE(count, 13);
  }
}

// Slow webcams (a dim room gives 5 to 10 pictures a second) at every phase against the second's
// turn: a camera that steps over the window where the count starts again must not be held back.
// At 10 pictures a second with its pictures at 50, 150, ... 950 ms, no picture ever lands in the
// window, and a count that only that window resets lets twelve pictures through, then none.
TEST_F(EncoderStage, PacingNeverHoldsBackASlowCamera) {
  Open(176, 144);
  for (const double rate : {10.0, 7.5, 5.0}) {
    const double period = 1000.0 / rate;
    for (uint32_t phase = 0; phase < 1000; phase += 25) {
      SCOPED_TRACE(testing::Message() << rate << " pictures a second, first at phase " << phase);
      const uint32_t start = 300000 + phase;
      std::vector<int> passedPerSecond(4, 0);
      double lastPassed = 0;
      double longestGap = 0;
      for (int i = 0; i * period < 4000; ++i) {
        const double at = i * period;
        g_tick.Set(start + static_cast<uint32_t>(at));
        if (!Capture(static_cast<uint32_t>(i)).passed) continue;
        passedPerSecond[static_cast<size_t>(at / 1000)]++;
        if (at > 0) longestGap = std::max(longestGap, at - lastPassed);
        lastPassed = at;
      }
      EXPECT_LE(longestGap, 2 * period + 1) << "at most one picture in a row is dropped";
      for (int count : passedPerSecond) EXPECT_GE(count, static_cast<int>(rate) - 1);
    }
  }
}

TEST_F(EncoderStage, ADroppedPictureOnlyUpdatesThePreview) {
  Open(176, 144);
  g_tick.Set(5000);  // phase 0: dropped
  std::fill(output_.begin(), output_.begin() + 8, 0xee);
  session_->SetInCall(true);
  const video::EncodeResult result = Capture(3);
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(video::EncodedFrameLength(output_.data()), 0u) << "an empty EncodedFrame, not an old one";
  EXPECT_EQ(invalidates_, 0);
  EXPECT_TRUE(sent_.empty());
  std::vector<uint8_t> scene(176 * 144 * 3);
  media::RenderTestScene(scene.data(), 176, 144, 3, 12345);
  EXPECT_EQ(preview_, scene);
}

TEST_F(EncoderStage, TenSecondsOfTheSceneDecodeAtTheTargetRate) {
  Open(640, 480);
  H264Reader reader(false);
  size_t bytes = 0;
  int encoded = 0;
  int idrPictures = 0;
  for (int i = 0; i < 300; ++i) {
    g_tick.Set(200000 + static_cast<uint32_t>(i * 1000 / 30));
    const video::EncodeResult r = Capture(static_cast<uint32_t>(i));
    if (!r.passed) continue;
    ++encoded;
    bool fourByteStartCodes = false;
    const std::vector<int> types = testing_support::NalTypes(output_.data(), &fourByteStartCodes);
    EXPECT_TRUE(fourByteStartCodes);
    idrPictures += r.idr ? 1 : 0;
    if (encoded == 1) {
      // The first IDR picture also carries the library's version SEI.
      EXPECT_EQ(types, (std::vector<int>{7, 8, 6, 5})) << "the first picture is IDR with SPS and PPS";
    }
    bytes += 4 + video::EncodedFrameLength(output_.data());
    std::vector<DecodedPicture> pictures;
    ASSERT_TRUE(reader.Decode(output_.data(), &pictures)) << "picture " << i;
    ASSERT_EQ(pictures.size(), 1u) << "each encode returns its own picture at once";
  }
  EXPECT_EQ(idrPictures, 1) << "no IDR after the first unless asked for";
  EXPECT_GE(encoded, 120);
  EXPECT_LE(encoded, 130);
  const double kbps = static_cast<double>(bytes) * 8 / 10 / 1000;
  EXPECT_GT(kbps, 16.0);
  EXPECT_LT(kbps, 32.0);
  std::printf("10 s of the test scene: %d pictures, %.1f kbit/s\n", encoded, kbps);

  // A keyframe request makes the next encoded picture an IDR picture with its parameter sets.
  session_->RequestKeyframe();
  g_tick.Set(300990);
  const video::EncodeResult r = Capture(301);
  ASSERT_TRUE(r.passed);
  EXPECT_TRUE(r.idr);
  bool fourByteStartCodes = false;
  EXPECT_EQ(testing_support::NalTypes(output_.data(), &fourByteStartCodes), (std::vector<int>{7, 8, 5}));
  EXPECT_FALSE(session_->TakeKeyframeRequest()) << "the request is used up";
}

// What x264 makes for a call goes through RTP as a standard phone carries it (RFC 6184 payloads of
// at most 1200 bytes) and libavcodec decodes every picture that comes out, the IDR picture's
// fragments put together again.
TEST_F(EncoderStage, PicturesCrossRtpPayloadsAndDecode) {
  Open(640, 480);
  H264Reader reader(false);
  rtp::H264Depacketizer receiver;
  uint16_t sequence = 0;
  int decoded = 0, fragmented = 0;
  for (int i = 0; i < 60; ++i) {
    g_tick.Set(400000 + static_cast<uint32_t>(i * 1000 / 30));
    if (!Capture(static_cast<uint32_t>(i)).passed) continue;
    const std::span<const uint8_t> accessUnit(output_.data() + video::kEncodedFrameHeaderBytes,
                                              video::EncodedFrameLength(output_.data()));
    std::optional<rtp::AccessUnit> back;
    int packets = 0;
    ASSERT_TRUE(rtp::Packetize(accessUnit, rtp::kMaxPayloadBytes, rtp::PacketizationMode::NonInterleaved,
                               [&](std::span<const uint8_t> payload, bool marker) {
                                 ++packets;
                                 const rtp::Depacketized got = receiver.Take(sequence++, static_cast<uint32_t>(i) * 3000, marker, payload);
                                 EXPECT_FALSE(got.broken);
                                 if (got.complete) back = got.complete;
                               }));
    fragmented += packets > 1 ? 1 : 0;
    ASSERT_TRUE(back.has_value()) << "picture " << i;
    EXPECT_TRUE(std::equal(back->annexB.begin(), back->annexB.end(), accessUnit.begin(), accessUnit.end()))
        << "x264 writes four-byte start codes, as the depacketizer does: the bytes come back as they went";
    std::vector<DecodedPicture> pictures;
    ASSERT_TRUE(reader.DecodeAnnexB(back->annexB, &pictures)) << "picture " << i;
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 176) << "the call's QCIF";
    decoded += 1;
  }
  EXPECT_GE(decoded, 20);
  EXPECT_GE(fragmented, 1) << "the IDR picture went in FU-A fragments";
}

// A standard call's session as the encoder's port: the agreed CIF 25 at its rate; the peer's TMMBR
// or REMB holds the rate and so the picture down, its reports of loss take it lower, never below
// QCIF at 12 a second, and a later, higher ceiling lets it back up to the agreed rate, no further.
TEST_F(EncoderStage, AStandardCallsPictureFollowsThePeersCeilingAndLoss) {
  const video::EncoderTarget agreed{true, 352, 288, 25, core::Kbps{384}};
  video::VideoSession standard(video::WindowHooks{}, video::PeerWays{}, settings_, false, nullptr, stamp_, 0, agreed);
  auto target = [&] { return standard.Target(640, 480, 0); };
  EXPECT_EQ(target().width, 352);
  EXPECT_EQ(target().rate, 25);
  EXPECT_EQ(target().bitRate, core::Kbps{384});
  standard.OnStandardCeiling(core::Kbps{100});
  EXPECT_EQ(target().width, 176) << "100 kbit/s is below CIF's floor";
  EXPECT_EQ(target().rate, 25);
  EXPECT_EQ(target().bitRate, core::Kbps{100});
  for (int i = 0; i < 20; ++i) standard.OnStandardReport(128);
  EXPECT_EQ(target().width, 176);
  EXPECT_EQ(target().rate, 12) << "never below QCIF 12";
  EXPECT_GE(target().bitRate, video::kMinKbps);
  standard.OnStandardCeiling(core::Kbps{5000});
  for (int i = 0; i < 40; ++i) standard.OnStandardReport(0);
  EXPECT_EQ(target().width, 352);
  EXPECT_EQ(target().bitRate, core::Kbps{384}) << "the agreed rate at most";
}

// A camera picture whose last row ends where its memory ends, a page the process may not read
// right after it: scaling it to CIF reads none of that page (the SIMD row readers of the scaler
// read past a row's end).
TEST_F(EncoderStage, ACifPictureIsScaledWithoutReadingPastTheCameraPicture) {
  Open(640, 480);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pictureBytes = camera_.size();
  const size_t pictureSpan = (pictureBytes + page - 1) / page * page;
  void* mapped = mmap(nullptr, pictureSpan + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(mapped);
  ASSERT_EQ(mprotect(base + pictureSpan, page, PROT_NONE), 0);
  uint8_t* picture = base + pictureSpan - pictureBytes;
  const video::EncoderTarget agreed{true, 352, 288, 25, core::Kbps{384}};
  video::VideoSession standard(video::WindowHooks{}, video::PeerWays{}, settings_, false, nullptr, stamp_, 0, agreed);
  int coded = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    g_tick.Set(1000 + i * 40);
    media::RenderTestScene(picture, 640, 480, i, 12345);
    const video::EncodeResult r = video::EncodePicture(stage_, picture, output_.data(), output_.size(), standard);
    if (r.passed && video::EncodedFrameLength(output_.data()) > 0) ++coded;
  }
  EXPECT_EQ(stage_.coded.width, 352);
  EXPECT_GE(coded, 1);
  munmap(mapped, pictureSpan + page);
}

TEST_F(EncoderStage, SendsWhileTheCallIsUpWithWrappingSequence) {
  Open(320, 240);
  g_tick.Set(10960);  // phase 960: every picture passes
  Capture(0);
  EXPECT_TRUE(sent_.empty()) << "nothing is sent without a call";
  EXPECT_EQ(invalidates_, 1);
  session_->SetInCall(true);
  Capture(1);
  Capture(2);
  ASSERT_EQ(sent_.size(), 2u);
  bool fourByteStartCodes = false;
  EXPECT_EQ(testing_support::NalTypes(sent_[0].frame.data(), &fourByteStartCodes), (std::vector<int>{7, 8, 5}))
      << "the first picture of a call is an IDR picture with its parameter sets";
  EXPECT_EQ(sent_[0].sequence, 1);
  EXPECT_EQ(sent_[1].sequence, 2);
  // The IDR picture went out as 1: a break reported after it asks for another, one before does not.
  EXPECT_FALSE(session_->Idrs().ReportCallsForKeyframe(1));
  EXPECT_TRUE(session_->Idrs().ReportCallsForKeyframe(2));
  EXPECT_EQ(sent_[1].frame.size(), 4 + video::EncodedFrameLength(output_.data()));
  EXPECT_TRUE(std::equal(sent_[1].frame.begin(), sent_[1].frame.end(), output_.begin()));
  const uint8_t empty[4] = {};
  while (sent_.back().sequence != 65534) session_->Deliver(empty, sizeof empty, false, platform::TickCount());
  Capture(3);
  Capture(4);
  EXPECT_EQ(sent_[sent_.size() - 2].sequence, 65535);
  EXPECT_EQ(sent_.back().sequence, 0);
}

TEST_F(EncoderStage, EveryCallStartsWithAnIdrPicture) {
  for (int call = 1; call <= 10; ++call) {
    SCOPED_TRACE(call);
    video::CloseEncoder(stage_);
    Open(176, 144);
    sent_.clear();
    NewCall();
    g_tick.Set(960);
    for (uint32_t i = 0; i < 5; ++i) Capture(i);  // pictures before the call is marked up are not sent
    session_->SetInCall(true);
    Capture(5);
    Capture(6);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].sequence, 1);
    bool fourByteStartCodes = false;
    EXPECT_EQ(testing_support::NalTypes(sent_[0].frame.data(), &fourByteStartCodes), (std::vector<int>{7, 8, 5}));
    EXPECT_EQ(testing_support::NalTypes(sent_[1].frame.data(), &fourByteStartCodes), (std::vector<int>{1}));
  }
}

TEST_F(EncoderStage, AFailedOpenIsToldAndYieldsEmptyFrames) {
  const int bitrate = settings_.Get("BITRATE");
  settings_.Set("BITRATE", 0);  // the library refuses a bit-rate mode without a rate
  stage_.inputFormat.bmiHeader.biWidth = 176;
  stage_.inputFormat.bmiHeader.biHeight = 144;
  EXPECT_EQ(video::OpenEncoder(stage_, settings_), 1);
  settings_.Set("BITRATE", bitrate);
  EXPECT_EQ(standins::TakeRecordedNotices(),
            (std::vector<core::Notice>{core::Notice{core::NoticeKind::EncoderInitFailed, ""}}));
  camera_.assign(176 * 144 * 3, 0);
  g_tick.Set(960);
  session_->SetInCall(true);
  EXPECT_FALSE(video::EncodePicture(stage_, camera_.data(), output_.data(), output_.size(), *session_).passed);
  EXPECT_EQ(video::EncodedFrameLength(output_.data()), 0u);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(EncoderStage, NalUnitsThatDoNotFitTheFrameBufferAreLeftOut) {
  Open(176, 144);
  g_tick.Set(960);
  core::ClearDiagnosticLog();
  // The first picture is an IDR picture of a few hundred bytes: only its small parameter sets fit.
  std::vector<uint8_t> small(64, 0xcc);
  media::RenderTestScene(camera_.data(), 176, 144, 0, 12345);
  const video::EncodeResult r = video::EncodePicture(stage_, camera_.data(), small.data(), small.size(), *session_);
  ASSERT_TRUE(r.passed);
  EXPECT_LE(4 + r.nalBytes, small.size());
  EXPECT_EQ(video::EncodedFrameLength(small.data()), r.nalBytes);
  EXPECT_NE(core::DiagnosticLogText().find("left out"), std::string::npos);
}

// Pictures of fresh noise give every macroblock residual, so that each carries its own quantizer.
class RoiQuantizers : public EncoderStage, public ::testing::WithParamInterface<int> {};

TEST_P(RoiQuantizers, RegionIsFinerByTheLevel) {
  const int level = GetParam();
  const int bitrate = settings_.Get("BITRATE");
  settings_.Set("BITRATE", 1000);
  settings_.Set("ROI", level);
  Open(176, 144);
  settings_.Set("BITRATE", bitrate);
  settings_.Set("ROI", 6);  // the encoder keeps the map it was opened with; the level is read live
  settings_.Set("ROI", level);

  H264Reader reader(true);
  std::mt19937 random(static_cast<unsigned>(level));
  g_tick.Set(960);
  int checked = 0;
  for (int i = 0; i < 24; ++i) {
    for (uint8_t& v : camera_) v = static_cast<uint8_t>(random());
    ASSERT_TRUE(video::EncodePicture(stage_, camera_.data(), output_.data(), output_.size(), *session_).passed);
    std::vector<DecodedPicture> pictures;
    ASSERT_TRUE(reader.Decode(output_.data(), &pictures));
    ASSERT_EQ(pictures.size(), 1u);
    const std::vector<int>& qp = pictures[0].macroblockQp;
    ASSERT_EQ(qp.size(), 99u) << "the decoder exports a quantizer per macroblock";
    // The rate control starts at its minimum quantizer and climbs four steps a picture at most.
    if (i < 8) continue;
    const int pictureQp = qp[0];
    ASSERT_GE(pictureQp - level, 10) << "the region's quantizer stays above the library's minimum";
    for (int mb = 0; mb < 99; ++mb) {
      const bool inRegion = video::RoiMask[static_cast<size_t>(mb)] != 0;
      EXPECT_EQ(qp[static_cast<size_t>(mb)], inRegion ? pictureQp - level : pictureQp)
          << "picture " << i << ", macroblock (" << mb % 11 << "," << mb / 11 << ")";
    }
    ++checked;
  }
  EXPECT_EQ(checked, 16);
  settings_.Set("ROI", 6);
}

INSTANTIATE_TEST_SUITE_P(Levels, RoiQuantizers, ::testing::Values(0, 6, 12));

TEST_F(EncoderStage, LevelZeroDuringACallTurnsTheMapOff) {
  Open(176, 144);
  H264Reader reader(true);
  std::mt19937 random(99);
  g_tick.Set(960);
  const int bitrate = settings_.Get("BITRATE");
  for (int level : {6, 0}) {
    settings_.Set("ROI", level);
    for (uint8_t& v : camera_) v = static_cast<uint8_t>(random());
    video::EncodePicture(stage_, camera_.data(), output_.data(), output_.size(), *session_);
    std::vector<DecodedPicture> pictures;
    ASSERT_TRUE(reader.Decode(output_.data(), &pictures));
    ASSERT_EQ(pictures.size(), 1u);
    const auto& qp = pictures[0].macroblockQp;
    const int region = qp[11 * 2 + 5];
    const int outside = qp[0];
    EXPECT_EQ(outside - region, level) << "level " << level;
  }
  settings_.Set("ROI", 6);
  settings_.Set("BITRATE", bitrate);
}

TEST(EncoderStamp, UtcMinusEightHours) {
  struct Case {
    std::time_t utc;
    video::StampTime expected;
  } cases[] = {
      {1765800000, {12, 15, 4, 0, 0}},   // 2025-12-15 12:00:00 UTC
      {1772341200, {2, 28, 21, 0, 0}},   // 2026-03-01 05:00:00 UTC: the day before, across the month
      {1709262000, {2, 29, 19, 0, 0}},   // 2024-03-01 03:00:00 UTC: a leap day
      {1767254399, {12, 31, 23, 59, 59}},  // 2026-01-01 07:59:59 UTC: the year before
  };
  for (const Case& c : cases) {
    const video::StampTime t = video::StampTimeFromUtc(c.utc);
    EXPECT_EQ(std::tie(t.month, t.day, t.hour, t.minute, t.second),
              std::tie(c.expected.month, c.expected.day, c.expected.hour, c.expected.minute, c.expected.second))
        << c.utc;
  }
}

TEST(EncoderDebugFile, InputFormatBlock) {
  const std::string path = ::testing::TempDir() + "/orvane_encoder_debug.txt";
  std::remove(path.c_str());
  media::VideoInfoHeader format;
  format.AvgTimePerFrame = 333333;
  format.bmiHeader.biWidth = 640;
  format.bmiHeader.biHeight = 480;
  format.bmiHeader.biBitCount = 24;
  video::WriteEncoderInputFormatBlock(format, path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "--- encoder input format ------\n"
            "widh:640, height:480, frame rate:333333, BitCount:24, Planes:1\n"
            "size:40, ClrUsed:0, XPelsPerMeter:0, YPelsPerMeter:0\n"
            "-------------------------------\n");
  video::WriteEncoderInputFormatBlock(format, "/nonexistent-folder/orvane_debug.txt");  // cannot open: nothing happens
}

}  // namespace
