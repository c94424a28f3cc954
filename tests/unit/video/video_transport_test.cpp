// The ReceiveRing: sequence reports, backlog, placement in the buffer, and the safe answers to
// short, long and overlapping frames.
#include "video/video_transport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/diagnostic_log.h"
#include "platform/tick.h"
#include "standins/recording_notices.h"

namespace {

using video::ReceiveRing;
using video::StoredFrame;

// What the ring asked to have reported, in call order. Each store gets Record as its callback, and
// the tests compare the pairs or clear the list before the step they look at. Received comes
// first, so a gap reads as (5, 3), while a frame dropped although its number was the expected one
// reads as (5, 5).
std::vector<std::pair<uint16_t, uint16_t>> g_reports;  // received, expected
bool Record(uint16_t received, uint16_t expected) {
  g_reports.emplace_back(received, expected);
  return true;
}

// A VideoData carrying an EncodedFrame of p NAL bytes (announcing `announced`, p by default).
std::vector<uint8_t> VideoData(uint16_t sequence, uint32_t p, std::optional<uint32_t> announced = std::nullopt,
                               uint8_t fill = 0xab) {
  // Ten header bytes come before the payload: the total length in bytes 2 and 3 and the sequence
  // in 4 and 5, both low byte first, then the announced NAL length in 6 to 9, high byte first. For
  // p = 20 the total is 30. The ring stores from byte 6 on, so a stored frame is p + 4 bytes and
  // its data[4] is the first fill byte.
  std::vector<uint8_t> m(10 + p, fill);
  const uint32_t total = 10 + p;
  const uint32_t d = announced.value_or(p);
  m[0] = 0x11;
  m[1] = 49;
  m[2] = static_cast<uint8_t>(total & 0xff);
  m[3] = static_cast<uint8_t>(total >> 8);
  m[4] = static_cast<uint8_t>(sequence & 0xff);
  m[5] = static_cast<uint8_t>(sequence >> 8);
  m[6] = static_cast<uint8_t>(d >> 24);
  m[7] = static_cast<uint8_t>(d >> 16);
  m[8] = static_cast<uint8_t>(d >> 8);
  m[9] = static_cast<uint8_t>(d);
  return m;
}

class Ring : public ::testing::Test {
 protected:
  // The ring only points at buffer_, which the fixture owns. Notices and log text are kept outside
  // the fixture, so whatever an earlier test left there is thrown away first.
  void SetUp() override {
    g_reports.clear();
    ring_.buffer = buffer_.data();
    standins::RecordNotices();
    standins::TakeRecordedNotices();
    core::ClearDiagnosticLog();
  }
  void TearDown() override { core::InstallNoticeHandler(nullptr); }

