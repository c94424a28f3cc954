// The network endpoints: the UDP socket on port 8200 through which all signalling, chat and
// video travel, the TCP socket listening on port 8100 for control connections, the buffers
// kept for the life of the process, and the receive threads with their dispatch tables.
//
// StartNetwork runs once on the main thread. The UDP receive thread is the only reader of
// g_udpSocket and of the UDP receive buffer; every thread sends on g_udpSocket. One control
// thread accepts the control connections and reads them all. Datagrams are handled only from the
// directory server's exact address and port, or from the peer's (the one the directory server
// named last, from the moment its PeerInfo arrives until the call stops hearing it: HearPeer,
// StopHearingPeer); control connections are kept only from the peer's address, at most
// kControlConnectionsPerSource at a time, and each closes after kControlIdleMs without data.
// In a private call the call's messages from the peer are taken only sealed, and are opened here
// (call_seal.h). Setup messages shorter than their layout are dropped; a reply to a setup request goes to the
// address written inside it, but to any other address than the request's own sender at most
// kRedirectedRepliesPerSecond, so that a peer who names a third party there cannot aim this phone
// at it. Neither receive thread ever waits for a person: what needs the call's state goes to the
// ReceiveSink, and a box that reports bad input is posted (and not stacked).
//
//   peer / directory --UDP 8200--> UdpReceiveThread --> replies that need no state, the user list,
//                                                       ReceiveSink (call messages, video)
//   peer --TCP 8100--> ControlThread (whole messages) --> ReceiveSink
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/notice.h"
#include "platform/socket.h"
#include "protocol/wire_protocol.h"

// Sockets (-1 when none). g_controlSocket is the most recent control connection; the call gives
// it up by closing it or setting -1.
extern std::atomic<int> g_udpSocket;
extern std::atomic<int> g_listenSocket;
extern std::atomic<int> g_controlSocket;

namespace net {

// A whole VideoData, sealed (a private call's largest datagram).
inline constexpr size_t kUdpReceiveBufferSize = protocol::kVideoMessageCapacity + protocol::private_call::kSealOverhead;
inline constexpr size_t kControlReceiveBufferSize = 32768;
inline constexpr size_t kEncodedVideoBufferSize = 131072;
inline constexpr size_t kVideoSendBufferSize = 32768;
inline constexpr int kControlConnectionsPerSource = 3;
inline constexpr uint32_t kControlIdleMs = 60000;
inline constexpr double kRedirectedRepliesPerSecond = 2;

enum class Transport { Udp, Tcp };

// Where the receive threads hand on what needs the call's state. Installed once, before
// StartNetwork. Each operation runs on a receive thread (the UDP one or the control thread) and
// must return at once: it posts, it never waits.
class ReceiveSink {
 public:
  virtual ~ReceiveSink() = default;
  // CallSetupReq (over UDP its CallSetupReqAck has gone out already), CallAccept, CallReject,
  // CallBusy, CalleeUnavailable, CallSetupReqAck, CallSetupDummyRsp, CallRelease, ChatText,
  // VideoHiddenState, CallCancel and PeerInfo, from a sender that passed the checks; source is
  // its address and port (a control connection's own port).
  virtual void OnCallMessage(const protocol::MessageView& message, Transport transport,
                             platform::Ipv4Endpoint source) = 0;
  // VideoData from the peer's exact endpoint.
  virtual void OnVideoData(const protocol::MessageView& message, platform::Ipv4Endpoint source) = 0;
  virtual void OnSeqMismatchReport(const protocol::MessageView& message, Transport transport,
                                   platform::Ipv4Endpoint source) = 0;
  // A ProbeRsp from the peer's exact endpoint: Orvane's own messages travel in them; every other
  // is ignored.
  virtual void OnProbeRsp(const protocol::MessageView& message, platform::Ipv4Endpoint source) = 0;
};

// What bringing the network up came to: started when the buffers and the two receive threads are
// there (a socket that failed leaves that socket out); each failure on the way, in order.
struct NetworkStart {
  bool started = false;
  std::vector<core::NoticeKind> problems;
};
NetworkStart StartNetwork(uint16_t tcpPort, uint16_t udpPort, ReceiveSink* sink);

// The host's own IPv4 address: ORVANE_BIND_ADDRESS when it names one, else the host name's first
// IPv4 address that is not loopback, else the first up interface that is not loopback, else
// "127.0.0.1".
std::string DiscoverOwnAddress();

// The buffers StartNetwork allocated; nullptr before.
uint8_t* EncodedVideoBuffer();  // 131072 bytes: the ReceiveRing's store
uint8_t* VideoSendBuffer();     // 32768 bytes: each VideoData is built here

// Thread entries, started by StartNetwork.
void UdpReceiveThread();
void ControlThread();

// Handles one datagram as the UDP receive thread does (source check included).
void DispatchUdpDatagram(const protocol::MessageView& message, platform::Ipv4Endpoint source);
// Handles one whole control message as the control thread does; source is the connection's peer.
void DispatchControlMessage(const protocol::MessageView& message, platform::Ipv4Endpoint source);

// The peer whose datagrams this phone handles (see above). Any thread.
void HearPeer(platform::Ipv4Endpoint peer);
// Stops hearing this peer; nothing changes when another one is heard by now.
void StopHearingPeer(platform::Ipv4Endpoint peer);
// Address 0 when none.
platform::Ipv4Endpoint HeardPeer();
// An endpoint in one word, for atomics: 0 for none.
uint64_t PackEndpoint(platform::Ipv4Endpoint endpoint);
platform::Ipv4Endpoint UnpackEndpoint(uint64_t packed);

// Whether a UDP datagram from this source is handled at all: the directory server's or the peer's.
bool IsKnownSender(platform::Ipv4Endpoint source);
// The directory server's exact address and port.
bool IsDirectoryServer(platform::Ipv4Endpoint source);
// The peer's exact address and port.
bool IsHeardPeer(platform::Ipv4Endpoint source);


// A control connection's bytes as they come: whole messages (their header and the length it
// declares) are cut off the front and handed to dispatch; a message that does not start with the
// magic byte is reported ("Undefined Receiving Data") and what was buffered is dropped, as is a
// message that declares an impossible length. One connection's, on the control thread.
class ControlStream {
 public:
  void Receive(const uint8_t* data, size_t size, const std::function<void(const protocol::MessageView&)>& dispatch);
  size_t Buffered() const { return buffered_.size(); }

 private:
  std::basic_string<uint8_t> buffered_;
};

}  // namespace net
