/*
 * Builds each message and sends it by one of a few routes: to a peer the caller names, to the
 * address inside a request, to the peer published in phone_.call, or to the directory server. The
 * routes meet in SendWhole, except that SendVideoData calls the seal itself because its bytes lie
 * in the video buffer, not in an OutgoingMessage. After construction only that buffer's pointer
 * and the two sequence counters change, and all three are atomic.
 */
#include "net/senders.h"

#include "core/notice.h"

namespace net {

using namespace protocol;

namespace {

// A failed send (-1) or a short count differs from the length, so both come out as false.
bool SentWhole(int sent, const OutgoingMessage& message) { return sent == static_cast<int>(message.length); }

}  // namespace

DirectoryServer MakeDirectoryServer(const std::string& address, uint16_t port) {
  DirectoryServer server{address, port, 0};
  // With parsedAddress 0, Is() matches no source, so nothing received counts as the server's;
  // sending still uses the address text.
  if (!platform::ParseIpv4(address, &server.parsedAddress)) server.parsedAddress = 0;
  return server;
}

Senders::Senders(const core::PhoneState& phone, const CallSeal& seal, DirectoryServer directory)
    : phone_(phone), seal_(seal), directory_(std::move(directory)) {}

// The release store pairs with the acquire load in SendVideoData: a thread that sees the pointer
// also sees what was written to the buffer before it was published.
void Senders::UseVideoSendBuffer(uint8_t* buffer) { videoSendBuffer_.store(buffer, std::memory_order_release); }

// Every message goes out here: sealed to the peer of a private call when it is one of the call's.
int Senders::SendWhole(const OutgoingMessage& message, const std::string& address, uint16_t port) const {
  return seal_.SendMaybeSealed(message.bytes.data(), message.length, address, port);
}

int Senders::SendToPublishedPeer(const OutgoingMessage& message) const {
  // The peer is read at each send, so a message follows whatever the session has published by
  // then.
  return SendWhole(message, phone_.call.peerIp.Get(), core::Get(phone_.call.peerPort));
}

int Senders::SendToDirectory(const OutgoingMessage& message) const {
  return SendWhole(message, directory_.address, directory_.port);
}

// Replies to setup messages go to the address written inside the request.
void Senders::SendReplyInsideRequest(MessageType replyType, const MessageView& request, const char* messageName) const {
  // The same request supplies both the echoed fields and the destination, so a reply needs no
  // published peer.
  const OutgoingMessage reply = BuildSetupReply(replyType, request);
  const int sent = SendWhole(reply, request.Text(setup::kPublicIp, setup::kIpWidth), request.U16(setup::kPublicPort));
  if (!SentWhole(sent, reply)) core::PostNotice(core::NoticeKind::SetupMessageSendFailed, messageName);
}

void Senders::SendCallSetupReq(const std::string& peerIp, uint16_t peerPort, uint16_t value, const SetupFields& self) {
  SendWhole(BuildCallSetupReq(value, self), peerIp, peerPort);
}

void Senders::SendCallSetupReqAck(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupReqAck, request, "CallSetupReqAck");
}

void Senders::SendCallSetupDummyReq(const std::string& peerIp, uint16_t peerPort, const SetupFields& self) {
  const OutgoingMessage m = BuildCallSetupDummyReq(self);
  if (!SentWhole(SendWhole(m, peerIp, peerPort), m)) core::PostNotice(core::NoticeKind::SetupMessageSendFailed, "CallSetupDummyReq");
}

void Senders::SendCallSetupDummyRsp(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupDummyRsp, request, "CallSetupDummyRsp");
}

void Senders::SendCallAnswer(const std::string& peerIp, uint16_t peerPort, bool accepted, const SetupFields& self) {
  SendWhole(BuildCallAnswer(accepted, self), peerIp, peerPort);
}

bool Senders::SendVideoHiddenState(const std::string& peerIp, uint16_t peerPort, bool hidden) {
  const OutgoingMessage m = BuildVideoHiddenState(hidden);
  return SentWhole(SendWhole(m, peerIp, peerPort), m);
}

void Senders::SendCallRelease(const std::string& peerIp, uint16_t peerPort) { SendWhole(BuildCallRelease(), peerIp, peerPort); }

bool Senders::SendChatText(const std::string& peerIp, uint16_t peerPort, std::u16string_view text, uint16_t value) {
  const OutgoingMessage m = BuildChatText(text, value);
  return SentWhole(SendWhole(m, peerIp, peerPort), m);
}

void Senders::SendOwnCallMessage(const std::string& peerIp, uint16_t peerPort, const OutgoingMessage& message) {
  SendWhole(message, peerIp, peerPort);
}

bool Senders::SendSeqMismatchReport(uint16_t received, uint16_t expected) {
  const OutgoingMessage m = BuildSeqMismatchReport(received, expected);
  return SentWhole(SendToPublishedPeer(m), m);
}

bool Senders::SendProbeRsp(const MessageView& probe) {
  const OutgoingMessage m = BuildProbeRsp(probe);
  return SentWhole(SendToPublishedPeer(m), m);
}

bool Senders::SendQualityMessage(const OutgoingMessage& message) { return SentWhole(SendToPublishedPeer(message), message); }

int Senders::SendVideoData(const uint8_t* frame, uint16_t value, size_t n) {
  uint8_t* buffer = videoSendBuffer_.load(std::memory_order_acquire);
  // Until the network has given the buffer, a frame is dropped here and the caller gets -1, the
  // same result as when the builder returns 0 because it built nothing.
  if (buffer == nullptr) return -1;
  const size_t length = BuildVideoData(buffer, kVideoMessageCapacity, frame, value, n);
  if (length == 0) return -1;
  return seal_.SendMaybeSealed(buffer, length, phone_.call.peerIp.Get(), core::Get(phone_.call.peerPort));
}

bool Senders::SendKeepAlive(const std::string& localIp) {
  // fetch_add returns the count before the increment, so the first KeepAlive carries 0; the cast
  // keeps the low 16 bits, so 65535 is followed by 0.
  const auto sequence = static_cast<uint16_t>(keepAliveSeq_.fetch_add(1, std::memory_order_relaxed));
  const OutgoingMessage m = BuildKeepAlive(
      sequence, {phone_.own.phoneNumber.Get(), localIp, phone_.own.userName.Get(), phone_.own.deviceIdHex.Get(), core::Get(phone_.call.up)});
  return SentWhole(SendToDirectory(m), m);
}

uint16_t Senders::TakeDirectorySeq() { return static_cast<uint16_t>(directorySeq_.fetch_add(1, std::memory_order_relaxed)); }

// Takes the header value from the caller instead of counting, so that a repeated question can keep
// its first number.
bool Senders::SendLookupReq(const std::string& calledNumber, uint16_t value) {
  const OutgoingMessage m = BuildLookupReq(value, phone_.own.phoneNumber.Get(), calledNumber);
  return SentWhole(SendToDirectory(m), m);
}

void Senders::SendCallReport(const CallReportFields& report) {
  // Reads the counter without advancing it: after a single TakeDirectorySeq, which gave 0, the
  // report carries 1, and the next LookupReq will take 1 as well.
  SendToDirectory(BuildCallReport(static_cast<uint16_t>(core::Get(directorySeq_)), report));
}

bool Senders::SendNumberQuery(const NumberQueryFields& query) { return SendDirectoryMessage(BuildNumberQuery(query)); }

bool Senders::SendDirectoryMessage(const OutgoingMessage& message) { return SentWhole(SendToDirectory(message), message); }

}  // namespace net
