// The rate control against a model of a path: the sender sends what its target allows (or what
// its picture needs, when that is less), the path passes up to its capacity and drops the rest,
// with scattered loss on top; the receiver reports four times a second.
#include "video/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

using video::kLadder;
using video::RateControl;

constexpr int kCif25 = 0, kCif15 = 1, kQcif25 = 2, kQcif12 = 3;

struct Path {
  double capacityKbps = 2000;
  double scatteredLoss = 0;  // share of the datagrams lost whatever the rate
  double needKbps = 5000;    // what the picture costs at most (a still picture needs little)
  int queueMs = 0;           // what waits on the way, added to the one-way delay
};

class Sender {
 public:
  explicit Sender(uint32_t start, uint32_t seed = 20261216)
      : now_(start), random_(seed), rc_(video::StartRateControl(kCif25, start)) {}

  // Runs the model for the duration: a VideoData each picture, a report every 250 ms.
  void Run(const Path& path, uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += kStepMs) {
      now_ += kStepMs;
      video::OnTick(rc_, now_);
      video::NoteSent(rc_, sequence_, now_);
      if ((now_ - lastReport_) >= 250) Report(path);
      ++sequence_;
      levelsSeen_.push_back(rc_.level);
    }
  }
  // A stretch of silence: nothing reported.
  void Silence(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += kStepMs) {
      now_ += kStepMs;
      video::OnTick(rc_, now_);
    }
    lastReport_ = now_;
  }

  const RateControl& Control() const { return rc_; }
  int Level() const { return rc_.level; }
  uint32_t Now() const { return now_; }
  // core::Milliseconds from the start of the last Run until the level was first at or past (worse than or
  // equal to, when worse is set) the level; -1 when never.
  int FirstAt(int level, bool worse, uint32_t runStartedAt) const {
    for (size_t i = 0; i < levelsSeen_.size(); ++i) {
      const bool hit = worse ? levelsSeen_[i] >= level : levelsSeen_[i] <= level;
      if (hit) return static_cast<int>(i * kStepMs) - static_cast<int>(runStartedAt);
    }
    return -1;
  }
  void ForgetLevels() { levelsSeen_.clear(); }
  std::string Trace() const {
    std::string t;
    for (size_t i = 1; i < levelsSeen_.size(); ++i) {
      if (levelsSeen_[i] != levelsSeen_[i - 1]) t += " " + std::to_string(i * 10) + ":" + std::to_string(levelsSeen_[i]);
    }
    return t;
  }
  int WorstLevel() const { return levelsSeen_.empty() ? -1 : *std::max_element(levelsSeen_.begin(), levelsSeen_.end()); }
  int LevelChanges() const {
    int changes = 0;
    for (size_t i = 1; i < levelsSeen_.size(); ++i) changes += levelsSeen_[i] != levelsSeen_[i - 1] ? 1 : 0;
    return changes;
  }

 private:
  static constexpr uint32_t kStepMs = 10;

  void Report(const Path& path) {
    const uint32_t interval = now_ - lastReport_;
    const double sent = std::min(rc_.targetKbps.value, path.needKbps);
    const double passed = std::min(sent, path.capacityKbps);
    const int rate = kLadder[static_cast<size_t>(rc_.level)].rate;
    const auto expected = static_cast<uint16_t>(std::max(1, rate * static_cast<int>(interval) / 1000));
    // What the path cannot carry is lost as whole datagrams (a running sum keeps the share exact);
    // each datagram that remains is lost at random with the scattered share.
    lossDebt_ += (1 - passed / sent) * expected;
    auto lost = static_cast<uint16_t>(std::min<double>(expected, std::floor(lossDebt_)));
    lossDebt_ -= lost;
    std::bernoulli_distribution scattered(path.scatteredLoss);
    for (int i = lost; i < expected; ++i) lost = static_cast<uint16_t>(lost + (scattered(random_) ? 1 : 0));
    protocol::ReceiverReportFields r;
    r.expected = expected;
    r.lost = lost;
    r.bytes = static_cast<uint32_t>(sent * (1 - path.scatteredLoss) * std::min(1.0, passed / sent) * interval / 8);
    r.pictures = static_cast<uint16_t>(expected - lost);
    r.lastSequence = sequence_;
    r.lastArrivalTick = now_ + 12345 + static_cast<uint32_t>(path.queueMs);  // another clock
    r.intervalMs = static_cast<uint16_t>(interval);
    video::OnReceiverReport(rc_, r, now_);
    lastReport_ = now_;
  }

  uint32_t now_;
  uint32_t lastReport_ = now_;
  uint16_t sequence_ = 1;
  double lossDebt_ = 0;
  std::mt19937 random_;
  RateControl rc_;
  std::vector<int> levelsSeen_;
};

