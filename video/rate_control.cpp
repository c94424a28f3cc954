#include "video/rate_control.h"

#include <algorithm>
#include <limits>

namespace video {
namespace {

void SetLevel(RateControl& rc, uint32_t now) {
  const int chosen = ChooseLevel(rc, now);
  if (chosen != rc.level) {
    rc.level = chosen;
    rc.lastChangeTick = now;
  }
}

void Decrease(RateControl& rc, core::Kbps toKbps, Cut cut, uint32_t now) {
  rc.targetKbps = std::clamp(std::min(rc.targetKbps, toKbps), kMinKbps, kMaxKbps);
  rc.lastDecreaseTick = now;
  rc.lastCut = cut;
}

// The queue on the path from the last arrival the report names: its one-way delay above the
// smallest seen in the last window (two half windows, so the minimum never jumps).
void UpdateQueue(RateControl& rc, const protocol::ReceiverReportFields& report, uint32_t now) {
  const RateControl::Sent& sent = rc.sent[report.lastSequence % rc.sent.size()];
  if (!sent.valid || sent.sequence != report.lastSequence) return;
  const auto delay = static_cast<int32_t>(report.lastArrivalTick - sent.tick);
  if (!rc.haveBase) {
    rc.haveBase = true;
    rc.baseDelay = rc.previousWindowMin = delay;
    rc.windowStartTick = now;
  }
  if (core::SinceTick(rc.windowStartTick, now) >= kBaseDelayWindowMs / 2) {
    rc.previousWindowMin = rc.baseDelay;
    rc.baseDelay = delay;
    rc.windowStartTick = now;
  }
  rc.baseDelay = std::min(rc.baseDelay, delay);
  // The arrival time is the peer's word: whatever it says, the difference is taken in 64 bits and
  // held to what an int carries.
  const int64_t queue = int64_t{delay} - std::min(rc.baseDelay, rc.previousWindowMin);
  rc.queueMs = core::Milliseconds{static_cast<uint32_t>(std::clamp<int64_t>(queue, 0, std::numeric_limits<int>::max()))};
}

}  // namespace

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::None: return "none";
    case Cut::HeavyLoss: return "heavy loss";
    case Cut::ScatteredLoss: return "scattered loss";
    case Cut::Queue: return "a queue on the path";
    case Cut::Silence: return "no report";
  }
  return "unknown";
}

int TopLevelFor(int cameraWidth, int cameraHeight, int peerWidth, int peerHeight, int peerRate) {
  for (int i = 0; i < static_cast<int>(kLadder.size()); ++i) {
    const VideoLevel& l = kLadder[static_cast<size_t>(i)];
    if (l.width <= cameraWidth && l.height <= cameraHeight && l.width <= peerWidth && l.height <= peerHeight &&
        l.rate <= peerRate) {
      return i;
    }
  }
  return static_cast<int>(kLadder.size()) - 1;
}

RateControl StartRateControl(int topLevel, uint32_t now) {
  RateControl rc;
  rc.topLevel = std::clamp(topLevel, 0, static_cast<int>(kLadder.size()) - 1);
  rc.level = rc.topLevel;
  rc.lastChangeTick = rc.lastReportTick = now;
  rc.lastDecreaseTick = now - kDecreaseGapMs.value;
  rc.level = ChooseLevel(rc, now);
  return rc;
}

void NoteSent(RateControl& rc, uint16_t sequence, uint32_t now) {
  rc.sent[sequence % rc.sent.size()] = {sequence, now, true};
}

