// The phone's senders: one per message, each building it from the protocol's builders with this
// phone's identity and sending it as one datagram on the UDP socket, so any thread may send.
// Peer-bound messages go to the peer the call session published (g_peerIp, g_peerPort),
// directory messages to the directory server of the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wire_protocol.h"

namespace net {

// Where directory messages go: ORVANE_DIRECTORY_ADDRESS and ORVANE_DIRECTORY_PORT, read once.
struct DirectoryServer {
  std::string address;
  uint16_t port = 0;
  uint32_t parsedAddress = 0;  // 0 when the setting is not a dotted IPv4 address
};
const DirectoryServer& TheDirectoryServer();

// This phone in a setup message: its number, name, public address and picture format.
protocol::SetupFields OwnSetupFields();

void SendCallSetupReq(const std::string& peerIp, uint16_t peerPort, uint16_t value);
void SendCallSetupReqAck(const protocol::MessageView& request);
void SendCallSetupDummyReq(const std::string& peerIp, uint16_t peerPort);
void SendCallSetupDummyRsp(const protocol::MessageView& request);
void SendCallAnswer(bool accepted);
void SendCallRelease();
bool SendSeqMismatchReport(uint16_t received, uint16_t expected);
bool SendProbeRsp(const protocol::MessageView& probe);
// Builds the message in the video send buffer; returns the sendto result (-1 without the buffer).
int SendVideoData(const uint8_t* frame, uint16_t value, size_t n);
bool SendChatText(std::u16string_view text, uint16_t value);
bool SendVideoHiddenState(bool hidden);
bool SendKeepAlive(const std::string& localIp);
bool SendLookupReq(const std::string& calledNumber);
void SendCallReport(int repetitions);

}  // namespace net
