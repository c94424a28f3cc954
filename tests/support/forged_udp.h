// A datagram with a source address and port of the test's choosing, as a stranger who forges
// them would send it: an IPv4 packet built by hand and sent on a raw socket (root only).
//
// Test threads only.
#pragma once

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// Whether this process may send forged datagrams at all.
inline bool CanForgeDatagrams() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Sends payload to toIp:toPort as if it came from fromIp:fromPort; false when it could not.
inline bool SendForgedUdp(const std::string& fromIp, uint16_t fromPort, const std::string& toIp, uint16_t toPort,
                          const std::vector<uint8_t>& payload) {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) return false;
  std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
  auto* ip = reinterpret_cast<iphdr*>(packet.data());
  auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 64;
  ip->protocol = IPPROTO_UDP;
  ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
  inet_pton(AF_INET, fromIp.c_str(), &ip->saddr);
  inet_pton(AF_INET, toIp.c_str(), &ip->daddr);
  udp->source = htons(fromPort);
  udp->dest = htons(toPort);
  udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
  udp->check = 0;  // no checksum, which IPv4 allows
  if (!payload.empty()) std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(toPort);
  inet_pton(AF_INET, toIp.c_str(), &to.sin_addr);
  const ssize_t sent = sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
  return sent == static_cast<ssize_t>(packet.size());
}

}  // namespace testing_support
