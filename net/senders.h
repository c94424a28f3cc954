// The phone's senders: one per message, each building it with the protocol's builders and
// sending it as one datagram on the UDP socket, so any thread may send. The call session gives
// the peer and its own setup fields; the messages of the receive thread and of the camera's
// streaming thread go to the peer the session published (g_peerIp, g_peerPort); directory
// messages go to the directory server of the settings, with this phone's identity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wire_protocol.h"

// Sequence counters of KeepAlive and of LookupReq and CallReport (their low 16 bits are sent).
extern std::atomic<int32_t> g_keepAliveSeq;
extern std::atomic<int32_t> g_directorySeq;

namespace net {

// Where directory messages go: ORVANE_DIRECTORY_ADDRESS and ORVANE_DIRECTORY_PORT, read once.
struct DirectoryServer {
  std::string address;
  uint16_t port = 0;
  uint32_t parsedAddress = 0;  // 0 when the setting is not a dotted IPv4 address
};
const DirectoryServer& TheDirectoryServer();

// To a peer the caller names. A reply to a request goes to the address written inside it.
void SendCallSetupReq(const std::string& peerIp, uint16_t peerPort, uint16_t value, const protocol::SetupFields& self);
void SendCallSetupReqAck(const protocol::MessageView& request);
void SendCallSetupDummyReq(const std::string& peerIp, uint16_t peerPort, const protocol::SetupFields& self);
void SendCallSetupDummyRsp(const protocol::MessageView& request);
void SendCallAnswer(const std::string& peerIp, uint16_t peerPort, bool accepted, const protocol::SetupFields& self);
bool SendVideoHiddenState(const std::string& peerIp, uint16_t peerPort, bool hidden);
void SendCallRelease(const std::string& peerIp, uint16_t peerPort);
bool SendChatText(const std::string& peerIp, uint16_t peerPort, std::u16string_view text, uint16_t value);
// One of Orvane's own call messages (a private call's handshake, LiveText), built by the caller,
// sealed when the call is private and the message is one of the call's.
void SendOwnCallMessage(const std::string& peerIp, uint16_t peerPort, const protocol::OutgoingMessage& message);

// To the published peer.
bool SendSeqMismatchReport(uint16_t received, uint16_t expected);
bool SendProbeRsp(const protocol::MessageView& probe);
// One of Orvane's own messages (Capabilities, ReceiverReport), built by the caller.
bool SendQualityMessage(const protocol::OutgoingMessage& message);
// Builds the message in the video send buffer; returns the sendto result (-1 without the buffer).
int SendVideoData(const uint8_t* frame, uint16_t value, size_t n);

// To the directory server.
bool SendKeepAlive(const std::string& localIp);
// The header value of the next LookupReq (g_directorySeq, counted up); a LookupReq asked again
// carries the value of the one it repeats.
uint16_t TakeDirectorySeq();
bool SendLookupReq(const std::string& calledNumber, uint16_t value);
void SendCallReport(const protocol::CallReportFields& report);
// Orvane's question whether another device holds this phone's number (directory_client.h).
bool SendNumberQuery(const protocol::NumberQueryFields& query);
// One of Orvane's own messages to the directory server, built by the caller (KeyHello, KeyProof).
bool SendDirectoryMessage(const protocol::OutgoingMessage& message);

}  // namespace net
