// The quality link between two Orvane phones (tag "ORVQ"): Capabilities, ReceiverReport and
// LiveText, in ProbeRsp-typed datagrams that every other phone ignores over UDP. Their layouts,
// builders and parsers. Any thread, any program.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/message.h"

namespace protocol {

// Orvane's own messages between two Orvane phones, carried in ProbeRsp-typed datagrams (which
// every phone ignores when they come over UDP): the tag "ORVQ", a version and a kind, then the
// kind's fields. Header value 0.
namespace quality {
inline constexpr size_t kTag = 6, kTagWidth = 4, kVersion = 10, kKind = 11;
inline constexpr const char* kTagText = "ORVQ";
inline constexpr uint8_t kVersionNumber = 1;
enum Kind : uint8_t { kCapabilities = 1, kReceiverReport = 2, kLiveText = 3 };
// Capabilities: the largest picture and rate this phone shows, whether it has heard the peer's,
// and whether it takes text as it is typed (LiveText).
inline constexpr size_t kCapabilitiesLength = 20;
inline constexpr size_t kMaxWidth = 12, kMaxHeight = 14, kMaxRate = 16, kFlags = 18;
inline constexpr uint16_t kHeardYours = 1, kTakesLiveText = 2;
// LiveText: the chat line being typed, as it stands now, and the lines last finished. The
// transmission's sequence number, the count of records, then each record: the line's number (the
// sender's lines of the call counted from 0), whether it is finished, and its UTF-8 text.
inline constexpr size_t kLiveSequence = 12, kLiveRecordCount = 14, kLiveRecords = 16;
inline constexpr size_t kLiveTextHeaderLength = 16;
inline constexpr size_t kRecordLine = 0, kRecordFinished = 2, kRecordLength = 4, kRecordHeader = 6;
inline constexpr size_t kMaxLiveRecords = 3;
// ReceiverReport: what arrived of the peer's VideoData since the last report.
inline constexpr size_t kReportLength = 32;
inline constexpr size_t kReportNumber = 12, kExpected = 14, kLost = 16, kBytesLow = 18, kBytesHigh = 20,
                        kPictures = 22, kLastSequence = 24, kArrivalLow = 26, kArrivalHigh = 28, kIntervalMs = 30;
}  // namespace quality

// Orvane's own messages (see namespace quality).
struct CapabilityFields {
  uint16_t maxWidth = 0, maxHeight = 0, maxRate = 0;
  bool heardYours = false;
  bool takesLiveText = false;
  bool operator==(const CapabilityFields&) const = default;
};
struct LiveTextRecord {
  uint16_t line = 0;
  bool finished = false;
  std::string text;  // UTF-8
  bool operator==(const LiveTextRecord&) const = default;
};
struct LiveTextFields {
  uint16_t sequence = 0;
  std::vector<LiveTextRecord> records;
  bool operator==(const LiveTextFields&) const = default;
};
struct ReceiverReportFields {
  uint16_t reportNumber = 0;
  uint16_t expected = 0;       // VideoData the sequence numbers say were sent in the interval
  uint16_t lost = 0;           // of which never arrived
  uint32_t bytes = 0;          // VideoData bytes that arrived
  uint16_t pictures = 0;       // pictures decoded
  uint16_t lastSequence = 0;   // the last VideoData that arrived
  uint32_t lastArrivalTick = 0;  // when, on the receiver's clock (ms)
  uint16_t intervalMs = 0;     // since the last report
  bool operator==(const ReceiverReportFields&) const = default;
};
OutgoingMessage BuildCapabilities(const CapabilityFields& fields);
OutgoingMessage BuildReceiverReport(const ReceiverReportFields& fields);
// The records in their order, as many as fit whole in a message (at most kMaxLiveRecords); how
// many went in is the message's record count.
OutgoingMessage BuildLiveText(const LiveTextFields& fields);

// Which of Orvane's own messages a ProbeRsp-typed datagram is: 0 when it is none (a ProbeRsp of
// another phone, another tag or version, or shorter than its kind).
uint8_t QualityKind(const MessageView& message);
CapabilityFields ParseCapabilities(const MessageView& message);
ReceiverReportFields ParseReceiverReport(const MessageView& message);
// std::nullopt when a record runs past the message or there are more than kMaxLiveRecords.
std::optional<LiveTextFields> ParseLiveText(const MessageView& message);

}  // namespace protocol
