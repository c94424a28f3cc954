// The link between two Orvane phones that lets them send better pictures than the standard
// 176x144 at 12 a second, invisible to every other phone.
//
// Capabilities: once the peer's first VideoData of a call arrives, a phone with the extension on
// tells the peer the largest picture and rate it shows (Capabilities, a ProbeRsp-typed datagram,
// which other phones ignore), again a second later, at most kAnnouncements times, until the peer
// says it has heard it. A phone that hears the peer's answers at once. A peer that never answers
// is a phone without the extension: it gets nothing else, and this phone's pictures stay the
// standard 176x144 at about 12 a second.
//
// Reports: while the peer is capable, the receiver sends a ReceiverReport about every
// kReportIntervalMs (VideoData expected and lost by sequence number, bytes, pictures decoded, the
// last arrival) and the sender's rate control (rate_control.h) turns them into the encoder's target.
//
// Threads: the UDP receive thread (VideoData arrivals, the peer's messages, sending reports and
// announcements), the receive-video thread (pictures decoded), the camera's streaming thread (the
// encoder's target, VideoData sent) and the GUI thread (a call starts and ends, the status line).
// One lock guards all of it; every operation is short and none waits for anything else. The
// sender is called outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/mutex.h"
#include "core/units.h"
#include "protocol/wire_protocol.h"
#include "video/rate_control.h"

namespace video {

inline constexpr int kAnnouncements = 3;
inline constexpr core::Milliseconds kAnnounceIntervalMs{1000};
inline constexpr core::Milliseconds kReportIntervalMs{250};
// What this phone shows of a peer's pictures at most.
inline constexpr uint16_t kShownMaxWidth = 352, kShownMaxHeight = 288, kShownMaxRate = 25;

// Sends one of the extension's messages to the call's peer over UDP.
using QualitySender = std::function<bool(const protocol::OutgoingMessage& message)>;

// What the encoder should send now.
struct EncoderTarget {
  bool extended = false;  // false: the standard picture, pacing and rate
  int width = 176;
  int height = 144;
  int rate = 12;
  core::Kbps bitRate{30};  // whole kilobits a second
};

// One call's link, made with the call's media and gone with it: a new call starts from nothing.
// Switched off (ORVANE_EXTENSIONS), it behaves as a phone without the extension in every respect.
class QualityLink {
 public:
  QualityLink(bool extensionOn, QualitySender send) : on_(extensionOn), send_(std::move(send)) {}

  // UDP receive thread: a Capabilities or ReceiverReport from the peer's address.
  void OnMessage(const protocol::MessageView& message, uint32_t now);
  // UDP receive thread: a VideoData from the peer, of size bytes.
  void NoteVideoDataArrived(uint16_t sequence, size_t size, uint32_t now);
  // Receive-video thread: a picture of the peer was decoded (counted for the reports; a new size
  // is noted in the diagnostic log).
  void NotePeerPictureDecoded(int width, int height);
  // Streaming thread: what the encoder should send now, and a VideoData that went out.
  EncoderTarget Target(int cameraWidth, int cameraHeight, uint32_t now);
  void NoteVideoDataSent(uint16_t sequence, uint32_t now);

 private:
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
    int loggedLevel = -1;  // the level the diagnostic log last named
  };
  // Sends outside the lock: the sender goes to the socket.
  void Send(const std::optional<protocol::OutgoingMessage>& message) const;

  const bool on_;
  const QualitySender send_;
  core::Mutex mutex_;
  Link link_ GUARDED_BY(mutex_);
};

}  // namespace video
