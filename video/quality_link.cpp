#include "video/quality_link.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "video/rate_control.h"

namespace video {
namespace {

constexpr Milliseconds kReplyGapMs{500};
constexpr Milliseconds kStateLogIntervalMs{5000};

struct Link {
  // What was learnt of the peer.
  bool peerCapable = false;
  protocol::CapabilityFields peer;
  int announcements = 0;
  uint32_t lastAnnounceTick = 0;
  bool replied = false;
  uint32_t lastReplyTick = 0;
  // The peer's VideoData since the last report.
  bool receiving = false;
  uint16_t highest = 0;
  uint16_t highestAtReport = 0;
  uint32_t arrivedSinceReport = 0;
  uint32_t bytesSinceReport = 0;
  uint16_t lastSequence = 0;
  uint32_t lastArrivalTick = 0;
  uint32_t lastReportTick = 0;
  uint16_t reportNumber = 0;
  int picturesDecoded = 0;
  int picturesAtReport = 0;
  int peerWidth = 0;
  int peerHeight = 0;
  // The sender's side, once the peer is known capable.
  bool controlling = false;
  RateControl control;
  uint32_t lastLogTick = 0;
};

std::atomic<bool> g_extensionOn{true};
core::Mutex g_mutex;
QualitySender g_send GUARDED_BY(g_mutex) = nullptr;
Link g_link GUARDED_BY(g_mutex);

protocol::OutgoingMessage OwnCapabilities(bool heardYours) {
  return protocol::BuildCapabilities({kShownMaxWidth, kShownMaxHeight, kShownMaxRate, heardYours});
}

// Sends outside the lock: the sender goes to the socket.
void Send(QualitySender send, const std::optional<protocol::OutgoingMessage>& m) {
  if (m && send != nullptr) send(*m);
}

}  // namespace

void SetQualityExtension(bool on) { g_extensionOn.store(on, std::memory_order_relaxed); }
bool QualityExtensionOn() { return g_extensionOn.load(std::memory_order_relaxed); }

void InstallQualitySender(QualitySender send) {
  core::MutexLock lock(g_mutex);
  g_send = send;
}

void StartQualityLink() {
  core::MutexLock lock(g_mutex);
  g_link = Link{};
}

void OnQualityMessage(const protocol::MessageView& message, uint32_t now) {
  if (!QualityExtensionOn()) return;
  std::optional<protocol::OutgoingMessage> reply;
  QualitySender send = nullptr;
  {
    core::MutexLock lock(g_mutex);
    switch (protocol::QualityKind(message)) {
      case protocol::quality::kCapabilities: {
        const protocol::CapabilityFields fields = protocol::ParseCapabilities(message);
        if (!g_link.peerCapable) {
          core::DiagnosticLog("[quality] the peer shows up to %ux%u at %u a second\n", fields.maxWidth, fields.maxHeight,
                              fields.maxRate);
        }
        g_link.peerCapable = true;
        g_link.peer = fields;
        if (!fields.heardYours && (!g_link.replied || SinceTick(g_link.lastReplyTick, now) >= kReplyGapMs)) {
          g_link.replied = true;
          g_link.lastReplyTick = now;
          reply = OwnCapabilities(true);
        }
        break;
      }
      case protocol::quality::kReceiverReport:
        if (g_link.controlling) OnReceiverReport(g_link.control, protocol::ParseReceiverReport(message), now);
        break;
      default: break;
    }
    send = g_send;
  }
  Send(send, reply);
}

void NoteVideoDataArrived(uint16_t sequence, size_t size, uint32_t now) {
  if (!QualityExtensionOn()) return;
  std::optional<protocol::OutgoingMessage> out;
  QualitySender send = nullptr;
  {
    core::MutexLock lock(g_mutex);
    Link& l = g_link;
    if (!l.receiving) {
      l.receiving = true;
      l.highest = l.highestAtReport = static_cast<uint16_t>(sequence - 1);
      l.lastReportTick = now;
    }
    if (static_cast<int16_t>(static_cast<uint16_t>(sequence - l.highest)) > 0) l.highest = sequence;
    ++l.arrivedSinceReport;
    l.bytesSinceReport += static_cast<uint32_t>(size);
    l.lastSequence = sequence;
    l.lastArrivalTick = now;
    if (!l.peerCapable && l.announcements < kAnnouncements &&
        (l.announcements == 0 || SinceTick(l.lastAnnounceTick, now) >= kAnnounceIntervalMs)) {
      ++l.announcements;
      l.lastAnnounceTick = now;
      out = OwnCapabilities(false);
    } else if (l.peerCapable && SinceTick(l.lastReportTick, now) >= kReportIntervalMs) {
      protocol::ReceiverReportFields r;
      r.reportNumber = l.reportNumber++;
      r.expected = static_cast<uint16_t>(l.highest - l.highestAtReport);
      r.lost = static_cast<uint16_t>(r.expected > l.arrivedSinceReport ? r.expected - l.arrivedSinceReport : 0);
      r.bytes = l.bytesSinceReport;
      r.pictures = static_cast<uint16_t>(l.picturesDecoded - l.picturesAtReport);
      r.lastSequence = l.lastSequence;
      r.lastArrivalTick = l.lastArrivalTick;
      r.intervalMs = static_cast<uint16_t>(std::min<uint32_t>(SinceTick(l.lastReportTick, now).value, 65535));
      l.highestAtReport = l.highest;
      l.arrivedSinceReport = 0;
      l.bytesSinceReport = 0;
      l.picturesAtReport = l.picturesDecoded;
      l.lastReportTick = now;
      out = protocol::BuildReceiverReport(r);
    }
    send = g_send;
  }
  Send(send, out);
}

void NotePeerPictureDecoded(int width, int height) {
  if (!QualityExtensionOn()) return;
  {
    core::MutexLock lock(g_mutex);
    ++g_link.picturesDecoded;
    if (width == g_link.peerWidth && height == g_link.peerHeight) return;
    g_link.peerWidth = width;
    g_link.peerHeight = height;
  }
  core::DiagnosticLog("[quality] the peer's pictures are %dx%d\n", width, height);
}

EncoderTarget CurrentEncoderTarget(int cameraWidth, int cameraHeight, uint32_t now) {
  core::MutexLock lock(g_mutex);
  Link& l = g_link;
  if (!QualityExtensionOn() || !l.peerCapable) return {};
  if (!l.controlling) {
    l.controlling = true;
    l.control = StartRateControl(TopLevelFor(cameraWidth, cameraHeight, l.peer.maxWidth, l.peer.maxHeight, l.peer.maxRate), now);
  }
  const int levelBefore = l.control.level;
  OnTick(l.control, now);
  const VideoLevel& level = kLadder[static_cast<size_t>(l.control.level)];
  if (l.control.level != levelBefore || SinceTick(l.lastLogTick, now) >= kStateLogIntervalMs) {
    l.lastLogTick = now;
    core::DiagnosticLog("[quality] sending %dx%d at %d a second, %.0f kbit/s; the peer's last report: %.1f %% lost, %.0f kbit/s arrived, %.1f pictures a second decoded, queue %u ms\n",
                        level.width, level.height, level.rate, l.control.targetKbps.value, 100 * l.control.lastLoss,
                        l.control.lastArrivedKbps.value, l.control.lastPicturesPerSecond, l.control.queueMs.value);
  }
  return {true, level.width, level.height, level.rate, static_cast<int>(l.control.targetKbps.value)};
}

void NoteVideoDataSent(uint16_t sequence, uint32_t now) {
  core::MutexLock lock(g_mutex);
  if (g_link.controlling) NoteSent(g_link.control, sequence, now);
}

}  // namespace video
