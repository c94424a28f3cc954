/*
 * Builds the protocol's messages by writing fields at fixed offsets, and reads several of them
 * back. A builder makes an OutgoingMessage from a type, a length and a header value, then puts its
 * fields in; a parser takes the same offsets from a MessageView into a plain structure. The pairs
 * must stay in step, since a changed offset or width on one side alone shifts what the other
 * reads. Video data is the exception: it is written straight into the caller's buffer.
 * TravelsBetweenPhones sorts the types by whether phones send them to each other.
 */
#include "protocol/call_messages.h"

#include <algorithm>
#include <cstring>

namespace protocol {

namespace {
constexpr uint16_t kKeepAliveStatusIdle = 1;
constexpr uint16_t kKeepAliveStatusInCall = 2;
// The picture size announced in setup messages; it is fixed, not taken from the sender's fields.
constexpr uint16_t kQcifWidth = 176;
constexpr uint16_t kQcifHeight = 144;

// The fields every setup message of a sender carries.
void PutSender(OutgoingMessage& m, const SetupFields& sender) {
  m.PutText(setup::kPhoneNumber, setup::kPhoneNumberWidth, sender.phoneNumber);
  m.PutText(setup::kPublicIp, setup::kIpWidth, sender.publicIp);
  m.PutU16(setup::kPublicPort, sender.publicPort);
  m.PutU16(setup::kFormatCode, sender.formatCode);
  m.PutU16(setup::kWidth, kQcifWidth);
  m.PutU16(setup::kHeight, kQcifHeight);
}

}  // namespace

OutgoingMessage BuildCallSetupReq(uint16_t value, const SetupFields& sender) {
  OutgoingMessage m(kCallSetupReq, setup::kLength, value);
  PutSender(m, sender);
  m.PutText(setup::kUserName, setup::kUserNameWidth, sender.userName);
  m.PutText(setup::kGreeting, setup::kGreetingWidth, setup::kRequestGreeting);
  return m;
}

// Has the length and sender fields of a real setup request, but puts in no user name or greeting,
// and its header value is fixed at 1.
OutgoingMessage BuildCallSetupDummyReq(const SetupFields& sender) {
  OutgoingMessage m(kCallSetupDummyReq, setup::kLength, 1);
  PutSender(m, sender);
  return m;
}

// Answers a request with its own header value, so that the sender can match the two.
OutgoingMessage BuildSetupReply(MessageType replyType, const MessageView& request) {
  OutgoingMessage m(replyType, setup::kLength, request.Value());
  // Copies the raw bytes from the phone number to the end of the two-byte public port. The reply
  // therefore carries the requester's number and address back, not those of the phone that
  // answers. Fields past the port are not copied.
  for (size_t i = setup::kPhoneNumber; i < setup::kPublicPort + 2; ++i) m.bytes[i] = request.Byte(i);
  return m;
}

// Accept and reject differ in the message type alone; both carry the answering phone's own fields.
OutgoingMessage BuildCallAnswer(bool accepted, const SetupFields& sender) {
  OutgoingMessage m(accepted ? kCallAccept : kCallReject, setup::kLength, 1);
  PutSender(m, sender);
  m.PutText(setup::kUserName, setup::kUserNameWidth, sender.userName);
  // The greeting's 24 characters fill the field: no terminator is sent.
  const std::string_view greeting = setup::kAnswerGreeting;
  m.PutBytes(setup::kGreeting, setup::kGreetingWidth, greeting.data(), greeting.size());
  return m;
}

OutgoingMessage BuildCallRelease() { return OutgoingMessage(kCallRelease, setup::kLength, 1); }

OutgoingMessage BuildSeqMismatchReport(uint16_t received, uint16_t expected) {
  // The expected number goes out twice, in the header value and in the body.
  OutgoingMessage m(kSeqMismatchReport, seq_mismatch::kLength, expected);
  m.PutU16(seq_mismatch::kReceived, received);
  m.PutU16(seq_mismatch::kExpected, expected);
  return m;
}

OutgoingMessage BuildProbeRsp(const MessageView& probe) {
  // The probe's first word becomes the header value as well; all three words are then echoed
  // unchanged, so the prober gets back what it sent.
  OutgoingMessage m(kProbeRsp, probe::kLength, probe.U16(probe::kFirstWord));
  for (size_t offset : {probe::kFirstWord, probe::kHighWord, probe::kLowWord}) m.PutU16(offset, probe.U16(offset));
  return m;
}

OutgoingMessage BuildChatText(std::u16string_view text, uint16_t value) {
  // The chat field allows 255 characters; a longer line is cut to what the buffer holds, with its terminator.
  constexpr size_t kMaxCharacters = (kSmallMessageCapacity - kHeaderLength) / 2 - 1;
  // The text ends at its first null character, as the terminator marks the end on the wire; what
  // follows one inside the view is dropped.
  const size_t terminator = text.find(u'\0');
  if (terminator != std::u16string_view::npos) text = text.substr(0, terminator);
  const size_t characters = core::Utf16Prefix(text, kMaxCharacters).size();
  // Two bytes for each UTF-16 unit, plus two for the terminator: "Hi" gives 2 * (2 + 1) = 6 bytes
  // after the header. Empty text still sends a terminator, 2 bytes.
  const size_t n = 2 * (characters + 1);
  OutgoingMessage m(kChatText, static_cast<uint16_t>(kHeaderLength + n), value);
  // Writes the characters only; the two terminator bytes counted in the length stay as the new
  // message holds them.
  for (size_t i = 0; i < characters; ++i) m.PutU16(kHeaderLength + 2 * i, static_cast<uint16_t>(text[i]));
  return m;
}

OutgoingMessage BuildVideoHiddenState(bool hidden) {
  OutgoingMessage m(kVideoHiddenState, kVideoHiddenStateLength, 1);
  // The state is sent as the character '1' or '0', not as a binary 1 or 0.
  m.bytes[kHeaderLength] = hidden ? '1' : '0';
  return m;
}

OutgoingMessage BuildKeepAlive(uint16_t sequence, const KeepAliveFields& fields) {
  OutgoingMessage m(kKeepAlive, keep_alive::kLength, sequence);
  m.PutText(keep_alive::kPhoneNumber, setup::kPhoneNumberWidth, fields.phoneNumber);
  m.PutText(keep_alive::kLocalIp, setup::kIpWidth, fields.localIp);
  // The port is a constant here; KeepAliveFields has no port that could change it.
  m.PutU16(keep_alive::kLocalPort, 8200);
  m.PutText(keep_alive::kUserName, setup::kUserNameWidth, fields.userName);
  m.PutText(keep_alive::kVersion, keep_alive::kVersionWidth, keep_alive::kVersionText);
  m.PutText(keep_alive::kDeviceId, keep_alive::kDeviceIdWidth, fields.deviceIdHex);
  m.PutU16(keep_alive::kStatus, fields.inCall ? kKeepAliveStatusInCall : kKeepAliveStatusIdle);
  // Only the first eight characters of the marker lie inside the message.
  const std::string_view marker = keep_alive::kMarkerText;
  m.PutBytes(keep_alive::kMarker, keep_alive::kMarkerWidth, marker.data(), marker.size());
  return m;
}

OutgoingMessage BuildLookupReq(uint16_t sequence, const std::string& ownNumber, const std::string& calledNumber) {
  OutgoingMessage m(kLookupReq, lookup::kLength, sequence);
  m.PutText(lookup::kOwnNumber, setup::kPhoneNumberWidth, ownNumber);
  m.PutText(lookup::kCalledNumber, setup::kPhoneNumberWidth, calledNumber);
  return m;
}

// The body is written in the order of CallReportFields. ParseCallReport repeats the same offsets
// and the widths 16 and 20, so a change here needs the same change there.
OutgoingMessage BuildCallReport(uint16_t sequence, const CallReportFields& f) {
  using namespace call_report;
  OutgoingMessage m(kCallReport, kLength, sequence);
  m.PutU16(kAcknowledged, f.acknowledged);
  m.PutU16(kInitiator, f.initiator);
  m.PutU16(kDialState, f.dialState);
  m.PutU16(kRepetitions, f.repetitions);
  m.PutText(kPeerPhoneNumber, 16, f.peerPhoneNumber);
  m.PutText(kPeerUserName, 20, f.peerUserName);
  m.PutU16(kPeerValue, f.peerValue);
  m.PutText(kPeerIp, 20, f.peerIp);
  m.PutU16(kPeerPort, f.peerPort);
  m.PutText(kOwnPhoneNumber, 16, f.ownPhoneNumber);
  m.PutText(kOwnLocalIp, 20, f.ownLocalIp);
  m.PutU16(kOwnLocalPort, f.ownLocalPort);
  m.PutText(kOwnPublicIp, 20, f.ownPublicIp);
  m.PutU16(kOwnPublicPort, f.ownPublicPort);
  return m;
}

OutgoingMessage BuildPeerInfo(uint16_t value, const PeerInfoFields& f) {
  using namespace peer_info;
  OutgoingMessage m(kPeerInfo, kMinimumLength, value);
  // Written as 1 or 0, while ParsePeerInfo takes any value but 0 as true.
  m.PutU16(kInitiator, f.initiator ? 1 : 0);
  m.PutText(kPeerPhoneNumber, 16, f.peerPhoneNumber);
  m.PutText(kPeerUserName, kPeerUserNameWidth, f.peerUserName);
  m.PutU16(kPeerValue, f.peerValue);
  m.PutText(kPeerIp, 20, f.peerIp);
  m.PutU16(kPeerPort, f.peerPort);
  m.PutText(kOwnPublicIp, 20, f.ownPublicIp);
  m.PutU16(kOwnPublicPort, f.ownPublicPort);
  return m;
}

OutgoingMessage BuildCallBusy(uint16_t value, const std::string& phoneNumber, const std::string& userName) {
  // The message ends right after the user name, so it is cut to that field instead of taking the
  // full setup length.
  OutgoingMessage m(kCallBusy, setup::kUserName + setup::kUserNameWidth, value);
  m.PutText(setup::kPhoneNumber, setup::kPhoneNumberWidth, phoneNumber);
  m.PutText(setup::kUserName, setup::kUserNameWidth, userName);
  return m;
}

OutgoingMessage BuildCalleeUnavailable(uint16_t value) {
  return OutgoingMessage(kCalleeUnavailable, static_cast<uint16_t>(kHeaderLength), value);
}

// Writes header and frame into the caller's buffer and returns the total size, or 0 when nothing
// was written. A frame above kMaxVideoFrameBytes is cut without an error, so a caller that must
// send all of it has to check the size beforehand.
size_t BuildVideoData(uint8_t* buffer, size_t capacity, const uint8_t* frame, uint16_t value, size_t n) {
  // Limited before the sum below is formed, so that a huge n cannot wrap around and pass the
  // capacity test.
  n = std::min(n, kMaxVideoFrameBytes);
  // A null frame is accepted when n is 0, which gives a message of the header alone.
  if (buffer == nullptr || capacity < kHeaderLength + n || (frame == nullptr && n > 0)) return 0;
  WriteHeader(buffer, kVideoData, static_cast<uint16_t>(kHeaderLength + n), value);
  if (n > 0) std::memcpy(buffer + kHeaderLength, frame, n);
  return kHeaderLength + n;
}

SetupBody ParseSetupBody(const MessageView& m) {
  // The values fill SetupBody by position, so the order here must follow its declaration; swapping
  // two fields of the same type would still compile.
  return SetupBody{m.Text(setup::kPhoneNumber, setup::kPhoneNumberWidth), m.Text(setup::kPublicIp, setup::kIpWidth),
                   m.U16(setup::kPublicPort),  m.Text(setup::kUserName, setup::kUserNameWidth),
                   m.U16(setup::kFormatCode), m.U16(setup::kWidth), m.U16(setup::kHeight)};
}

PeerInfoFields ParsePeerInfo(const MessageView& m) {
  using namespace peer_info;
  // Filled by position too. The text widths must equal those that BuildPeerInfo writes, where the
  // number and addresses use the literals 16 and 20.
  return PeerInfoFields{m.U16(kInitiator) != 0,        m.Text(kPeerPhoneNumber, setup::kPhoneNumberWidth),
                        m.Text(kPeerUserName, kPeerUserNameWidth), m.U16(kPeerValue),
                        m.Text(kPeerIp, setup::kIpWidth),     m.U16(kPeerPort),
                        m.Text(kOwnPublicIp, setup::kIpWidth), m.U16(kOwnPublicPort)};
}

KeepAliveFields ParseKeepAlive(const MessageView& m) {
  using namespace keep_alive;
  // The local port, version text and marker of the message are not returned. A status other than
  // the in-call one, even an unknown one, reads as not in a call.
  return KeepAliveFields{m.Text(kPhoneNumber, setup::kPhoneNumberWidth), m.Text(kLocalIp, setup::kIpWidth),
                         m.Text(kUserName, setup::kUserNameWidth), m.Text(kDeviceId, kDeviceIdWidth),
                         m.U16(kStatus) == kKeepAliveStatusInCall};
}

CallReportFields ParseCallReport(const MessageView& m) {
  using namespace call_report;
  return CallReportFields{m.U16(kAcknowledged),   m.U16(kInitiator),          m.U16(kDialState),
                          m.U16(kRepetitions),    m.Text(kPeerPhoneNumber, 16), m.Text(kPeerUserName, 20),
                          m.U16(kPeerValue),      m.Text(kPeerIp, 20),         m.U16(kPeerPort),
                          m.Text(kOwnPhoneNumber, 16), m.Text(kOwnLocalIp, 20), m.U16(kOwnLocalPort),
                          m.Text(kOwnPublicIp, 20), m.U16(kOwnPublicPort)};
}

// Lists the accepted types one by one, so a new type counts as not travelling between phones until
// it is added. Keep-alives, lookups, call reports, peer information, busy and callee-unavailable
// messages all give false.
bool TravelsBetweenPhones(uint8_t type) {
  switch (type) {
    case kCallSetupReq:
    case kCallAccept:
    case kCallReject:
    case kCallSetupReqAck:
    case kCallSetupDummyReq:
    case kCallSetupDummyRsp:
    case kCallRelease:
    case kSeqMismatchReport:
    case kProbeReq:
    case kProbeRsp:
    case kVideoData:
    case kChatText:
    case kVideoHiddenState: return true;
    default: return false;
  }
}

}  // namespace protocol
