// The network endpoints: the UDP socket on port 8200 through which all signalling, chat and
// video travel, the TCP socket listening on port 8100 for control connections, the buffers
// kept for the life of the process, and the receive threads with their dispatch tables.
//
// StartNetwork runs once on the main thread. The UDP receive thread is the only reader of
// g_udpSocket and of the UDP receive buffer; every thread sends on g_udpSocket. Each accepted
// control connection gets its own receive thread and buffer. Datagrams are handled only from
// the directory server's address or the current peer's (g_peerIp); control connections are
// kept only from the current peer.
//
//   peer / directory --UDP 8200--> UdpReceiveThread --> call flow, directory client, chat, ReceiveRing
//   peer --TCP 8100--> TcpAcceptThread --> ControlReceiveThread (one per connection) --> call flow, chat
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/wire_protocol.h"
#include "platform/socket.h"

namespace net {

inline constexpr size_t kUdpReceiveBufferSize = 32768;
inline constexpr size_t kControlReceiveBufferSize = 32768;
inline constexpr size_t kEncodedVideoBufferSize = 131072;
inline constexpr size_t kVideoSendBufferSize = 32768;

// Brings the network up; every failure shows its box. True when everything came up.
bool StartNetwork(uint16_t tcpPort, uint16_t udpPort);

// The host's own IPv4 address: the host name's first IPv4 address, else ORVANE_BIND_ADDRESS
// when it names one, else the first up interface that is not loopback, else "127.0.0.1".
std::string DiscoverOwnAddress();

// The buffers StartNetwork allocated; nullptr before.
uint8_t* EncodedVideoBuffer();  // 131072 bytes: the ReceiveRing's store
uint8_t* VideoSendBuffer();     // 32768 bytes: each VideoData is built here

enum class Transport { Udp, Tcp };

// Thread entries. UdpReceiveThread, TcpAcceptThread: started by StartNetwork.
// ControlReceiveThread: started by the accept thread, one per kept connection, which it owns.
void UdpReceiveThread();
void TcpAcceptThread();
void ControlReceiveThread(platform::SocketHandle connection);

// Handles one datagram as the UDP receive thread does (source check included).
// Called on the UDP receive thread.
void DispatchUdpDatagram(const protocol::MessageView& message, platform::Ipv4Endpoint source);
// Handles one control message as a control receive thread does. Called on a control receive thread.
void DispatchControlMessage(const protocol::MessageView& message);

// Whether a UDP datagram from this source is handled at all: the directory server's or the peer's.
bool IsKnownSender(platform::Ipv4Endpoint source);
bool IsDirectoryServer(platform::Ipv4Endpoint source);

}  // namespace net
