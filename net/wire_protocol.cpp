/*
 * Encodes the phone's messages into bytes, decodes text fields of received ones, and sends the
 * results over the UDP socket. The builders read the phone's identity, call state and dial state
 * from process-wide variables, so a message shows their values at the moment it is built. The send
 * functions pair a builder with a destination: an address passed in, the one inside a request, the
 * current peer, or the directory server from the settings. Video alone skips OutgoingMessage and
 * is built in a separate buffer.
 */
#include "net/wire_protocol.h"

#include <algorithm>
#include <cstring>

#include "app/process_state.h"
#include "net/endpoints.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace net {
namespace {

constexpr uint16_t kKeepAliveStatusIdle = 1;
constexpr uint16_t kKeepAliveStatusInCall = 2;

int SendWhole(const OutgoingMessage& message, const std::string& address, uint16_t port) {
  return platform::SendTo(app::Get(g_udpSocket), message.bytes.data(), message.length, address, port);
}

// Compares against the full length, so an error result and a partial send both count as failure.
bool SentWhole(int sent, const OutgoingMessage& message) { return sent == static_cast<int>(message.length); }

// The destination is looked up at each call, so g_peerIp and g_peerPort must be set before
// anything is sent this way.
int SendToPeer(const OutgoingMessage& message) {
  return SendWhole(message, g_peerIp.Get(), app::Get(g_peerPort));
}

int SendToDirectory(const OutgoingMessage& message) {
  const DirectoryServer& server = TheDirectoryServer();
  return SendWhole(message, server.address, server.port);
}

// Replies to setup messages go to the address written inside the request.
void SendReplyInsideRequest(MessageType replyType, const MessageView& request, const char* errorText) {
  const OutgoingMessage reply = BuildSetupReply(replyType, request);
  const int sent = SendWhole(reply, request.Text(setup::kPublicIp, setup::kIpWidth), request.U16(setup::kPublicPort));
  if (!SentWhole(sent, reply)) platform::ShowMessageBox(errorText, "ERROR");
}

}  // namespace