  void Store(const std::vector<uint8_t>& m) { video::StoreVideoData(ring_, protocol::MessageView{m.data(), m.size()}, Record); }
  // Stores and takes at once, so that the backlog never fills.
  void StoreAndTake(const std::vector<uint8_t>& m) {
    Store(m);
    video::TakeNextFrame(ring_);
  }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(video::kReceiveRingBytes);
  ReceiveRing ring_;
};

TEST_F(Ring, SequenceChecks) {
  struct Step {
    uint16_t sequence;
    std::optional<std::pair<uint16_t, uint16_t>> report;
    uint16_t expectedAfter;
  } steps[] = {
      {1, std::nullopt, 2},        // the first after start is 1: no report
      {2, std::nullopt, 3},
      {5, std::pair<uint16_t, uint16_t>{5, 3}, 6},  // expecting 3, receiving 5
      {65535, std::pair<uint16_t, uint16_t>{65535, 6}, 0},
      {0, std::nullopt, 1},        // 65535 then 0: no report
  };
  // The steps share one ring, so each one starts from the number the step before left expected.
  // That number is the received one plus one in 16 bits, which is why 65535 is followed by 0.
  for (const Step& s : steps) {
    g_reports.clear();
    StoreAndTake(VideoData(s.sequence, 20));
    if (s.report) {
      ASSERT_EQ(g_reports.size(), 1u) << s.sequence;
      EXPECT_EQ(g_reports[0], *s.report);
    } else {
      EXPECT_TRUE(g_reports.empty()) << s.sequence;
    }
    EXPECT_EQ(ring_.expectedSeq, s.expectedAfter);
  }
}

TEST_F(Ring, BacklogOfFourDropsTheFifthButCountsItsSequence) {
  for (uint16_t s = 1; s <= 5; ++s) Store(VideoData(s, 40, std::nullopt, static_cast<uint8_t>(s)));
  EXPECT_EQ(ring_.pendingCount.load(), 4);
  EXPECT_EQ(ring_.expectedSeq, 6);
  ASSERT_EQ(g_reports.size(), 1u) << "the dropped frame breaks the chain: the peer is asked for a keyframe";
  EXPECT_EQ(g_reports[0], (std::pair<uint16_t, uint16_t>{5, 5}));
  for (int s = 1; s <= 4; ++s) {
    const StoredFrame f = video::TakeNextFrame(ring_);
    ASSERT_NE(f.data, nullptr);
    // 40 NAL bytes plus the four length bytes.
    EXPECT_EQ(f.size, 44u);
    EXPECT_EQ(f.data[4], s) << "frames come out in order";
  }
  EXPECT_EQ(video::TakeNextFrame(ring_).data, nullptr);
  EXPECT_EQ(ring_.readIndex.load(), 4) << "taking from an empty ring changes nothing";
}

TEST_F(Ring, OffsetsAdvanceByWholeWordsPlusEight) {
  struct Case {
    uint32_t p;
    uint32_t advance;
  } cases[] = {{250, 256}, {251, 256}, {252, 260}, {253, 260}};
  // The advance is p rounded down to a multiple of 4, plus 8. For 251 that is 248 + 8 = 256 with
  // 255 bytes stored; for 252 it is 260 with 256 stored. The offset therefore stays a multiple of
  // 4 and ends past the stored bytes.
  uint16_t sequence = 1;
  for (const Case& c : cases) {
    const uint32_t before = ring_.writeOffset;
    StoreAndTake(VideoData(sequence++, c.p));
    EXPECT_EQ(ring_.writeOffset - before, c.advance) << c.p;
    EXPECT_EQ(before % 4, 0u);
  }
}

TEST_F(Ring, WrapsToTheStartWhenTheFrameWouldNotFit) {
  // The frame needs 304 bytes, more than is left after this offset. It is placed whole at 0
  // instead of being split, and the next offset becomes 300 + 8 = 308.
  ring_.writeOffset = 130900;
  StoreAndTake(VideoData(1, 300));
  EXPECT_EQ(ring_.slotOffset[0], 0u);
  EXPECT_EQ(ring_.writeOffset, 308u);
}

TEST_F(Ring, TheSeventeenthFrameUsesSlotZeroAgain) {
  for (uint16_t s = 1; s <= 16; ++s) StoreAndTake(VideoData(s, 8));
  // The slot index wraps after 16 frames, but the byte offset goes on: the next frame reuses slot
  // 0 at a new place in the buffer.
  EXPECT_EQ(ring_.writeIndex, 0);
  const uint32_t offset = ring_.writeOffset;
  Store(VideoData(17, 8));
  EXPECT_EQ(ring_.slotOffset[0], offset);
  EXPECT_EQ(ring_.writeIndex, 1);
}

TEST_F(Ring, TakesFollowTheSlotsAcrossTheEnd) {
  for (uint16_t s = 1; s <= 15; ++s) StoreAndTake(VideoData(s, 8));
  // These three go into slots 15, 0 and 1, so the takes must cross the end of the slot table and
  // leave the read index at 2.
  for (uint16_t s = 16; s <= 18; ++s) Store(VideoData(s, 8, std::nullopt, static_cast<uint8_t>(s)));
  EXPECT_EQ(ring_.readIndex.load(), 15);
  for (int expectedFill : {16, 17, 18}) EXPECT_EQ(video::TakeNextFrame(ring_).data[4], expectedFill);
  EXPECT_EQ(ring_.readIndex.load(), 2);
}

TEST_F(Ring, AFrameCutBySenderIsReportedAndStoredAsReceived) {
  // A 40,000-byte EncodedFrame (39,996 NAL bytes) arrives cut to 32,762 bytes.
  Store(VideoData(1, 32758, 39996));
  EXPECT_EQ(standins::TakeRecordedNotices(),
            (std::vector<core::Notice>{core::Notice{core::NoticeKind::VideoDataLengthMismatch, "(32758,39996)"}}));
  const StoredFrame f = video::TakeNextFrame(ring_);
  EXPECT_EQ(f.size, 32762u) << "only the bytes received";
}

TEST_F(Ring, MalformedMessagesAreDropped) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    std::optional<core::NoticeKind> notice;
  } cases[] = {
      {"empty payload", VideoData(1, 0), core::NoticeKind::VideoDataLengthZero},
      {"length below 10", [] { auto m = VideoData(2, 0); m[2] = 8; m.resize(8); return m; }(), std::nullopt},
      {"length beyond the datagram", [] { auto m = VideoData(3, 100); m.resize(60); return m; }(), std::nullopt},
  };
  // A notice is expected only for the empty payload; the other two leave just a line in the
  // diagnostic log. The log is cleared for each case so that the line found belongs to that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::ClearDiagnosticLog();
    Store(c.message);
    EXPECT_EQ(ring_.pendingCount.load(), 0);
    const std::vector<core::Notice> notices = standins::TakeRecordedNotices();
    if (c.notice) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].kind, *c.notice);
    } else {
      EXPECT_TRUE(notices.empty());
      EXPECT_NE(core::DiagnosticLogText().find("dropped"), std::string::npos);
    }
  }
}