void OnReceiverReport(RateControl& rc, const protocol::ReceiverReportFields& report, uint32_t now) {
  rc.lastReportTick = now;
  rc.reported = true;
  UpdateQueue(rc, report, now);
  const auto slot = static_cast<size_t>(rc.windowNext);
  rc.windowExpected[slot] = report.expected;
  rc.windowLost[slot] = std::min(report.lost, report.expected);
  rc.windowBytes[slot] = report.bytes;
  rc.windowMs[slot] = report.intervalMs;
  rc.windowNext = (rc.windowNext + 1) % kLossWindow;
  int expected = 0, lost = 0;
  double bytes = 0, ms = 0;
  for (size_t i = 0; i < kLossWindow; ++i) {
    expected += rc.windowExpected[i];
    lost += rc.windowLost[i];
    bytes += rc.windowBytes[i];
    ms += rc.windowMs[i];
  }
  const double loss = expected > 0 ? static_cast<double>(lost) / expected : 0.0;
  const core::Kbps arrivedKbps = core::RateOf(bytes, ms);
  const core::Kbps lastArrivedKbps = core::RateOf(report.bytes, report.intervalMs);
  rc.lastLoss = loss;
  rc.lastArrivedKbps = arrivedKbps;
  rc.lastPicturesPerSecond = report.intervalMs > 0 ? report.pictures * 1000.0 / report.intervalMs : 0.0;
  if (rc.ceilingKbps > core::Kbps{} && core::SinceTick(rc.ceilingTick, now) >= kCeilingHoldMs) rc.ceilingKbps = core::Kbps{};
  // Loss counts while it goes on: a window that still remembers it asks for no further cut.
  const bool losing = report.lost > 0;
  // Three quarters of a report's datagrams lost at once is no scattered loss either: the path just
  // narrowed. (With 5 % lost at random, five of six go once in about half a million reports.)
  const bool suddenlyFull = report.expected >= kSuddenLossMinimum && 4 * report.lost >= 3 * report.expected;
  const bool judged = expected >= kLossJudgedFrom;
  if (((judged && loss >= kHeavyLoss) || suddenlyFull) && losing) {
    const core::Kbps delivered = std::min(arrivedKbps, lastArrivedKbps);
    Decrease(rc, kHeavyBackOff * delivered, Cut::HeavyLoss, now);
    rc.ceilingKbps = std::max(delivered, kMinKbps);
    rc.ceilingTick = now;
  } else if (rc.ceilingKbps > core::Kbps{} && losing && loss > kLossUp && lastArrivedKbps < rc.ceilingKbps) {
    // The path found full carries less than the cut took: the report that found it ran from before
    // the path narrowed. What arrives now is its ceiling.
    if (core::SinceTick(rc.lastDecreaseTick, now) >= kDecreaseGapMs) {
      rc.ceilingKbps = std::max(lastArrivedKbps, kMinKbps);
      rc.ceilingTick = now;
      Decrease(rc, kHeavyBackOff * rc.ceilingKbps, Cut::HeavyLoss, now);
    }
  } else if (judged && loss > kLossDown) {
    // Scattered loss while the sender uses little of its target is not of its making.
    if (losing && arrivedKbps >= rc.targetKbps / 2) Decrease(rc, rc.targetKbps * (1 - loss / 2), Cut::ScatteredLoss, now);
  } else if (rc.queueMs > kQueueDownMs) {
    if (core::SinceTick(rc.lastDecreaseTick, now) >= kDecreaseGapMs) Decrease(rc, kBackOff * std::min(arrivedKbps, rc.targetKbps), Cut::Queue, now);
  } else if (loss < kLossUp && rc.queueMs < kQueueUpMs && (arrivedKbps >= rc.targetKbps / 2 || rc.level > rc.topLevel)) {
    const core::Kbps limit = rc.ceilingKbps > core::Kbps{} ? std::max(rc.targetKbps, kBelowCeiling * rc.ceilingKbps) : kMaxKbps;
    rc.targetKbps = std::min({kMaxKbps, limit, rc.targetKbps * kRaisePerReport});
  }
  SetLevel(rc, now);
}

void OnTick(RateControl& rc, uint32_t now) {
  if (core::SinceTick(rc.lastReportTick, now) < (rc.reported ? kSilenceMs : kFirstReportWaitMs)) return;
  rc.lastReportTick = now;
  Decrease(rc, rc.targetKbps * kSilenceBackOff, Cut::Silence, now);
  SetLevel(rc, now);
}

int ChooseLevel(const RateControl& rc, uint32_t now) {
  int wanted = static_cast<int>(kLadder.size()) - 1;
  for (int i = rc.topLevel; i < static_cast<int>(kLadder.size()); ++i) {
    if (rc.targetKbps >= kLadder[static_cast<size_t>(i)].floorKbps) {
      wanted = i;
      break;
    }
  }
  if (wanted >= rc.level) return wanted;
  const int better = rc.level - 1;
  const bool roomy = rc.targetKbps >= kStepUpMargin * kLadder[static_cast<size_t>(better)].floorKbps;
  return roomy && core::SinceTick(rc.lastChangeTick, now) >= kStepUpGapMs ? better : rc.level;
}

StandardRate OnStandardReport(StandardRate rate, uint8_t fractionLost) {
  const double lost = fractionLost / 256.0;
  if (lost > kStandardLossDown) {
    rate.target = std::max(kMinKbps, kHeavyBackOff * rate.target);
  } else if (lost < kLossUp) {
    rate.target = std::min(rate.ceiling, kStandardRaise * rate.target);
  }
  return rate;
}

int LevelFor(core::Kbps target) {
  for (size_t level = 0; level < kLadder.size(); ++level) {
    if (target >= kLadder[level].floorKbps) return static_cast<int>(level);
  }
  return static_cast<int>(kLadder.size()) - 1;
}

}  // namespace video
