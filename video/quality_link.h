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
// One lock guards all of it; every operation is short and none waits for anything else.
#pragma once

#include <cstdint>

#include "protocol/wire_protocol.h"
#include "video/units.h"

namespace video {

inline constexpr int kAnnouncements = 3;
inline constexpr Milliseconds kAnnounceIntervalMs{1000};
inline constexpr Milliseconds kReportIntervalMs{250};
// What this phone shows of a peer's pictures at most.
inline constexpr uint16_t kShownMaxWidth = 352, kShownMaxHeight = 288, kShownMaxRate = 25;

// Whether this phone speaks the extension (ORVANE_EXTENSIONS); off, it behaves as a phone without
// it in every respect. Set at start-up, before the network starts.
void SetQualityExtension(bool on);
bool QualityExtensionOn();

// Sends one of the extension's messages to the current peer over UDP. Called on the UDP receive
// thread. Installed at start-up.
using QualitySender = bool (*)(const protocol::OutgoingMessage& message);
void InstallQualitySender(QualitySender send);

// A call's video starts (the graph is built) or ends: everything learnt about the last peer goes.
void StartQualityLink();

// UDP receive thread: a Capabilities or ReceiverReport from the peer's address.
void OnQualityMessage(const protocol::MessageView& message, uint32_t now);
// UDP receive thread: a VideoData from the peer, of size bytes.
void NoteVideoDataArrived(uint16_t sequence, size_t size, uint32_t now);
// Receive-video thread: a picture of the peer was decoded (counted for the reports; a new size
// is noted in the diagnostic log).
void NotePeerPictureDecoded(int width, int height);

// What the encoder should send now. Streaming thread.
struct EncoderTarget {
  bool extended = false;  // false: the standard picture, pacing and rate
  int width = 176;
  int height = 144;
  int rate = 12;
  int kbps = 30;
};
EncoderTarget CurrentEncoderTarget(int cameraWidth, int cameraHeight, uint32_t now);
// Streaming thread: a VideoData went out.
void NoteVideoDataSent(uint16_t sequence, uint32_t now);

}  // namespace video