TEST_F(Ring, NeverOverwritesAFrameWaitingOrBeingDecoded) {
  // Four frames near the size limit fill the buffer; the fifth wraps onto the first, being decoded.
  for (uint16_t s = 1; s <= 3; ++s) Store(VideoData(s, 32758, std::nullopt, static_cast<uint8_t>(s)));
  // The frame taken points into the buffer and is not a copy. Its bytes stay reserved until the
  // next take, although it no longer counts as pending.
  const StoredFrame decoding = video::TakeNextFrame(ring_);
  ASSERT_EQ(decoding.data[4], 1);
  Store(VideoData(4, 32758, std::nullopt, 4));
  // Each of these frames advances the offset by 32764, so four bring it to 131056 and the fifth
  // can only go to 0, where frame 1 still lies. It is dropped, and frames 2, 3 and 4 remain
  // pending.
  Store(VideoData(5, 32758, std::nullopt, 5));
  EXPECT_EQ(decoding.data[4], 1) << "the frame being decoded keeps its bytes";
  EXPECT_NE(core::DiagnosticLogText().find("would overwrite"), std::string::npos);
  EXPECT_EQ(ring_.pendingCount.load(), 3);
  // Once the decoder has moved on, the start of the buffer is free again.
  EXPECT_EQ(video::TakeNextFrame(ring_).data[4], 2);
  Store(VideoData(6, 32758, std::nullopt, 6));
  // Frames 1 to 4 took slots 0 to 3. Frame 6 gets slot 4, so the refused fifth frame used up no
  // slot.
  EXPECT_EQ(ring_.slotOffset[4], 0u);
  for (int expectedFill : {3, 4, 6}) EXPECT_EQ(video::TakeNextFrame(ring_).data[4], expectedFill);
}

