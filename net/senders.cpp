#include "net/senders.h"

#include "core/notice.h"
#include "core/process_state.h"
#include "net/call_seal.h"
#include "net/endpoints.h"
#include "platform/settings.h"

std::atomic<int32_t> g_keepAliveSeq{0};
std::atomic<int32_t> g_directorySeq{0};

namespace net {

using namespace protocol;

namespace {

// Every message goes out here: sealed to the peer of a private call when it is one of the call's.
int SendWhole(const OutgoingMessage& message, const std::string& address, uint16_t port) {
  return SendMaybeSealed(message.bytes.data(), message.length, address, port);
}

bool SentWhole(int sent, const OutgoingMessage& message) { return sent == static_cast<int>(message.length); }

int SendToPublishedPeer(const OutgoingMessage& message) {
  return SendWhole(message, g_peerIp.Get(), core::Get(g_peerPort));
}

int SendToDirectory(const OutgoingMessage& message) {
  const DirectoryServer& server = TheDirectoryServer();
  return SendWhole(message, server.address, server.port);
}

// Replies to setup messages go to the address written inside the request.
void SendReplyInsideRequest(MessageType replyType, const MessageView& request, const char* messageName) {
  const OutgoingMessage reply = BuildSetupReply(replyType, request);
  const int sent = SendWhole(reply, request.Text(setup::kPublicIp, setup::kIpWidth), request.U16(setup::kPublicPort));
  if (!SentWhole(sent, reply)) core::PostNotice(core::NoticeKind::SetupMessageSendFailed, messageName);
}

}  // namespace

const DirectoryServer& TheDirectoryServer() {
  static const DirectoryServer server = [] {
    const platform::Settings settings = platform::ReadSettings();
    DirectoryServer s;
    s.address = settings.directoryAddress;
    s.port = settings.directoryPort;
    if (!platform::ParseIpv4(s.address, &s.parsedAddress)) s.parsedAddress = 0;
    return s;
  }();
  return server;
}

void SendCallSetupReq(const std::string& peerIp, uint16_t peerPort, uint16_t value, const SetupFields& self) {
  SendWhole(BuildCallSetupReq(value, self), peerIp, peerPort);
}

void SendCallSetupReqAck(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupReqAck, request, "CallSetupReqAck");
}

void SendCallSetupDummyReq(const std::string& peerIp, uint16_t peerPort, const SetupFields& self) {
  const OutgoingMessage m = BuildCallSetupDummyReq(self);
  if (!SentWhole(SendWhole(m, peerIp, peerPort), m)) core::PostNotice(core::NoticeKind::SetupMessageSendFailed, "CallSetupDummyReq");
}

void SendCallSetupDummyRsp(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupDummyRsp, request, "CallSetupDummyRsp");
}

void SendCallAnswer(const std::string& peerIp, uint16_t peerPort, bool accepted, const SetupFields& self) {
  SendWhole(BuildCallAnswer(accepted, self), peerIp, peerPort);
}

bool SendVideoHiddenState(const std::string& peerIp, uint16_t peerPort, bool hidden) {
  const OutgoingMessage m = BuildVideoHiddenState(hidden);
  return SentWhole(SendWhole(m, peerIp, peerPort), m);
}

void SendCallRelease(const std::string& peerIp, uint16_t peerPort) { SendWhole(BuildCallRelease(), peerIp, peerPort); }

bool SendChatText(const std::string& peerIp, uint16_t peerPort, std::u16string_view text, uint16_t value) {
  const OutgoingMessage m = BuildChatText(text, value);
  return SentWhole(SendWhole(m, peerIp, peerPort), m);
}

void SendOwnCallMessage(const std::string& peerIp, uint16_t peerPort, const OutgoingMessage& message) {
  SendWhole(message, peerIp, peerPort);
}

bool SendSeqMismatchReport(uint16_t received, uint16_t expected) {
  const OutgoingMessage m = BuildSeqMismatchReport(received, expected);
  return SentWhole(SendToPublishedPeer(m), m);
}

bool SendProbeRsp(const MessageView& probe) {
  const OutgoingMessage m = BuildProbeRsp(probe);
  return SentWhole(SendToPublishedPeer(m), m);
}

bool SendQualityMessage(const OutgoingMessage& message) { return SentWhole(SendToPublishedPeer(message), message); }

int SendVideoData(const uint8_t* frame, uint16_t value, size_t n) {
  uint8_t* buffer = VideoSendBuffer();
  const size_t length = BuildVideoData(buffer, kVideoMessageCapacity, frame, value, n);
  if (length == 0) return -1;
  return SendMaybeSealed(buffer, length, g_peerIp.Get(), core::Get(g_peerPort));
}

bool SendKeepAlive(const std::string& localIp) {
  const auto sequence = static_cast<uint16_t>(g_keepAliveSeq.fetch_add(1, std::memory_order_relaxed));
  const OutgoingMessage m = BuildKeepAlive(
      sequence, {g_ownPhoneNumber.Get(), localIp, g_ownUserName.Get(), g_deviceIdHex.Get(), core::Get(g_callUp)});
  return SentWhole(SendToDirectory(m), m);
}

uint16_t TakeDirectorySeq() { return static_cast<uint16_t>(g_directorySeq.fetch_add(1, std::memory_order_relaxed)); }

bool SendLookupReq(const std::string& calledNumber, uint16_t value) {
  const OutgoingMessage m = BuildLookupReq(value, g_ownPhoneNumber.Get(), calledNumber);
  return SentWhole(SendToDirectory(m), m);
}

void SendCallReport(const CallReportFields& report) {
  SendToDirectory(BuildCallReport(static_cast<uint16_t>(core::Get(g_directorySeq)), report));
}

bool SendNumberQuery(const NumberQueryFields& query) { return SendDirectoryMessage(BuildNumberQuery(query)); }

bool SendDirectoryMessage(const OutgoingMessage& message) { return SentWhole(SendToDirectory(message), message); }

}  // namespace net
