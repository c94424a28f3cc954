/*
 * Holds one call's quality state and turns datagram arrivals and peer messages into replies,
 * reports and the encoder's target. The peer's Capabilities open both directions:
 * NoteVideoDataArrived goes from announcing to reporting, and the next Target starts the rate
 * control that the peer's reports then steer. Messages are built under the lock but handed to Send
 * after it is released.
 */
#include "video/quality_link.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "video/rate_control.h"

namespace video {
namespace {

constexpr core::Milliseconds kReplyGapMs{500};
constexpr core::Milliseconds kStateLogIntervalMs{5000};

// An announcement passes false and an answer true. Only false calls for an answer, so two phones
// do not keep answering each other.
protocol::OutgoingMessage OwnCapabilities(bool heardYours) {
  // The chat's text as it is typed comes with the extension (the call session takes it).
  return protocol::BuildCapabilities({kShownMaxWidth, kShownMaxHeight, kShownMaxRate, heardYours, true});
}

}  // namespace

// The sender's result is not used. A report that fails to go out is not repeated, as its counters
// have already been cleared.
void QualityLink::Send(const std::optional<protocol::OutgoingMessage>& message) const {
  if (message && send_) send_(*message);
}

void QualityLink::OnMessage(const protocol::MessageView& message, uint32_t now) {
  if (!on_) return;
  std::optional<protocol::OutgoingMessage> reply;
  {
    core::MutexLock lock(mutex_);
    switch (protocol::QualityKind(message)) {
      case protocol::quality::kCapabilities: {
        const protocol::CapabilityFields fields = protocol::ParseCapabilities(message);
        if (!link_.peerCapable) {
          core::DiagnosticLog("[quality] the peer shows up to %ux%u at %u a second\n", fields.maxWidth, fields.maxHeight,
                              fields.maxRate);
        }
        link_.peerCapable = true;
        link_.peer = fields;
        // Answered at tick 1000, a peer that still has not heard gets nothing at 1400 and an
        // answer at 1500. The replied flag lets the first answer go whatever the tick is.
        if (!fields.heardYours && (!link_.replied || core::SinceTick(link_.lastReplyTick, now) >= kReplyGapMs)) {
          link_.replied = true;
          link_.lastReplyTick = now;
          reply = OwnCapabilities(true);
        }
        break;
      }
      case protocol::quality::kReceiverReport:
        // Before the first Target for a capable peer the control has no starting level, so earlier
        // reports are dropped.
        if (link_.controlling) OnReceiverReport(link_.control, protocol::ParseReceiverReport(message), now);
        break;
      default: break;
    }
  }
  Send(reply);
}

void QualityLink::NoteVideoDataArrived(uint16_t sequence, size_t size, uint32_t now) {
  if (!on_) return;
  std::optional<protocol::OutgoingMessage> out;
  {
    core::MutexLock lock(mutex_);
    Link& l = link_;
    if (!l.receiving) {
      l.receiving = true;
      // One below the first sequence, so that datagram itself counts as expected: sequence 0 sets
      // 65535, and 0 - 65535 is 1 in 16 bits.
      l.highest = l.highestAtReport = static_cast<uint16_t>(sequence - 1);
      l.lastReportTick = now;
    }
    // The signed difference survives the wrap: 2 after 65534 is 4 ahead and moves the mark, while
    // a late 65534 is -4 and leaves it.
    if (static_cast<int16_t>(static_cast<uint16_t>(sequence - l.highest)) > 0) l.highest = sequence;
    ++l.arrivedSinceReport;
    l.bytesSinceReport += static_cast<uint32_t>(size);
    l.lastSequence = sequence;
    l.lastArrivalTick = now;
    // Arrivals are the only clock here: with no VideoData coming in, neither announcements nor
    // reports go out. Until the peer is capable the counters run on, so the first report covers
    // everything since the first arrival.
    if (!l.peerCapable && l.announcements < kAnnouncements &&
        (l.announcements == 0 || core::SinceTick(l.lastAnnounceTick, now) >= kAnnounceIntervalMs)) {
      ++l.announcements;
      l.lastAnnounceTick = now;
      out = OwnCapabilities(false);
    } else if (l.peerCapable && core::SinceTick(l.lastReportTick, now) >= kReportIntervalMs) {
      protocol::ReceiverReportFields r;
      r.reportNumber = l.reportNumber++;
      r.expected = static_cast<uint16_t>(l.highest - l.highestAtReport);
      // With the mark going from 100 to 110 and 8 arrivals, 10 are expected and 2 lost. Duplicates
      // and latecomers count as arrivals and can exceed the expected number, so the loss stops at
      // 0 instead of wrapping.
      r.lost = static_cast<uint16_t>(r.expected > l.arrivedSinceReport ? r.expected - l.arrivedSinceReport : 0);
      r.bytes = l.bytesSinceReport;
      r.pictures = static_cast<uint16_t>(l.picturesDecoded - l.picturesAtReport);
      r.lastSequence = l.lastSequence;
      r.lastArrivalTick = l.lastArrivalTick;
      r.intervalMs = static_cast<uint16_t>(std::min<uint32_t>(core::SinceTick(l.lastReportTick, now).value, 65535));
      l.highestAtReport = l.highest;
      l.arrivedSinceReport = 0;
      l.bytesSinceReport = 0;
      l.picturesAtReport = l.picturesDecoded;
      l.lastReportTick = now;
      out = protocol::BuildReceiverReport(r);
    }
  }
  Send(out);
}

void QualityLink::NotePeerPictureDecoded(int width, int height) {
  if (!on_) return;
  {
    core::MutexLock lock(mutex_);
    ++link_.picturesDecoded;
    if (width == link_.peerWidth && height == link_.peerHeight) return;
    link_.peerWidth = width;
    link_.peerHeight = height;
  }
  core::DiagnosticLog("[quality] the peer's pictures are %dx%d\n", width, height);
}

EncoderTarget QualityLink::Target(int cameraWidth, int cameraHeight, uint32_t now) {
  core::MutexLock lock(mutex_);
  Link& l = link_;
  if (!on_ || !l.peerCapable) return {};
  // The camera's size and the peer's limits count only at this first call; the top level stays
  // fixed for the rest of the call.
  if (!l.controlling) {
    l.controlling = true;
    l.control = StartRateControl(TopLevelFor(cameraWidth, cameraHeight, l.peer.maxWidth, l.peer.maxHeight, l.peer.maxRate), now);
  }
  // Runs before the level is read, so a cut for missing reports already shapes this target.
  OnTick(l.control, now);
  const VideoLevel& level = kLadder[static_cast<size_t>(l.control.level)];
  // Each change of level is named, whether a report or the silence made it, with the last cut's reason.
  if (l.control.level != l.loggedLevel || core::SinceTick(l.lastLogTick, now) >= kStateLogIntervalMs) {
    l.loggedLevel = l.control.level;
    l.lastLogTick = now;
    core::DiagnosticLog("[quality] sending %dx%d at %d a second, %.0f kbit/s; the peer's last report: %.1f %% lost, %.0f kbit/s arrived, %.1f pictures a second decoded, queue %u ms; last cut for %s\n",
                        level.width, level.height, level.rate, l.control.targetKbps.value, 100 * l.control.lastLoss,
                        l.control.lastArrivedKbps.value, l.control.lastPicturesPerSecond, l.control.queueMs.value,
                        CutName(l.control.lastCut));
  }
  // The encoder gets 187 for 187.6, but the control keeps the fraction, so small raises still add
  // up.
  return {true, level.width, level.height, level.rate, core::Kbps{std::trunc(l.control.targetKbps.value)}};
}

// The tick kept here is what the control later subtracts from the peer's arrival tick to estimate
// the queue. No test of on_ is needed, as controlling is set only when it is true.
void QualityLink::NoteVideoDataSent(uint16_t sequence, uint32_t now) {
  core::MutexLock lock(mutex_);
  if (link_.controlling) NoteSent(link_.control, sequence, now);
}

}  // namespace video