// A VideoData whose frame is an IDR slice (NAL type 5) or a P slice (type 1).
std::vector<uint8_t> Picture(uint16_t sequence, bool idr) {
  // The start code and the NAL header go in at byte 10, right after the message header. The low
  // five bits of the NAL header are the type: 0x65 gives 5 and 0x41 gives 1.
  std::vector<uint8_t> m = VideoData(sequence, 20, std::nullopt, 0x42);
  const uint8_t nal[] = {0, 0, 0, 1, static_cast<uint8_t>(idr ? 0x65 : 0x41)};
  std::copy(std::begin(nal), std::end(nal), m.begin() + 10);
  return m;
}

TEST_F(Ring, ABrokenChainAsksForAKeyframeEachIntervalUntilOneArrives) {
  // The tick source is a local object, so it has to be uninstalled at the end of the test, before
  // it goes out of scope.
  platform::ManualTick tick;
  platform::InstallTickSource(&tick);
  // Each breakIt leaves the sequence at the last number it used, and the loop then steps to the
  // next. The backlog case stores five frames and ends one past the last, hence its final
  // decrement; its four takes empty the ring again for the pictures that follow.
  struct Case {
    const char* name;
    std::function<void(uint16_t&)> breakIt;
  } cases[] = {
      {"sequence gap", [this](uint16_t& s) { StoreAndTake(Picture(s += 2, false)); }},
      {"backlog", [this](uint16_t& s) { for (int i = 0; i < 5; ++i) Store(Picture(s++, false)); for (int i = 0; i < 4; ++i) video::TakeNextFrame(ring_); --s; }},
      {"wrong length", [this](uint16_t& s) { auto m = Picture(s, false); m.resize(12); Store(m); }},
  };
  uint16_t sequence = ring_.expectedSeq;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tick.Advance(5000);
    g_reports.clear();
    c.breakIt(sequence);
    ++sequence;
    EXPECT_EQ(g_reports.size(), 1u) << "one report at once";
    StoreAndTake(Picture(sequence++, false));
    // One millisecond short of the interval and then exactly on it, which pins the boundary: the
    // ask is repeated as soon as the full interval has passed.
    tick.Advance(video::kKeyframeAskIntervalMs.value - 1);
    StoreAndTake(Picture(sequence++, false));
    EXPECT_EQ(g_reports.size(), 1u) << "not again within the interval";
    tick.Advance(1);
    StoreAndTake(Picture(sequence++, false));
    EXPECT_EQ(g_reports.size(), 2u) << "again once the interval is over";
    StoreAndTake(Picture(sequence++, true));
    tick.Advance(3000);
    StoreAndTake(Picture(sequence++, false));
    EXPECT_EQ(g_reports.size(), 2u) << "an IDR picture ends the asking";
    EXPECT_FALSE(ring_.keyframeWanted.load());
  }
  // This call is given no report callback, so it can only mark the chain as broken; the report
  // goes out when the next picture is stored.
  video::NoteDecodingError(ring_);
  g_reports.clear();
  tick.Advance(5000);
  StoreAndTake(Picture(sequence++, false));
  EXPECT_EQ(g_reports.size(), 1u) << "a decoding error asks with the next frame";
  platform::InstallTickSource(nullptr);
}

