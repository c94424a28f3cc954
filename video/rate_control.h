// The sender's rate control between two Orvane phones: what the peer's receiver reports sets the
// bit rate, and the bit rate picks the picture size and rate from a ladder that keeps the frame
// rate before the resolution, as signers need (fingerspelling is lost first when frames drop).
//
//   camera --> encoder (size, pictures a second, kbit/s) --VideoData--> path --> peer's receive ring
//     ^                                                                              |
//     |  ChooseLevel                                           loss, bytes, pictures decoded,
//     +-- level <-- target kbit/s <-- OnReceiverReport (about 4 a second) <----------+ last arrival
//                                 <-- OnTick: no report for a second counts as a collapse
//                                     (before the first report, for kFirstReportWaitMs)
//
// The rule, at each report: loss is counted over the last kLossWindow reports (two seconds, about
// fifty pictures, so that the scattered loss of a poor link, 5 % say, seldom looks like more); a
// cut for loss is made only while the last report still has some. The share lost over the window
// is judged only once the window holds kLossJudgedFrom datagrams: at a call's start two lost of
// the first report's five look like 40 %, and 5 % lost at random cut about one call in a hundred
// to QCIF in its first second. A path that is full from the start is still met by the sudden rule
// below.
//   - Heavy loss (kHeavyLoss or more over the window, or three quarters of one report's datagrams
//     of at least kSuddenLossMinimum: the path is full) sets the target to kHeavyBackOff of what arrived
//     (over the window, or in the last report when that was less: a path that just narrowed), and
//     makes what arrived the path's ceiling (the deeper cut lets a full path drain, so that the IDR
//     picture of a new size gets through soon): for kCeilingHoldMs the target stays
//     below kBelowCeiling of it, so that a path that polices its rate is not probed into loss (and
//     broken pictures) again and again. While the ceiling holds, loss that goes on (more than
//     kLossUp) with less arriving than the ceiling says the ceiling was too high (the report that
//     found the path full ran from before it narrowed): what arrived last becomes the ceiling, and
//     the target kHeavyBackOff of it, at most once every kDecreaseGapMs.
//   - More than kLossDown lost (scattered loss) takes half the loss off the target, when the sender
//     used at least half of it (a still picture that needs little is not slowed by others' loss).
//   - A queue on the path grown beyond kQueueDownMs sets the target to kBackOff of what arrived over
//     the window, at most once every kDecreaseGapMs.
//   - A clean path (loss under kLossUp, queue under kQueueUpMs, and the sender used at least half
//     its target, or the target holds it below the best level) raises the target by
//     kRaisePerReport, up to kMaxKbps. A still picture at the best level is not driven up by its
//     own small need; below it, a picture made small by an early cut needs little because it is
//     small, and only a higher target brings the better level back. A level is left downwards at once when the target falls below
// its floor, and entered upwards one step at a time, when the target is kStepUpMargin above the
// better level's floor and kStepUpGapMs have passed since the last change.
//
// Plain values: the owner (quality_link) keeps one RateControl under its lock.
#pragma once

#include <array>
#include <cstdint>

#include "core/units.h"
#include "protocol/wire_protocol.h"