TEST(RateControl, TheLadderStartsAtTheBestLevelBothEndsAllow) {
  struct Case {
    const char* name;
    int cameraWidth, cameraHeight, peerWidth, peerHeight, peerRate, level;
  } cases[] = {
      {"VGA camera, CIF peer", 640, 480, 352, 288, 25, kCif25},
      {"CIF camera", 352, 288, 352, 288, 25, kCif25},
      {"QVGA camera: no CIF", 320, 240, 352, 288, 25, kQcif25},
      {"peer shows QCIF only", 640, 480, 176, 144, 25, kQcif25},
      {"peer shows 15 a second", 640, 480, 352, 288, 15, kCif15},
      {"peer shows 12 a second", 640, 480, 352, 288, 12, kQcif12},
      {"peer says nothing usable", 640, 480, 0, 0, 0, kQcif12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video::TopLevelFor(c.cameraWidth, c.cameraHeight, c.peerWidth, c.peerHeight, c.peerRate), c.level) << c.name;
  }
  const RateControl rc = video::StartRateControl(kCif25, 1000);
  EXPECT_EQ(rc.level, kCif25);
  EXPECT_EQ(rc.targetKbps, video::kStartKbps);
}

// Spans are taken between two moments of a tick that wraps: a call during which the tick wraps,
// whenever that happens, goes through the same levels and ends at the same rate as any other.
TEST(RateControl, TheTickWrappingChangesNothing) {
  const auto run = [](Sender& s) {
    s.Run(Path{}, 6000);
    s.Run(Path{150}, 6000);
    s.Run(Path{}, 16000);
  };
  Sender early(5000);
  run(early);
  EXPECT_FALSE(early.Trace().empty()) << "the path's changes moved the level";
  for (uint32_t wrapsAfter : {1000u, 7000u, 13000u, 19000u, 23000u, 26000u}) {
    SCOPED_TRACE(wrapsAfter);
    Sender wrapping(0u - wrapsAfter);
    run(wrapping);
    EXPECT_EQ(wrapping.Trace(), early.Trace());
    EXPECT_EQ(wrapping.Control().targetKbps, early.Control().targetKbps);
  }
}

TEST(RateControl, ANarrowedPathIsFollowedDownWithinTwoSecondsHeldWithoutProbingAndLeftAgain) {
  Sender s(5000);
  s.Run(Path{}, 10000);
  EXPECT_EQ(s.Level(), kCif25);
  EXPECT_EQ(s.Control().targetKbps, video::kMaxKbps) << "a clean path lets the rate rise to the cap";

  s.ForgetLevels();
  s.Run(Path{150}, 9000);
  const int down = s.FirstAt(kQcif25, true, 0);
  EXPECT_GE(down, 0);
  EXPECT_LE(down, 2000) << "below CIF within two seconds";
  EXPECT_EQ(s.Level(), kQcif25) << "the frame rate is kept before the size";
  EXPECT_LT(s.Control().targetKbps.value, 150);
  EXPECT_EQ(s.Control().lastCut, video::Cut::HeavyLoss) << "the reason the log names";
  EXPECT_EQ(s.LevelChanges(), 1) << "no step up into the loss again while the ceiling holds" << s.Trace();

  s.ForgetLevels();
  s.Run(Path{}, 20000);
  const int back = s.FirstAt(kCif25, false, 0);
  EXPECT_GE(back, 0);
  EXPECT_LE(back, 15000) << "back to CIF at 25 within 15 seconds";
  EXPECT_EQ(s.LevelChanges(), 2) << "one step at a time: QCIF 25, CIF 15, CIF 25";
}