// A standard call's pictures, numbered by their arrival: stored whole as EncodedFrames; a number
// skipped (a picture that came broken) asks for an IDR picture as a VideoData gap does, and a
// picture too big for the ring, or one with no NAL unit, is dropped and asks too.
TEST_F(Ring, AStandardCallsPicturesAreStoredAndASkippedNumberAsksForAnIdr) {
  // Same layout as a VideoData from byte 6 on: a four-byte length, high byte first, then the NAL
  // bytes. The start code and type overwrite the first five of those, so nalBytes must be at least
  // 5.
  auto frame = [](size_t nalBytes, uint8_t nalType) {
    std::vector<uint8_t> f(4 + nalBytes, 0x42);
    f[0] = static_cast<uint8_t>(nalBytes >> 24);
    f[1] = static_cast<uint8_t>(nalBytes >> 16);
    f[2] = static_cast<uint8_t>(nalBytes >> 8);
    f[3] = static_cast<uint8_t>(nalBytes);
    const uint8_t start[] = {0, 0, 0, 1, nalType};
    std::copy(std::begin(start), std::end(start), f.begin() + 4);
    return f;
  };
  ring_.expectedSeq = 1;
  const std::vector<uint8_t> idr = frame(900, 0x65);
  video::StoreEncodedFrame(ring_, 1, idr, Record);
  const video::StoredFrame taken = video::TakeNextFrame(ring_);
  ASSERT_EQ(taken.size, idr.size());
  EXPECT_TRUE(std::equal(idr.begin(), idr.end(), taken.data));
  EXPECT_TRUE(g_reports.empty());

  video::StoreEncodedFrame(ring_, 3, frame(300, 0x41), Record);
  ASSERT_EQ(g_reports.size(), 1u) << "picture 2 came broken";
  EXPECT_EQ(g_reports[0], std::make_pair(uint16_t{3}, uint16_t{2}));
  EXPECT_TRUE(ring_.keyframeWanted.load());
  // Empties the ring, so a frame refused below is refused for its content and not for a full
  // backlog.
  video::TakeNextFrame(ring_);

  // The first frame has kMaxStoredFrameBytes of NAL data and is four bytes over that figure with
  // its length prefix. The second is a length prefix of zero and nothing else.
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
  } dropped[] = {
      {"too big for the ring", frame(video::kMaxStoredFrameBytes, 0x65)},
      {"no NAL unit", std::vector<uint8_t>(4, 0)},
  };
  // The dropped frames are given numbers 4 and 5 and the IDR picture gets 6.
  uint16_t number = 4;
  for (const auto& d : dropped) {
    const uint8_t pending = ring_.pendingCount.load();
    video::StoreEncodedFrame(ring_, number++, d.frame, Record);
    EXPECT_EQ(ring_.pendingCount.load(), pending) << d.what;
  }
  video::StoreEncodedFrame(ring_, number, frame(500, 0x65), Record);
  EXPECT_FALSE(ring_.keyframeWanted.load()) << "an IDR picture mends the chain";
}

TEST_F(Ring, FuzzedStreamStaysInBounds) {
  // The fixed seed makes a failure repeatable with the same build.
  std::mt19937 random(2026);
  for (int i = 0; i < 20000; ++i) {
    // About a third of the frames can be nearly as large as the limit and the rest stay under 600
    // bytes, so the stream mixes frames that soon reach the buffer's end with many small ones.
    const auto p = static_cast<uint32_t>(random() % 3 == 0 ? random() % 32760 : random() % 600);
    std::vector<uint8_t> m = VideoData(static_cast<uint16_t>(random()), p, random() % 4 == 0 ? static_cast<uint32_t>(random()) : p);
    if (random() % 5 == 0) m.resize(random() % (m.size() + 1));  // cut datagrams
    // The size test comes after the cut, which may have left no byte 2 to overwrite.
    if (random() % 7 == 0 && m.size() > 3) m[2] = static_cast<uint8_t>(random());  // lying length fields
    Store(m);
    // Taking only about half the time lets the backlog fill and drain, so stores meet both a full
    // ring and an empty one.
    if (random() % 2 == 0) {
      const StoredFrame f = video::TakeNextFrame(ring_);
      if (f.data != nullptr) {
        ASSERT_GE(f.data, buffer_.data());
        ASSERT_LE(f.data + f.size, buffer_.data() + buffer_.size());
      }
    }
    // Empties the recorded notices now and then, so they do not pile up over 20000 rounds.
    if (i % 1000 == 0) standins::TakeRecordedNotices();
  }
}

}  // namespace
