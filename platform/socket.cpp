/*
 * Wraps the POSIX socket calls so that callers deal in plain handles and host-order IPv4
 * addresses. ToSockaddr and FromSockaddr do the byte-order change on the way into and out of the
 * kernel, and ParseIpv4 and FormatIpv4 do the same for dotted text. A server creates a socket,
 * binds it, listens and then accepts; a UDP user creates, binds and then sends or receives.
 * Blocking receives and accepts start again when a signal interrupts them, so a negative result
 * means a real failure or a timeout. No state is kept here besides what the kernel holds for a
 * handle.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

sockaddr_in ToSockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  return sa;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
  return Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

}  // namespace

bool StartSocketLibrary(uint16_t requestedVersion, uint16_t* grantedVersion) {
  // Grants whatever version was asked for; a caller that does not care passes null.
  if (grantedVersion != nullptr) *grantedVersion = requestedVersion;
  return true;
}

SocketHandle CreateUdpSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

SocketHandle CreateTcpSocket() {
  SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0) {
    // Lets the phone start again at once after a call left connections in TIME_WAIT; a port that
    // another process listens on still fails to bind.
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  return s;
}

bool BindIpv4(SocketHandle socket, const std::string& address, uint16_t port) {
  uint32_t parsed = 0;
  // Checked before the bind, so a host name or malformed text leaves the socket unbound and free
  // for another try.
  if (!ParseIpv4(address, &parsed)) return false;
  sockaddr_in sa = ToSockaddr({parsed, port});
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool ListenWithMaxBacklog(SocketHandle socket) { return ::listen(socket, SOMAXCONN) == 0; }

SocketHandle AcceptConnection(SocketHandle listenSocket, Ipv4Endpoint* peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  SocketHandle s;
  // A signal that lands during the wait is not a failure of the listening socket, so the wait
  // begins again.
  do {
    s = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  // The peer is written only on success; after a failure it keeps its old contents.
  if (s >= 0 && peer != nullptr) *peer = FromSockaddr(sa);
  return s;
}

int SendTo(SocketHandle socket, const void* data, size_t size, Ipv4Endpoint destination) {
  sockaddr_in sa = ToSockaddr(destination);
  // MSG_NOSIGNAL turns a broken connection into an error result; without it SIGPIPE could end the
  // process.
  ssize_t sent = ::sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int SendTo(SocketHandle socket, const void* data, size_t size, const std::string& address, uint16_t port) {
  uint32_t parsed = 0;
  if (!ParseIpv4(address, &parsed)) return -1;
  return SendTo(socket, data, size, Ipv4Endpoint{parsed, port});
}

// Hands the datagrams to the kernel in groups of up to 64, and moves on by the number it accepted.
// Of 100 datagrams the first round offers 64 and the second 36. If the one at index 10 is refused,
// the first call returns 10, the next call starts with the refused one and fails, it is skipped,
// and sending resumes at index 11. The result is then 99, so a count below the input says that
// some were refused, not which.
size_t SendDatagrams(SocketHandle socket, const OutgoingDatagram* datagrams, size_t count) {
  constexpr size_t kBatch = 64;
  size_t next = 0, delivered = 0;
  while (next < count) {
    const size_t batch = std::min(kBatch, count - next);
    // The message headers point into these arrays, so all three must live until sendmmsg returns.
    // They are rebuilt each round because the batch may start at a new index.
    sockaddr_in addresses[kBatch];
    iovec parts[kBatch];
    mmsghdr messages[kBatch] = {};
    for (size_t i = 0; i < batch; ++i) {
      const OutgoingDatagram& d = datagrams[next + i];
      addresses[i] = ToSockaddr(d.destination);
      parts[i] = iovec{const_cast<void*>(d.data), d.size};
      messages[i].msg_hdr.msg_name = &addresses[i];
      messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int went = ::sendmmsg(socket, messages, static_cast<unsigned>(batch), MSG_NOSIGNAL);
    // Nothing went out, so next stays where it is and the same batch is offered again.
    if (went < 0 && errno == EINTR) continue;
    if (went > 0) {
      next += static_cast<size_t>(went);
      delivered += static_cast<size_t>(went);
    } else {
      ++next;  // the system refused this one (an unreachable destination, say): the rest go on
    }
  }
  return delivered;
}

int ReceiveFrom(SocketHandle socket, void* buffer, size_t capacity, Ipv4Endpoint* source) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t got;
  do {
    got = ::recvfrom(socket, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (got < 0 && errno == EINTR);
  // A result of 0 is an empty datagram, which still has a source; on a UDP socket it does not mean
  // that the peer closed.
  if (got >= 0 && source != nullptr) *source = FromSockaddr(sa);
  return got < 0 ? -1 : static_cast<int>(got);
}

bool ReportReachedAddress(SocketHandle socket) {
  const int on = 1;
  return ::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

int ReceiveFromTo(SocketHandle socket, void* buffer, size_t capacity, Ipv4Endpoint* source, uint32_t* reachedAddress) {
  sockaddr_in sa{};
  iovec data{buffer, capacity};
  // Room for one packet-information record, aligned because the kernel lays a cmsghdr at its
  // start.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &sa;
  message.msg_namelen = sizeof sa;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, 0);
  } while (got < 0 && errno == EINTR);
  // Returning here leaves both outputs untouched on failure.
  if (got < 0) return -1;
  if (source != nullptr) *source = FromSockaddr(sa);
  if (reachedAddress != nullptr) {
    *reachedAddress = 0;
    // The record is there only if ReportReachedAddress was called on this socket earlier;
    // otherwise the loop finds none and the address stays 0.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        // Copied out rather than read through a cast pointer, as the data of a control message
        // need not be aligned for the structure.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        *reachedAddress = ntohl(info.ipi_addr.s_addr);
      }
    }
  }
  return static_cast<int>(got);
}

int Receive(SocketHandle socket, void* buffer, size_t capacity) {
  ssize_t got;
  do {
    got = ::recv(socket, buffer, capacity, 0);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int>(got);
}

std::optional<std::vector<bool>> WaitReadable(const std::vector<SocketHandle>& sockets, core::Milliseconds timeout) {
  std::vector<pollfd> polled(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) polled[i] = pollfd{sockets[i], POLLIN, 0};
  int ready;
  do {
    // The limit keeps the cast from turning a large timeout negative, which poll would take as
    // waiting without end.
    ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<uint32_t>(timeout.value, INT32_MAX)));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::nullopt;
  std::vector<bool> readable(sockets.size());
  // Any event counts, not just POLLIN: poll also reports errors and hang-ups, and the caller
  // learns of those from its next receive. After a timeout all the entries are false, which
  // differs from the empty optional of a failed wait.
  for (size_t i = 0; i < sockets.size(); ++i) readable[i] = polled[i].revents != 0;
  return readable;
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
  // Splits the time into whole seconds and microseconds: 2500 becomes 2 s and 500000 us.
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void SetReceiveBufferSize(SocketHandle socket, int bytes) {
  // As root the kernel's limit does not apply; elsewhere the plain request gets what it allows.
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
}

void ShutdownSocket(SocketHandle socket) {
  // The handle is not released here, so its number cannot be reused while another thread still
  // blocks on it; CloseSocket follows once that thread is done.
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void CloseSocket(SocketHandle socket) {
  if (socket >= 0) ::close(socket);
}

Ipv4Endpoint LocalEndpoint(SocketHandle socket) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return FromSockaddr(sa);
}

bool ParseIpv4(const std::string& dotted, uint32_t* address) {
  in_addr a{};
  // inet_pton takes four decimal parts and nothing else, so "localhost" and "10.1" are refused,
  // and the output is left untouched.
  if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

std::string FormatIpv4(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string HostName() {
  // One byte more than gethostname is told of: a name cut at 80 bytes may come without a
  // terminator, and the last zero supplies it.
  char name[81] = {};
  if (::gethostname(name, 80) != 0) return {};
  return name;
}

bool IsLoopbackIpv4(uint32_t address) { return (address >> 24) == 127; }

bool IsPrivateIpv4(uint32_t address) {
  return (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1) || (address >> 16) == ((192u << 8) | 168);
}

std::string ResolveIpv4(const std::string& hostName) {
  if (hostName.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return {};
  std::string dotted;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    if (IsLoopbackIpv4(address)) continue;
    dotted = FormatIpv4(address);
    // Leaves the loop instead of returning, so that the list is still freed below.
    break;
  }
  ::freeaddrinfo(result);
  return dotted;
}

std::string FirstUpInterfaceIpv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string dotted;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // getifaddrs also lists interfaces without an address, whose pointer is null, and other
    // address families.
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
    dotted = FormatIpv4(ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr));
    break;
  }
  ::freeifaddrs(list);
  return dotted;
}

}  // namespace platform
