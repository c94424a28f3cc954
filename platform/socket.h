// IPv4 UDP and TCP sockets over the POSIX socket API.
//
// Plain functions on socket handles; any thread may call them. One send is one datagram, so
// sends from different threads on one UDP socket do not interleave. Addresses are kept as
// 32-bit values in host byte order; dotted text is converted at the edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/units.h"

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

struct Ipv4Endpoint {
  uint32_t address = 0;  // host byte order
  uint16_t port = 0;
};

// The socket library needs no start on this platform; the granted version is the one asked for
// (major in the low byte, minor in the high byte, as the version word is packed).
bool StartSocketLibrary(uint16_t requestedVersion, uint16_t* grantedVersion);

SocketHandle CreateUdpSocket();
SocketHandle CreateTcpSocket();
// Binds to the dotted address ("0.0.0.0" for all) and port; false on a bad address or bind error.
bool BindIpv4(SocketHandle socket, const std::string& address, uint16_t port);
bool ListenWithMaxBacklog(SocketHandle socket);
// Waits for a connection; kInvalidSocket on failure.
SocketHandle AcceptConnection(SocketHandle listenSocket, Ipv4Endpoint* peer);

// Returns the bytes sent, or -1 on any error (including an address that is not dotted IPv4).
int SendTo(SocketHandle socket, const void* data, size_t size, const std::string& address, uint16_t port);
int SendTo(SocketHandle socket, const void* data, size_t size, Ipv4Endpoint destination);
struct OutgoingDatagram {
  Ipv4Endpoint destination;
  const void* data = nullptr;
  size_t size = 0;
};
// Sends each datagram in as few system calls as the system allows; returns how many went out.
size_t SendDatagrams(SocketHandle socket, const OutgoingDatagram* datagrams, size_t count);
// Receives one datagram of at most capacity bytes; -1 on error. A longer datagram is cut.
int ReceiveFrom(SocketHandle socket, void* buffer, size_t capacity, Ipv4Endpoint* source);
// Has the socket tell, with each datagram, which of this host's addresses it was sent to.
bool ReportReachedAddress(SocketHandle socket);
// ReceiveFrom that also gives the address the datagram was sent to (0 when the socket does not
// report it): a server bound to every address learns which one each client reaches.
int ReceiveFromTo(SocketHandle socket, void* buffer, size_t capacity, Ipv4Endpoint* source, uint32_t* reachedAddress);
// Receives at most capacity bytes of a stream; 0 when the peer closed, -1 on error.
int Receive(SocketHandle socket, void* buffer, size_t capacity);
// Waits at most timeoutMs until one of the sockets can be read (data, a connection to accept, or
// the end of the stream): which ones can, in their order; nothing when the wait itself failed.
std::optional<std::vector<bool>> WaitReadable(const std::vector<SocketHandle>& sockets, core::Milliseconds timeout);
// Makes a receive give up after this long (it then returns -1); 0 waits for ever.
bool SetReceiveTimeout(SocketHandle socket, int milliseconds);
// Asks the kernel to hold up to this many bytes of received datagrams, so that a burst waits
// instead of being dropped; the kernel may grant less (its limit, net.core.rmem_max).
void SetReceiveBufferSize(SocketHandle socket, int bytes);
// Ends both directions so that a thread blocked in Receive wakes with 0; the fd stays valid.
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);
// The local endpoint a socket is bound to (port 0 when unknown).
Ipv4Endpoint LocalEndpoint(SocketHandle socket);

bool ParseIpv4(const std::string& dotted, uint32_t* address);
std::string FormatIpv4(uint32_t address);

// At most 80 bytes of the host name; empty when it cannot be read.
std::string HostName();
// Whether an address is in 127.0.0.0/8.
bool IsLoopbackIpv4(uint32_t address);
// Whether an address is in one of the private ranges of homes and offices: 10.0.0.0/8,
// 172.16.0.0/12 and 192.168.0.0/16.
bool IsPrivateIpv4(uint32_t address);
// The first IPv4 address the name resolves to that is not a loopback address (Debian maps the host
// name to 127.0.1.1 or 127.0.0.1, which reaches nobody else); empty when none.
std::string ResolveIpv4(const std::string& hostName);
// The first IPv4 address of an interface that is up and not loopback; empty when none.
std::string FirstUpInterfaceIpv4();

}  // namespace platform
