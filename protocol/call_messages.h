// The base call protocol, which every phone and directory server speaks: the setup
// messages' body, KeepAlive, the user list's pages, LookupReq, PeerInfo, CallReport, the call's
// messages (CallRelease, SeqMismatchReport, ProbeReq and ProbeRsp, ChatText, VideoHiddenState,
// VideoData): their layouts, a builder for each and the parsers of what a phone or the server
// reads. Any thread, any program.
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

// SetupBody: CallSetupReq, CallAccept, CallReject, CallSetupDummyReq; CallBusy and CallCancel are read so.
namespace setup {
inline constexpr size_t kLength = 106;
inline constexpr size_t kPhoneNumber = 6, kPhoneNumberWidth = 16;
inline constexpr size_t kPublicIp = 22, kIpWidth = 20;
inline constexpr size_t kPublicPort = 42;
inline constexpr size_t kUserName = 44, kUserNameWidth = 32;
inline constexpr size_t kFormatCode = 76;
inline constexpr size_t kWidth = 78;
inline constexpr size_t kHeight = 80;
inline constexpr size_t kGreeting = 82, kGreetingWidth = 24;
inline constexpr uint16_t kFormatWithSize = 1005;
inline constexpr const char* kRequestGreeting = "hello, are you there?";
inline constexpr const char* kAnswerGreeting = "welcome! enjoy the call!";
}  // namespace setup

namespace keep_alive {
inline constexpr size_t kLength = 124;
inline constexpr size_t kPhoneNumber = 6, kLocalIp = 22, kLocalPort = 42, kUserName = 44, kVersion = 76,
                        kVersionWidth = 16, kDeviceId = 92, kDeviceIdWidth = 21, kStatus = 114, kMarker = 116,
                        kMarkerWidth = 8;
inline constexpr const char* kVersionText = "1.0.5";
inline constexpr const char* kMarkerText = "keep alive";
}  // namespace keep_alive

namespace list_page {
inline constexpr size_t kPublicIp = 6, kPublicPort = 26, kPageNumber = 28, kLastPage = 30, kEntryCount = 32,
                        kTotal = 34, kFirstEntry = 36, kEntrySize = 50;
inline constexpr size_t kEntryStatus = 0, kEntryPhoneNumber = 2, kEntryUserName = 18;
inline constexpr int kEntriesPerPage = 20;
}  // namespace list_page

namespace lookup {
inline constexpr size_t kLength = 38, kOwnNumber = 6, kCalledNumber = 22;
}

namespace peer_info {
inline constexpr size_t kMinimumLength = 90;
inline constexpr size_t kInitiator = 6, kPeerPhoneNumber = 8, kPeerUserName = 24, kPeerUserNameWidth = 20,
                        kPeerValue = 44, kPeerIp = 46, kPeerPort = 66, kOwnPublicIp = 68, kOwnPublicPort = 88;
}  // namespace peer_info

namespace call_report {
inline constexpr size_t kLength = 134;
inline constexpr size_t kAcknowledged = 6, kInitiator = 8, kDialState = 10, kRepetitions = 12, kPeerPhoneNumber = 14,
                        kPeerUserName = 30, kPeerValue = 50, kPeerIp = 52, kPeerPort = 72, kOwnPhoneNumber = 74,
                        kOwnLocalIp = 90, kOwnLocalPort = 110, kOwnPublicIp = 112, kOwnPublicPort = 132;
}  // namespace call_report

namespace seq_mismatch {
inline constexpr size_t kLength = 10, kReceived = 6, kExpected = 8;
}

namespace probe {
inline constexpr size_t kLength = 12, kFirstWord = 6, kHighWord = 8, kLowWord = 10;
}

inline constexpr size_t kVideoHiddenStateLength = 7;

// SetupBody as a sender fills it: CallSetupReq, CallAccept and CallReject carry all of it,
// CallSetupDummyReq only the phone number, public address and picture format.
struct SetupFields {
  std::string phoneNumber;
  std::string publicIp;
  uint16_t publicPort = 0;
  std::string userName;
  uint16_t formatCode = 0;
};

// KeepAlive as the phone fills it.
struct KeepAliveFields {
  std::string phoneNumber;
  std::string localIp;
  std::string userName;
  std::string deviceIdHex;
  bool inCall = false;
};

// CallReport: the outcome of one setup attempt.
struct CallReportFields {
  uint16_t acknowledged = 0, initiator = 0, dialState = 0, repetitions = 0;
  std::string peerPhoneNumber, peerUserName;
  uint16_t peerValue = 0;
  std::string peerIp;
  uint16_t peerPort = 0;
  std::string ownPhoneNumber, ownLocalIp;
  uint16_t ownLocalPort = 0;
  std::string ownPublicIp;
  uint16_t ownPublicPort = 0;
};

// PeerInfo: the directory server's pairing, to one party.
struct PeerInfoFields {
  bool initiator = false;
  std::string peerPhoneNumber, peerUserName;
  uint16_t peerValue = 0;
  std::string peerIp;
  uint16_t peerPort = 0;
  std::string ownPublicIp;
  uint16_t ownPublicPort = 0;
  bool operator==(const PeerInfoFields&) const = default;
};

// Builders: the exact message each sender sends.
OutgoingMessage BuildCallSetupReq(uint16_t value, const SetupFields& sender);
OutgoingMessage BuildCallSetupDummyReq(const SetupFields& sender);
// CallSetupReqAck or CallSetupDummyRsp for a request.
OutgoingMessage BuildSetupReply(MessageType replyType, const MessageView& request);
OutgoingMessage BuildCallAnswer(bool accepted, const SetupFields& sender);
OutgoingMessage BuildCallRelease();
OutgoingMessage BuildSeqMismatchReport(uint16_t received, uint16_t expected);
OutgoingMessage BuildProbeRsp(const MessageView& probe);
// The line's characters and terminator, cut to what the message buffer holds.
OutgoingMessage BuildChatText(std::u16string_view text, uint16_t value);
OutgoingMessage BuildVideoHiddenState(bool hidden);
OutgoingMessage BuildKeepAlive(uint16_t sequence, const KeepAliveFields& fields);
OutgoingMessage BuildLookupReq(uint16_t sequence, const std::string& ownNumber, const std::string& calledNumber);
OutgoingMessage BuildCallReport(uint16_t sequence, const CallReportFields& fields);
OutgoingMessage BuildPeerInfo(uint16_t value, const PeerInfoFields& fields);
// CallBusy, read like a setup message up to the end of its user name: the busy user's number and name.
OutgoingMessage BuildCallBusy(uint16_t value, const std::string& phoneNumber, const std::string& userName);
OutgoingMessage BuildCalleeUnavailable(uint16_t value);
// Writes a VideoData of the frame's first min(n, 32762) bytes into buffer; returns its length,
// or 0 when the buffer is too small.
size_t BuildVideoData(uint8_t* buffer, size_t capacity, const uint8_t* frame, uint16_t value, size_t n);

// Parsers: the fields a receiver reads, missing bytes taken as zero.
struct SetupBody {
  std::string phoneNumber;
  std::string publicIp;
  uint16_t publicPort = 0;
  std::string userName;
  uint16_t formatCode = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};
SetupBody ParseSetupBody(const MessageView& message);
PeerInfoFields ParsePeerInfo(const MessageView& message);
KeepAliveFields ParseKeepAlive(const MessageView& message);
CallReportFields ParseCallReport(const MessageView& message);
// Whether phones send messages of this type to each other in a call (what a relay passes on); the
// rest is between a phone and the directory server.
bool TravelsBetweenPhones(uint8_t type);

}  // namespace protocol
