// The quality link: who hears of Orvane's own messages, and what the encoder is told to send.
#include "video/quality_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using protocol::MessageView;
using protocol::OutgoingMessage;

// Shared by the link under test and the assertions. Record, handed to each QualityLink as its way
// out, copies every message here, and the tests read the list back by index or through KindsSent.
// The vector is static and outlives a fixture, so SetUp empties it before each test.
std::vector<OutgoingMessage>& Sent() {
  static std::vector<OutgoingMessage> sent;
  return sent;
}

bool Record(const OutgoingMessage& m) {
  Sent().push_back(m);
  return true;
}

std::vector<uint8_t> KindsSent() {
  std::vector<uint8_t> kinds;
  for (const OutgoingMessage& m : Sent()) kinds.push_back(protocol::QualityKind(m.View()));
  return kinds;
}

class QualityLink : public ::testing::Test {
 protected:
  void SetUp() override { Sent().clear(); }
  // The peer's VideoData, one every 40 ms from the tick on.
  void VideoDataArrive(uint16_t first, int count, uint32_t* tick) {
    // The tick moves through the pointer, so the caller ends up 40 ms past the last arrival: 150
    // pictures from tick 1000 leave it at 7000. The sequence number is cut to 16 bits and would
    // wrap after 65535.
    for (int i = 0; i < count; ++i, *tick += 40) link_->NoteVideoDataArrived(static_cast<uint16_t>(first + i), 1000, *tick);
  }
  void PeerSays(bool heardYours, uint32_t tick) {
    const OutgoingMessage peer = protocol::BuildCapabilities({352, 288, 25, heardYours});
    link_->OnMessage(peer.View(), tick);
  }
  // A call's link; a new call's is made afresh.
  std::unique_ptr<video::QualityLink> link_ = std::make_unique<video::QualityLink>(true, Record);
};

TEST_F(QualityLink, APeerThatNeverAnswersHearsThreeAnnouncementsAndGetsTheSpecifiedPicture) {
  uint32_t tick = 1000;
  VideoDataArrive(1, 150, &tick);  // six seconds of the peer's pictures
  EXPECT_EQ(KindsSent(), (std::vector<uint8_t>{1, 1, 1})) << "three Capabilities a second apart, then nothing";
  EXPECT_FALSE(protocol::ParseCapabilities(Sent()[0].View()).heardYours);
  // The camera is large enough for 352 by 288, so the small picture here comes from the peer's
  // silence alone.
  const video::EncoderTarget target = link_->Target(640, 480, tick);
  EXPECT_FALSE(target.extended);
  EXPECT_EQ(target.width, 176);
  EXPECT_EQ(target.height, 144);
}

TEST_F(QualityLink, TwoOrvanePhonesHearEachOtherAndTheReceiverReports) {
  uint32_t tick = 1000;
  VideoDataArrive(1, 1, &tick);
  PeerSays(false, tick);  // the peer's own announcement crossed ours
  ASSERT_EQ(KindsSent(), (std::vector<uint8_t>{1, 1}));
  EXPECT_TRUE(protocol::ParseCapabilities(Sent()[1].View()).heardYours) << "answered at once, saying ours was heard";
  // The answer went out at tick 1040 and this comes 100 ms later, too soon for another one.
  PeerSays(false, tick + 100);
  EXPECT_EQ(Sent().size(), 2u) << "answers are half a second apart at most";
  PeerSays(true, tick + 200);
  EXPECT_EQ(Sent().size(), 2u) << "a peer that has heard us needs no answer";

  Sent().clear();
  // Pictures 2..20 arrive with 5 and 9 missing: a report every 250 ms at the latest arrival.
  for (uint16_t sequence = 2; sequence <= 20; ++sequence, tick += 40) {
    if (sequence != 5 && sequence != 9) link_->NoteVideoDataArrived(sequence, 1000, tick);
    link_->NotePeerPictureDecoded(352, 288);
  }
  ASSERT_FALSE(Sent().empty());
  EXPECT_EQ(KindsSent(), std::vector<uint8_t>(Sent().size(), 2)) << "only reports now";
  int expected = 0, lost = 0;
  for (const OutgoingMessage& m : Sent()) {
    const protocol::ReceiverReportFields r = protocol::ParseReceiverReport(m.View());
    expected += r.expected;
    lost += r.lost;
    EXPECT_GE(r.intervalMs, video::kReportIntervalMs.value);
  }
  EXPECT_EQ(lost, 2) << "5 and 9";
  // Sequence numbers 2 to 20 make 19, but pictures that arrive after the last report are in none
  // of them, so the sum has only a lower bound.
  EXPECT_GE(expected, 14);

  const video::EncoderTarget target = link_->Target(640, 480, tick);
  EXPECT_TRUE(target.extended);
  EXPECT_EQ(target.width, 352);
  EXPECT_EQ(target.height, 288);
  EXPECT_EQ(target.rate, 25);
  // A 320 by 240 camera asked about first would get 176 by 144, as the next test shows; 352 here
  // proves that the first Target call fixed the level.
  EXPECT_EQ(link_->Target(320, 240, tick).width, 352) << "the level chosen at the start stays the call's";

  link_ = std::make_unique<video::QualityLink>(true, Record);
  EXPECT_FALSE(link_->Target(640, 480, tick).extended) << "the next call starts from nothing";
}

TEST_F(QualityLink, ACameraTooSmallForCifSendsQcifAt25) {
  uint32_t tick = 1000;
  PeerSays(false, tick);
  // The peer offered 352 by 288, so the camera's 320 by 240 is what limits the size.
  const video::EncoderTarget target = link_->Target(320, 240, tick);
  EXPECT_TRUE(target.extended);
  EXPECT_EQ(target.width, 176);
  EXPECT_EQ(target.rate, 25);
}

TEST_F(QualityLink, SwitchedOffItSendsNothingAndHearsNothing) {
  link_ = std::make_unique<video::QualityLink>(false, Record);
  uint32_t tick = 1000;
  // The peer's announcement is fed in as well, so that Target at the end shows it had no effect on
  // a link that is off.
  PeerSays(false, tick);
  VideoDataArrive(1, 100, &tick);
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(link_->Target(640, 480, tick).extended);
}

}  // namespace