// The report that finds the path full may have begun before it narrowed: more arrived in it than
// the path now carries, and the cut from it leaves the target above the path. The loss that goes on
// brings the target below what arrives since.
TEST(RateControl, ACutFromAReportThatBeganBeforeThePathNarrowedIsMendedByTheNext) {
  uint32_t now = 1000;
  RateControl rc = video::StartRateControl(kCif25, now);
  uint16_t sequence = 0;
  const auto report = [&](uint16_t expected, uint16_t lost, double arrivedKbps) {
    now += 250;
    for (int i = 0; i < expected; ++i) video::NoteSent(rc, ++sequence, now - 10);
    protocol::ReceiverReportFields r;
    r.expected = expected;
    r.lost = lost;
    r.bytes = static_cast<uint32_t>(arrivedKbps * 250 / 8);
    r.pictures = static_cast<uint16_t>(expected - lost);
    r.lastSequence = sequence;
    r.lastArrivalTick = now;
    r.intervalMs = 250;
    video::OnReceiverReport(rc, r, now);
  };
  for (int i = 0; i < 40; ++i) report(20, 0, 700);  // a clean path at 700 kbit/s
  ASSERT_EQ(rc.level, kCif25);
  report(20, 16, 231);  // the path narrowed to 150 within this report: most of it lost
  EXPECT_EQ(rc.lastCut, video::Cut::HeavyLoss);
  EXPECT_GT(rc.targetKbps.value, 150) << "the cut from that report alone leaves the target above the path";
  for (int i = 0; i < 4; ++i) report(10, 1, 140);  // a tenth lost at the path's 140
  EXPECT_LT(rc.targetKbps.value, 140);
  EXPECT_EQ(rc.level, kQcif25) << "below CIF, at the frame rate signers need";
}

TEST(RateControl, ScatteredLossDoesNotTakeThePictureBelowCifAt15) {
  struct Case {
    const char* name;
    Path path;
    int worstLevel;
  } cases[] = {
      {"5 % lost, a picture that fills the rate", Path{2000, 0.05}, kCif15},
      {"5 % lost, a still picture that needs 100 kbit/s", Path{2000, 0.05, 100}, kCif25},
      {"2 % lost, a picture that fills the rate", Path{2000, 0.02}, kCif25},
  };
  for (const Case& c : cases) {
    Sender s(1000);
    s.Run(c.path, 600000);  // ten minutes: a rule that random loss can trip now and then will trip
    EXPECT_LE(s.WorstLevel(), c.worstLevel) << c.name;
  }
}

// A call's first reports hold a few datagrams each: over a link that loses 5 % at random, two lost
// of the first report's six must not look like a full path. Two thousand calls' first three seconds.
TEST(RateControl, ScatteredLossAtACallsStartDoesNotStepItDown) {
  int steppedDown = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    Sender s(1000, seed);
    s.Run(Path{2000, 0.05}, 3000);
    if (s.WorstLevel() > kCif15) ++steppedDown;
  }
  EXPECT_EQ(steppedDown, 0) << "calls that stepped down below CIF at 15";
}

// A call whose first reports were late (or lost) starts below CIF; a still picture there costs
// less than half the cut target, and the clean path must still bring the better levels back.
TEST(RateControl, AnEarlyCutIsLeftAgainWhenThePictureNeedsLittle) {
  Sender s(1000);
  s.Silence(video::kFirstReportWaitMs.value + 3000);
  ASSERT_GE(s.Level(), kQcif25) << "the silence cut the target below CIF";
  const Path still{2000, 0, 45};
  ASSERT_LT(still.needKbps, s.Control().targetKbps.value / 2);
  s.ForgetLevels();
  s.Run(still, 20000);
  const int back = s.FirstAt(kCif25, false, 0);
  EXPECT_GE(back, 0) << s.Trace();
  EXPECT_LE(back, 15000) << "back to CIF at 25 within 15 seconds";
  EXPECT_LT(s.Control().targetKbps.value, 2 * video::kLadder[kCif25].floorKbps.value)
      << "at the best level, a still picture does not drive the target up";
}

