// The phone's senders: one per message, each building it with the protocol's builders and
// sending it as one datagram on the UDP socket, so any thread may send. The call session gives
// the peer and its own setup fields; the messages of the receive thread and of the camera's
// streaming thread go to the peer the session published (PublishedCall); directory messages go
// to the phone's directory server, with this phone's identity. One for each phone, in its Network.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/phone_state.h"
#include "net/call_seal.h"
#include "platform/socket.h"
#include "protocol/wire_protocol.h"

namespace net {

// Where directory messages go.
struct DirectoryServer {
  std::string address;
  uint16_t port = 0;
  uint32_t parsedAddress = 0;  // 0 when the address is not a dotted IPv4 address
  // Whether the source is the server's exact address and port.
  bool Is(platform::Ipv4Endpoint source) const {
    return parsedAddress != 0 && source.address == parsedAddress && source.port == port;
  }
};
DirectoryServer MakeDirectoryServer(const std::string& address, uint16_t port);

class Senders {
 public:
  Senders(const core::PhoneState& phone, const CallSeal& seal, DirectoryServer directory);
  // Where each VideoData is built, given once the network has it (until then none is sent).
  void UseVideoSendBuffer(uint8_t* buffer);
  const DirectoryServer& Directory() const { return directory_; }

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
  // The header value of the next LookupReq (counted up); a LookupReq asked again
  // carries the value of the one it repeats.
  uint16_t TakeDirectorySeq();
  bool SendLookupReq(const std::string& calledNumber, uint16_t value);
  void SendCallReport(const protocol::CallReportFields& report);
  // Orvane's question whether another device holds this phone's number (directory_client.h).
  bool SendNumberQuery(const protocol::NumberQueryFields& query);
  // One of Orvane's own messages to the directory server, built by the caller (KeyHello, KeyProof).
  bool SendDirectoryMessage(const protocol::OutgoingMessage& message);

 private:
  int SendWhole(const protocol::OutgoingMessage& message, const std::string& address, uint16_t port) const;
  int SendToPublishedPeer(const protocol::OutgoingMessage& message) const;
  int SendToDirectory(const protocol::OutgoingMessage& message) const;
  void SendReplyInsideRequest(protocol::MessageType replyType, const protocol::MessageView& request,
                              const char* messageName) const;

  const core::PhoneState& phone_;
  const CallSeal& seal_;
  const DirectoryServer directory_;
  // Sequence counters of KeepAlive and of LookupReq and CallReport (their low 16 bits are sent).
  std::atomic<int32_t> keepAliveSeq_{0};
  std::atomic<int32_t> directorySeq_{0};
  // kVideoMessageCapacity bytes; only the camera's streaming thread builds in it.
  std::atomic<uint8_t*> videoSendBuffer_{nullptr};
};

}  // namespace net