namespace video {

struct VideoLevel {
  int width;
  int height;
  int rate;        // pictures a second
  core::Kbps floorKbps;  // the level is used while the target is at least this
};

inline constexpr std::array<VideoLevel, 4> kLadder = {{
    {352, 288, 25, core::Kbps{250}},
    {352, 288, 15, core::Kbps{160}},
    {176, 144, 25, core::Kbps{80}},
    {176, 144, 12, core::Kbps{0}},
}};

inline constexpr core::Kbps kStartKbps{300};
inline constexpr core::Kbps kMaxKbps{1000};
inline constexpr core::Kbps kMinKbps{30};
inline constexpr int kLossWindow = 8;
inline constexpr double kLossDown = 0.15;
inline constexpr double kHeavyLoss = 0.25;
inline constexpr uint16_t kSuddenLossMinimum = 6;
inline constexpr int kLossJudgedFrom = 40;
inline constexpr double kLossUp = 0.02;
inline constexpr core::Milliseconds kQueueDownMs{120};
inline constexpr core::Milliseconds kQueueUpMs{40};
inline constexpr double kBackOff = 0.85;
inline constexpr double kHeavyBackOff = 0.7;
inline constexpr double kRaisePerReport = 1.05;
inline constexpr double kStepUpMargin = 1.15;
inline constexpr core::Milliseconds kStepUpGapMs{3000};
inline constexpr core::Milliseconds kDecreaseGapMs{500};
inline constexpr core::Milliseconds kCeilingHoldMs{10000};
inline constexpr double kBelowCeiling = 0.95;
inline constexpr core::Milliseconds kSilenceMs{1000};
// Before the first report the peer may still be learning that this phone speaks the extension (an
// announcement or its answer lost on the way costs a second): silence counts only after this.
inline constexpr core::Milliseconds kFirstReportWaitMs{3000};
inline constexpr double kSilenceBackOff = 0.7;
// The shortest one-way delay seen in this window is the path's own; what is above it, queue.
inline constexpr core::Milliseconds kBaseDelayWindowMs{10000};

// Why the target last fell, for the diagnostic log.
enum class Cut : uint8_t { None, HeavyLoss, ScatteredLoss, Queue, Silence };
const char* CutName(Cut cut);

struct RateControl {
  core::Kbps targetKbps = kStartKbps;
  Cut lastCut = Cut::None;
  int level = 0;     // index into kLadder
  int topLevel = 0;  // the best level both ends allow
  uint32_t lastChangeTick = 0;
  uint32_t lastReportTick = 0;    // or the start, before the first report
  bool reported = false;          // a report has come
  uint32_t lastDecreaseTick = 0;
  core::Kbps ceilingKbps;           // what arrived at the last loss; 0 when none is held
  uint32_t ceilingTick = 0;
  // Send times of the last VideoData, by sequence number modulo the size.
  struct Sent {
    uint16_t sequence = 0;
    uint32_t tick = 0;
    bool valid = false;
  };
  std::array<Sent, 256> sent{};
  // One-way delay (receiver's clock minus ours, so with an unknown offset) and its minimum.
  bool haveBase = false;
  int32_t baseDelay = 0;
  int32_t previousWindowMin = 0;
  uint32_t windowStartTick = 0;
  core::Milliseconds queueMs;
  // The last reports' VideoData expected, lost and arrived, oldest first overwritten.
  std::array<uint16_t, kLossWindow> windowExpected{};
  std::array<uint16_t, kLossWindow> windowLost{};
  std::array<uint32_t, kLossWindow> windowBytes{};
  std::array<uint16_t, kLossWindow> windowMs{};
  int windowNext = 0;
  // The last report's figures (loss over the window), for the diagnostic log.
  double lastLoss = 0;
  core::Kbps lastArrivedKbps;
  double lastPicturesPerSecond = 0;
};

// The best level for a camera picture of cameraWidth x cameraHeight and a peer that shows at most
// peerWidth x peerHeight at peerRate pictures a second; the ladder's last level when none fits.
int TopLevelFor(int cameraWidth, int cameraHeight, int peerWidth, int peerHeight, int peerRate);

// A new call with a capable peer: the start rate at the best level allowed.
RateControl StartRateControl(int topLevel, uint32_t now);

void NoteSent(RateControl& rc, uint16_t sequence, uint32_t now);
void OnReceiverReport(RateControl& rc, const protocol::ReceiverReportFields& report, uint32_t now);
// Called often (each picture): a second without a report backs off.
void OnTick(RateControl& rc, uint32_t now);

// The level the target calls for, given the current one (the step-up rule).
int ChooseLevel(const RateControl& rc, uint32_t now);

// A standard call's rate, from the peer's RTCP receiver reports (RFC 3550), which come every few
// seconds and say only the share of packets lost since the last: more than kStandardLossDown lost
// takes the target down to kHeavyBackOff of itself, less than kLossUp lets it rise by
// kStandardRaise, up to the ceiling (the rate the call started with, or less where the peer asks
// for less with TMMBR or REMB); the picture follows the ladder's floors, never below its last
// level (QCIF at 12 a second).
inline constexpr double kStandardLossDown = 0.1;
inline constexpr double kStandardRaise = 1.1;
struct StandardRate {
  core::Kbps target;
  core::Kbps ceiling;
};
StandardRate OnStandardReport(StandardRate rate, uint8_t fractionLost);
// The best level whose floor the target reaches.
int LevelFor(core::Kbps target);

}  // namespace video