TEST(RateControl, AQueueOrSilenceBacksOff) {
  Sender queued(1000);
  queued.Run(Path{}, 3000);
  const double before = queued.Control().targetKbps.value;
  queued.Run(Path{2000, 0, 5000, 300}, 1000);
  EXPECT_LT(queued.Control().targetKbps.value, before) << "a queue of 300 ms";
  EXPECT_GT(queued.Control().queueMs, video::kQueueDownMs);
  EXPECT_EQ(queued.Control().lastCut, video::Cut::Queue);

  Sender silent(1000);
  silent.Run(Path{}, 1000);
  const double talking = silent.Control().targetKbps.value;
  silent.Silence(3500);
  EXPECT_NEAR(silent.Control().targetKbps.value, talking * std::pow(video::kSilenceBackOff, 3), 1.0)
      << "a second without a report costs 30 %, each second";
  EXPECT_GT(silent.Level(), kCif25);
  EXPECT_EQ(silent.Control().lastCut, video::Cut::Silence);

  // Before the first report, the peer may not know yet that this phone speaks the extension (its
  // answer to the announcement lost): the start rate holds a while, then silence costs as before.
  Sender starting(1000);
  starting.Silence(video::kFirstReportWaitMs.value - 20);
  EXPECT_EQ(starting.Control().targetKbps, video::kStartKbps);
  EXPECT_EQ(starting.Level(), kCif25);
  starting.Silence(30);
  EXPECT_LT(starting.Control().targetKbps, video::kStartKbps);
}

}  // namespace

namespace {

// Reports are the peer's word: any field value, a forged arrival time among them, leaves the
// control's figures within their ranges (the sanitizer build checks the arithmetic itself).
TEST(RateControl, ReportsWithAnyFieldValuesKeepTheControlInRange) {
  RateControl rc = video::StartRateControl(kCif25, 1000);
  std::mt19937 random(99);
  const uint32_t extremes[] = {0, 1, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  for (int i = 0; i < 20'000; ++i) {
    const uint32_t now = 1000 + static_cast<uint32_t>(i) * 10;
    const auto sequence = static_cast<uint16_t>(i);
    video::NoteSent(rc, sequence, now);
    protocol::ReceiverReportFields r;
    r.expected = static_cast<uint16_t>(random());
    r.lost = static_cast<uint16_t>(random());
    r.bytes = random() % 2 == 0 ? 0xffffffffu : static_cast<uint32_t>(random());
    r.pictures = static_cast<uint16_t>(random());
    r.lastSequence = sequence;
    r.lastArrivalTick = random() % 2 == 0 ? extremes[random() % 5] : static_cast<uint32_t>(random());
    r.intervalMs = static_cast<uint16_t>(random());
    video::OnReceiverReport(rc, r, now);
    ASSERT_LE(rc.queueMs.value, static_cast<uint32_t>(std::numeric_limits<int>::max())) << i;
    ASSERT_GE(rc.targetKbps, video::kMinKbps) << i;
    ASSERT_LE(rc.targetKbps, video::kMaxKbps) << i;
    ASSERT_TRUE(rc.level >= 0 && rc.level < static_cast<int>(kLadder.size())) << i;
  }
}

}  // namespace

// A standard call's RTCP reports: loss steps the picture down the ladder, to QCIF 12 and no lower,
// and a clean path brings it back up to where the call began, never above.
TEST(StandardRate, LossStepsThePictureDownAndACleanPathBringsItBackToTheStart) {
  const core::Kbps start{384};
  video::StandardRate rate{start, start};
  std::vector<int> levels;
  for (int report = 0; report < 12; ++report) {
    rate = video::OnStandardReport(rate, 64);  // a quarter lost
    levels.push_back(video::LevelFor(rate.target));
  }
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end())) << "each report with loss keeps or lowers the level";
  EXPECT_EQ(levels.back(), static_cast<int>(video::kLadder.size()) - 1);
  EXPECT_GE(rate.target, video::kMinKbps);
  const core::Kbps low = rate.target;
  EXPECT_EQ(video::OnStandardReport(rate, 10).target, low) << "some loss, below the cut, holds the rate";
  for (int report = 0; report < 40; ++report) rate = video::OnStandardReport(rate, 0);
  EXPECT_EQ(rate.target, start);
  EXPECT_EQ(video::LevelFor(rate.target), 0);
}