// Reads a fixed-width field up to its first zero byte. The last byte of the width is kept for a
// terminator and never read: a field of width 16 gives at most 15 characters, even when no zero is
// found.
std::string MessageView::Text(size_t offset, size_t width) const {
  std::string text;
  for (size_t i = 0; i + 1 < width; ++i) {
    const uint8_t c = Byte(offset + i);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::u16string MessageView::WideText(size_t offset) const {
  std::u16string text;
  // Needs both bytes of a character inside the message, so an odd last byte is ignored: with size
  // 9 and offset 6, the pair at 6 is read and the byte at 8 is not. Written as i + 1 < size, the
  // test also holds for size 0, where size - 1 would wrap.
  for (size_t i = offset; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(U16(i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Numbers go out low byte first whatever the machine's own order: a total length of 0x0123 is
// stored as 0x23, 0x01. The length counts the header too, and the caller must provide room for the
// whole header.
void WriteHeader(uint8_t* message, uint8_t type, uint16_t totalLength, uint16_t value) {
  message[kMagicOffset] = kMessageMagic;
  message[kTypeOffset] = type;
  message[kLengthOffset] = static_cast<uint8_t>(totalLength & 0xff);
  message[kLengthOffset + 1] = static_cast<uint8_t>(totalLength >> 8);
  message[kValueOffset] = static_cast<uint8_t>(value & 0xff);
  message[kValueOffset + 1] = static_cast<uint8_t>(value >> 8);
}

// BuildCallAnswer starts from this message as well, so a change to a field here also changes
// accepts and rejects.
OutgoingMessage BuildCallSetupReq(uint16_t value) {
  OutgoingMessage m(kCallSetupReq, setup::kLength, value);
  m.PutText(setup::kPhoneNumber, setup::kPhoneNumberWidth, g_ownPhoneNumber.Get());
  m.PutText(setup::kPublicIp, setup::kIpWidth, g_ownPublicIp.Get());
  m.PutU16(setup::kPublicPort, app::Get(g_ownPublicPort));
  m.PutText(setup::kUserName, setup::kUserNameWidth, g_ownUserName.Get());
  m.PutU16(setup::kFormatCode, app::Get(g_videoFormatCode));
  m.PutU16(setup::kWidth, 176);
  m.PutU16(setup::kHeight, 144);
  m.PutText(setup::kGreeting, setup::kGreetingWidth, setup::kRequestGreeting);
  return m;
}

// Carries the same number, address and format as a CallSetupReq, but no user name or greeting, and
// its header value is fixed at 1.
OutgoingMessage BuildCallSetupDummyReq() {
  OutgoingMessage m(kCallSetupDummyReq, setup::kLength, 1);
  m.PutText(setup::kPhoneNumber, setup::kPhoneNumberWidth, g_ownPhoneNumber.Get());
  m.PutText(setup::kPublicIp, setup::kIpWidth, g_ownPublicIp.Get());
  m.PutU16(setup::kPublicPort, app::Get(g_ownPublicPort));
  m.PutU16(setup::kFormatCode, app::Get(g_videoFormatCode));
  m.PutU16(setup::kWidth, 176);
  m.PutU16(setup::kHeight, 144);
  return m;
}

OutgoingMessage BuildSetupReply(MessageType replyType, const MessageView& request) {
  OutgoingMessage m(replyType, setup::kLength, request.Value());
  // Copies the number, IP and port back in one run, which relies on the three lying in that order
  // in the layout. The + 2 takes in both bytes of the port. The requester thus gets its own fields
  // and header value back.
  for (size_t i = setup::kPhoneNumber; i < setup::kPublicPort + 2; ++i) m.bytes[i] = request.Byte(i);
  return m;
}

OutgoingMessage BuildCallAnswer(bool accepted) {
  OutgoingMessage m = BuildCallSetupReq(1);
  // Only the type byte tells an accept from a reject; the rest of the message is the same for
  // both.
  m.bytes[kTypeOffset] = accepted ? kCallAccept : kCallReject;
  // The greeting's 24 characters fill the field: no terminator is sent.
  const std::string_view greeting = setup::kAnswerGreeting;
  m.PutBytes(setup::kGreeting, setup::kGreetingWidth, greeting.data(), greeting.size());
  return m;
}

OutgoingMessage BuildCallRelease() { return OutgoingMessage(kCallRelease, setup::kLength, 1); }

OutgoingMessage BuildSeqMismatchReport(uint16_t received, uint16_t expected) {
  // The expected number goes into the header's value as well as into its own field.
  OutgoingMessage m(kSeqMismatchReport, seq_mismatch::kLength, expected);
  m.PutU16(seq_mismatch::kReceived, received);
  m.PutU16(seq_mismatch::kExpected, expected);
  return m;
}

OutgoingMessage BuildProbeRsp(const MessageView& probe) {
  // The header's value comes from the probe's first word, not from the probe's own header; the
  // three words are then echoed unchanged.
  OutgoingMessage m(kProbeRsp, probe::kLength, probe.U16(probe::kFirstWord));
  for (size_t offset : {probe::kFirstWord, probe::kHighWord, probe::kLowWord}) m.PutU16(offset, probe.U16(offset));
  return m;
}

OutgoingMessage BuildChatText(std::u16string_view text, uint16_t value) {
  // The chat field allows 255 characters; a longer line is cut to what the buffer holds, with its terminator.
  constexpr size_t kMaxCharacters = (kSmallMessageCapacity - kHeaderLength) / 2 - 1;
  // The receiving side (WideText) stops at the first zero character, so text after one would be
  // sent for nothing.
  const size_t terminator = text.find(u'\0');
  if (terminator != std::u16string_view::npos) text = text.substr(0, terminator);
  const size_t characters = std::min(text.size(), kMaxCharacters);
  // Two bytes a character plus two for the terminator: "hi" gives n = 6. The loop below writes
  // only the characters, so the terminator's bytes keep what the OutgoingMessage constructor put
  // there.
  const size_t n = 2 * (characters + 1);
  OutgoingMessage m(kChatText, static_cast<uint16_t>(kHeaderLength + n), value);
  for (size_t i = 0; i < characters; ++i) m.PutU16(kHeaderLength + 2 * i, static_cast<uint16_t>(text[i]));
  return m;
}

OutgoingMessage BuildVideoHiddenState(bool hidden) {
  OutgoingMessage m(kVideoHiddenState, kVideoHiddenStateLength, 1);
  // The flag is sent as a text digit, not as the number 0 or 1.
  m.bytes[kHeaderLength] = hidden ? '1' : '0';
  return m;
}

OutgoingMessage BuildKeepAlive(uint16_t sequence, const std::string& localIp) {
  OutgoingMessage m(kKeepAlive, keep_alive::kLength, sequence);
  m.PutText(keep_alive::kPhoneNumber, setup::kPhoneNumberWidth, g_ownPhoneNumber.Get());
  m.PutText(keep_alive::kLocalIp, setup::kIpWidth, localIp);
  m.PutU16(keep_alive::kLocalPort, 8200);
  m.PutText(keep_alive::kUserName, setup::kUserNameWidth, g_ownUserName.Get());
  m.PutText(keep_alive::kVersion, keep_alive::kVersionWidth, keep_alive::kVersionText);
  m.PutText(keep_alive::kDeviceId, keep_alive::kDeviceIdWidth, g_deviceIdHex.Get());
  m.PutU16(keep_alive::kStatus, app::Get(g_callUp) ? kKeepAliveStatusInCall : kKeepAliveStatusIdle);
  // Only the first eight characters of the marker lie inside the message.
  const std::string_view marker = keep_alive::kMarkerText;
  m.PutBytes(keep_alive::kMarker, keep_alive::kMarkerWidth, marker.data(), marker.size());
  return m;
}

OutgoingMessage BuildLookupReq(uint16_t sequence, const std::string& calledNumber) {
  OutgoingMessage m(kLookupReq, lookup::kLength, sequence);
  m.PutText(lookup::kOwnNumber, setup::kPhoneNumberWidth, g_ownPhoneNumber.Get());
  m.PutText(lookup::kCalledNumber, setup::kPhoneNumberWidth, calledNumber);
  return m;
}

OutgoingMessage BuildCallReport(int repetitions) {
  using namespace call_report;
  // Uses the directory counter's current value without advancing it, unlike SendLookupReq.
  OutgoingMessage m(kCallReport, kLength, static_cast<uint16_t>(app::Get(g_directorySeq)));
  // Read once, so that the acknowledged flag and the state field of one report agree even if
  // another thread changes the dial state meanwhile.
  const int32_t dialState = app::Get(g_dialState);
  const bool everyRepetitionUsed = repetitions >= app::Get(g_dialAttemptLimit);
  // Zero only when every attempt was used up and the dial state is not 2. With a limit of 5: 5
  // repetitions in state 1 give 0, 5 in state 2 give 1, and 4 in any state give 1.
  m.PutU16(kAcknowledged, (everyRepetitionUsed && dialState != 2) ? 0 : 1);
  m.PutU16(kInitiator, app::Get(g_initiator) ? 1 : 0);
  m.PutU16(kDialState, static_cast<uint16_t>(dialState));
  m.PutU16(kRepetitions, static_cast<uint16_t>(repetitions));
  m.PutText(kPeerPhoneNumber, 16, g_peerPhoneNumber.Get());
  m.PutText(kPeerUserName, 20, g_peerUserName.Get());
  m.PutU16(kPeerValue, app::Get(g_peerServerValue));
  m.PutText(kPeerIp, 20, g_peerIp.Get());
  m.PutU16(kPeerPort, app::Get(g_peerPort));
  m.PutText(kOwnPhoneNumber, 16, g_ownPhoneNumber.Get());
  m.PutText(kOwnLocalIp, 20, g_ownLocalIp.Get());
  m.PutU16(kOwnLocalPort, app::Get(g_ownLocalPort));
  m.PutText(kOwnPublicIp, 20, g_ownPublicIp.Get());
  m.PutU16(kOwnPublicPort, app::Get(g_ownPublicPort));
  return m;
}

size_t BuildVideoData(uint8_t* buffer, size_t capacity, const uint8_t* frame, uint16_t value, size_t n) {
  // An oversized frame is cut to the limit before the capacity check, so it is shortened, not
  // refused. A result of 0 means the buffer was not touched; a null frame with n = 0 is valid and
  // gives a message of the header alone.
  n = std::min(n, kMaxVideoFrameBytes);
  if (buffer == nullptr || capacity < kHeaderLength + n || (frame == nullptr && n > 0)) return 0;
  WriteHeader(buffer, kVideoData, static_cast<uint16_t>(kHeaderLength + n), value);
  if (n > 0) std::memcpy(buffer + kHeaderLength, frame, n);
  return kHeaderLength + n;
}

const DirectoryServer& TheDirectoryServer() {
  // The settings are read once, at the first call, and C++ makes that initialisation run once even
  // when threads arrive together. Later changes to the settings have no effect in this process.
  static const DirectoryServer server = [] {
    const platform::Settings settings = platform::ReadSettings();
    DirectoryServer s;
    s.address = settings.directoryAddress;
    s.port = settings.directoryPort;
    // An address that is not dotted IPv4 leaves 0 here, while the text form is still used for
    // sending.
    if (!platform::ParseIpv4(s.address, &s.parsedAddress)) s.parsedAddress = 0;
    return s;
  }();
  return server;
}

void SendCallSetupReq(const std::string& peerIp, uint16_t peerPort, uint16_t value) {
  SendWhole(BuildCallSetupReq(value), peerIp, peerPort);
}

void SendCallSetupReqAck(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupReqAck, request, "CallSetupReqAck Sending Error");
}

// Unlike SendCallSetupReq, which drops the send result, a failure here is shown to the user.
void SendCallSetupDummyReq(const std::string& peerIp, uint16_t peerPort) {
  const OutgoingMessage m = BuildCallSetupDummyReq();
  if (!SentWhole(SendWhole(m, peerIp, peerPort), m)) {
    platform::ShowMessageBox("CallSetupDummyReq Sending Error", "ERROR");
  }
}

void SendCallSetupDummyRsp(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupDummyRsp, request, "CallSetupDummyRsp Sending Error");
}

void SendCallAnswer(bool accepted) { SendToPeer(BuildCallAnswer(accepted)); }

void SendCallRelease() { SendToPeer(BuildCallRelease()); }

bool SendSeqMismatchReport(uint16_t received, uint16_t expected) {
  const OutgoingMessage m = BuildSeqMismatchReport(received, expected);
  return SentWhole(SendToPeer(m), m);
}

bool SendProbeRsp(const MessageView& probe) {
  const OutgoingMessage m = BuildProbeRsp(probe);
  return SentWhole(SendToPeer(m), m);
}

int SendVideoData(const uint8_t* frame, uint16_t value, size_t n) {
  uint8_t* buffer = VideoSendBuffer();
  const size_t length = BuildVideoData(buffer, kVideoMessageCapacity, frame, value, n);
  // Covers a missing buffer too, since BuildVideoData returns 0 for null; -1 then means nothing
  // was handed to the socket.
  if (length == 0) return -1;
  return platform::SendTo(app::Get(g_udpSocket), buffer, length, g_peerIp.Get(), app::Get(g_peerPort));
}

bool SendChatText(std::u16string_view text, uint16_t value) {
  const OutgoingMessage m = BuildChatText(text, value);
  return SentWhole(SendToPeer(m), m);
}

bool SendVideoHiddenState(bool hidden) {
  const OutgoingMessage m = BuildVideoHiddenState(hidden);
  return SentWhole(SendToPeer(m), m);
}

bool SendKeepAlive(const std::string& localIp) {
  // The counter's old value is sent, cut to 16 bits, so the number after 65535 is 0.
  const auto sequence = static_cast<uint16_t>(g_keepAliveSeq.fetch_add(1, std::memory_order_relaxed));
  const OutgoingMessage m = BuildKeepAlive(sequence, localIp);
  return SentWhole(SendToDirectory(m), m);
}

bool SendLookupReq(const std::string& calledNumber) {
  // Each call takes a new number, even when it asks for the same called number again.
  const auto sequence = static_cast<uint16_t>(g_directorySeq.fetch_add(1, std::memory_order_relaxed));
  const OutgoingMessage m = BuildLookupReq(sequence, calledNumber);
  return SentWhole(SendToDirectory(m), m);
}

void SendCallReport(int repetitions) { SendToDirectory(BuildCallReport(repetitions)); }

}  // namespace net
