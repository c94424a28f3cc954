// What a host of the end-to-end tests sends and receives over UDP, as the wire carries it: a
// thread of its own joins the host's network namespace and reads a packet socket on its eth0
// (both directions). Each datagram is kept with its time, addresses, ports, length and its first
// bytes (as many as asked, at most what its first fragment holds); fragments after the first
// belong to a datagram already kept.
//
// The capture thread writes, the test thread takes; a lock keeps them apart.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct CapturedDatagram {
  double seconds = 0;  // since the capture began
  uint32_t source = 0, destination = 0;  // host order
  uint16_t sourcePort = 0, destinationPort = 0;
  size_t length = 0;   // of the UDP payload
  std::vector<uint8_t> head;  // its first bytes (at most kHeadBytes)
};

class UdpCapture {
 public:
  static constexpr size_t kHeadBytes = 16;

  // headBytes: how much of each datagram's first fragment to keep.
  explicit UdpCapture(const std::string& netnsName, size_t headBytes = kHeadBytes)
      : headBytes_(headBytes), start_(std::chrono::steady_clock::now()) {
    thread_ = std::thread([this, netnsName] { Run(netnsName); });
    for (int i = 0; i < 100 && !ready_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~UdpCapture() {
    stop_.store(true);
    thread_.join();
  }
  UdpCapture(const UdpCapture&) = delete;
  UdpCapture& operator=(const UdpCapture&) = delete;

  // False, with the reason, when the thread could not join the namespace or open its socket.
  bool Ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.load() && failure_.empty();
  }
  std::string Failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  std::vector<CapturedDatagram> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(datagrams_, {});
  }

 private:
  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = why;
    ready_.store(true);
  }

  void Run(const std::string& netnsName) {
    const int ns = open(("/var/run/netns/" + netnsName).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      if (ns >= 0) close(ns);
      return Fail("cannot join the namespace " + netnsName);
    }
    close(ns);
    // Only a socket for every protocol sees what the host sends as well as what it receives.
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
    const timeval wait{0, 100000};
    if (fd < 0 || where.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
      if (fd >= 0) close(fd);
      return Fail("cannot open a packet socket on eth0 in " + netnsName);
    }
    ready_.store(true);
    std::vector<uint8_t> packet(65536);
    while (!stop_.load()) {
      sockaddr_ll from{};
      socklen_t fromSize = sizeof from;
      const ssize_t got = recvfrom(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (got > 0 && from.sll_protocol == htons(ETH_P_IP)) Keep(packet.data(), static_cast<size_t>(got));
    }
    close(fd);
  }

  void Keep(const uint8_t* ip, size_t size) {
    if (size < 20 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP) return;
    const size_t headerBytes = static_cast<size_t>(ip[0] & 0x0f) * 4;
    const unsigned fragmentOffset = ((ip[6] & 0x1f) << 8) | ip[7];
    if (fragmentOffset != 0 || size < headerBytes + 8) return;
    const uint8_t* udp = ip + headerBytes;
    CapturedDatagram d;
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    d.source = (uint32_t{ip[12]} << 24) | (uint32_t{ip[13]} << 16) | (uint32_t{ip[14]} << 8) | ip[15];
    d.destination = (uint32_t{ip[16]} << 24) | (uint32_t{ip[17]} << 16) | (uint32_t{ip[18]} << 8) | ip[19];
    d.sourcePort = static_cast<uint16_t>((udp[0] << 8) | udp[1]);
    d.destinationPort = static_cast<uint16_t>((udp[2] << 8) | udp[3]);
    const size_t udpLength = static_cast<size_t>((udp[4] << 8) | udp[5]);
    d.length = udpLength >= 8 ? udpLength - 8 : 0;
    const size_t held = size - headerBytes - 8;
    d.head.assign(udp + 8, udp + 8 + std::min({held, d.length, headBytes_}));
    std::lock_guard<std::mutex> lock(mutex_);
    datagrams_.push_back(std::move(d));
  }

  const size_t headBytes_;
  const std::chrono::steady_clock::time_point start_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  mutable std::mutex mutex_;
  std::string failure_;                      // guarded by mutex_
  std::vector<CapturedDatagram> datagrams_;  // guarded by mutex_
};

}  // namespace testing_support
