// Loopback sockets for tests: a UDP or TCP endpoint on an address of its own in 127.0.0.0/8,
// with receive time-outs so that a missing message fails the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline sockaddr_in Address(const std::string& ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  return sa;
}

class UdpEndpoint {
 public:
  UdpEndpoint(const std::string& ip, uint16_t port) : ip_(ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Address(ip, port);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~UdpEndpoint() { close(fd_); }
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  const std::string& ip() const { return ip_; }

  void SendTo(const std::string& ip, uint16_t port, const void* data, size_t size) const {
    sockaddr_in sa = Address(ip, port);
    sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  void SendTo(const std::string& ip, uint16_t port, const std::vector<uint8_t>& data) const {
    SendTo(ip, port, data.data(), data.size());
  }

  // How many datagrams of this type arrive within the duration.
  int CountIn(int type, std::chrono::milliseconds duration) const {
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      if (Receive(type, std::chrono::milliseconds(100))) ++count;
    }
    return count;
  }

  // The next datagram whose type byte matches (any type when type < 0), or nothing in time.
  std::optional<std::vector<uint8_t>> Receive(int type, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::vector<uint8_t> buffer(65536);
      const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
      if (got < 0) return std::nullopt;
      buffer.resize(static_cast<size_t>(got));
      if (type < 0 || (buffer.size() > 1 && buffer[1] == type)) return buffer;
    }
  }

 private:
  std::string ip_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool bound_ = false;
};

// A TCP connection from a chosen local address.
class TcpConnection {
 public:
  TcpConnection(const std::string& localIp, const std::string& remoteIp, uint16_t remotePort) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Address(localIp, 0);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote = Address(remoteIp, remotePort);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~TcpConnection() { close(fd_); }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::vector<uint8_t>& data) const { send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
  // True when the other side closed the connection within the time.
  bool ClosedByPeer(std::chrono::milliseconds timeout) const {
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    return recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace testing_support
