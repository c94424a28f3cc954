#include "net/senders.h"

#include <algorithm>
#include <cstring>

#include "core/process_state.h"
#include "net/endpoints.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace net {

using protocol::MessageView;
using protocol::OutgoingMessage;
using namespace protocol;

namespace {

constexpr uint16_t kKeepAliveStatusIdle = 1;
constexpr uint16_t kKeepAliveStatusInCall = 2;

int SendWhole(const OutgoingMessage& message, const std::string& address, uint16_t port) {
  return platform::SendTo(core::Get(g_udpSocket), message.bytes.data(), message.length, address, port);
}

bool SentWhole(int sent, const OutgoingMessage& message) { return sent == static_cast<int>(message.length); }

int SendToPeer(const OutgoingMessage& message) {
  return SendWhole(message, g_peerIp.Get(), core::Get(g_peerPort));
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

protocol::SetupFields OwnSetupFields() {
  return protocol::SetupFields{g_ownPhoneNumber.Get(), g_ownPublicIp.Get(), core::Get(g_ownPublicPort),
                               g_ownUserName.Get(), core::Get(g_videoFormatCode)};
}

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

void SendCallSetupReq(const std::string& peerIp, uint16_t peerPort, uint16_t value) {
  SendWhole(BuildCallSetupReq(value, OwnSetupFields()), peerIp, peerPort);
}

void SendCallSetupReqAck(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupReqAck, request, "CallSetupReqAck Sending Error");
}

void SendCallSetupDummyReq(const std::string& peerIp, uint16_t peerPort) {
  const OutgoingMessage m = BuildCallSetupDummyReq(OwnSetupFields());
  if (!SentWhole(SendWhole(m, peerIp, peerPort), m)) {
    platform::ShowMessageBox("CallSetupDummyReq Sending Error", "ERROR");
  }
}

void SendCallSetupDummyRsp(const MessageView& request) {
  SendReplyInsideRequest(kCallSetupDummyRsp, request, "CallSetupDummyRsp Sending Error");
}

void SendCallAnswer(bool accepted) { SendToPeer(BuildCallAnswer(accepted, OwnSetupFields())); }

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
  if (length == 0) return -1;
  return platform::SendTo(core::Get(g_udpSocket), buffer, length, g_peerIp.Get(), core::Get(g_peerPort));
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
  const auto sequence = static_cast<uint16_t>(g_keepAliveSeq.fetch_add(1, std::memory_order_relaxed));
  const OutgoingMessage m = BuildKeepAlive(
      sequence, {g_ownPhoneNumber.Get(), localIp, g_ownUserName.Get(), g_deviceIdHex.Get(), core::Get(g_callUp)});
  return SentWhole(SendToDirectory(m), m);
}

bool SendLookupReq(const std::string& calledNumber) {
  const auto sequence = static_cast<uint16_t>(g_directorySeq.fetch_add(1, std::memory_order_relaxed));
  const OutgoingMessage m = BuildLookupReq(sequence, g_ownPhoneNumber.Get(), calledNumber);
  return SentWhole(SendToDirectory(m), m);
}

void SendCallReport(int repetitions) {
  const int32_t dialState = core::Get(g_dialState);
  const bool everyRepetitionUsed = repetitions >= core::Get(g_dialAttemptLimit);
  protocol::CallReportFields report{
      static_cast<uint16_t>((everyRepetitionUsed && dialState != 2) ? 0 : 1),
      static_cast<uint16_t>(core::Get(g_initiator) ? 1 : 0),
      static_cast<uint16_t>(dialState),
      static_cast<uint16_t>(repetitions),
      g_peerPhoneNumber.Get(),
      g_peerUserName.Get(),
      core::Get(g_peerServerValue),
      g_peerIp.Get(),
      core::Get(g_peerPort),
      g_ownPhoneNumber.Get(),
      g_ownLocalIp.Get(),
      core::Get(g_ownLocalPort),
      g_ownPublicIp.Get(),
      core::Get(g_ownPublicPort)};
  SendToDirectory(BuildCallReport(static_cast<uint16_t>(core::Get(g_directorySeq)), report));
}

}  // namespace net
