// Strangers at the SIP agent: a source that floods INVITEs rings the phone at most a few times and
// gets nothing back for the rest, and another caller still gets through; requests that are not
// SIP, or offer nothing to take, never ring.
#include "sipcall/sip_agent.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAgentAddress = "127.0.0.195";
// Each test's agent has a port of its own: ctest runs them side by side.
constexpr uint16_t kFloodedPort = 15199, kStrangersPort = 15198;

class UdpSocket {
 public:
  explicit UdpSocket(const char* address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
  }
  ~UdpSocket() { close(fd_); }
  uint16_t Port() const { return port_; }
  void SendToAgent(uint16_t port, const std::string& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kAgentAddress, &to.sin_addr);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The bytes of every answer that comes within the time.
  size_t ReceivedBytes(std::chrono::milliseconds within) const {
    size_t bytes = 0;
    const auto until = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) bytes += static_cast<size_t>(got);
    }
    return bytes;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

std::string Offer() {
  std::ifstream file(ORVANE_BARESIP_OFFER, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Invite(uint16_t agentPort, const std::string& from, uint16_t port, int n, const std::string& body) {
  const std::string at = from + ":" + std::to_string(port);
  return "INVITE sip:orvane@" + std::string(kAgentAddress) + ":" + std::to_string(agentPort) + " SIP/2.0\r\n"
         "Via: SIP/2.0/UDP " + at + ";branch=z9hG4bK-stranger-" + std::to_string(n) + ";rport\r\n"
         "Max-Forwards: 70\r\n"
         "From: \"Scanner\" <sip:scan@" + at + ">;tag=t" + std::to_string(n) + "\r\n"
         "To: <sip:orvane@" + std::string(kAgentAddress) + ">\r\n"
         "Call-ID: stranger-" + std::to_string(n) + "@" + from + "\r\n"
         "CSeq: 1 INVITE\r\n"
         "Contact: <sip:scan@" + at + ">\r\n" +
         (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SipStrangers, AFloodRingsAFewTimesAndGetsNothingBackForTheRest) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kFloodedPort, {kAgentAddress, 41100, 41102, 41104}},
                          {[&](const sipcall::IncomingCall&) { ++rang; }, {}, {}});
  ASSERT_TRUE(agent.Start());
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());

  UdpSocket scanner("127.0.0.196");
  size_t sent = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string invite = Invite(kFloodedPort, "127.0.0.196", scanner.Port(), i, offer);
    sent += invite.size();
    scanner.SendToAgent(kFloodedPort, invite);
  }
  const size_t answered = scanner.ReceivedBytes(1500ms);
  EXPECT_EQ(rang.load(), static_cast<int>(sipcall::kInvitesBurst)) << "the source's budget, and no more";
  EXPECT_LT(answered, sent / 4) << "the dropped INVITEs got no answer";

  // Another caller is not held back by the flood.
  UdpSocket caller("127.0.0.197");
  caller.SendToAgent(kFloodedPort, Invite(kFloodedPort, "127.0.0.197", caller.Port(), 1000, offer));
  EXPECT_TRUE(testing_support::WaitFor([&] { return rang.load() == static_cast<int>(sipcall::kInvitesBurst) + 1; }, 5s));
}

TEST(SipStrangers, WhatIsNoCallNeverRings) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kStrangersPort, {kAgentAddress, 41100, 41102, 41104}},
                          {[&](const sipcall::IncomingCall&) { ++rang; }, {}, {}});
  ASSERT_TRUE(agent.Start());
  UdpSocket stranger("127.0.0.198");
  struct Case {
    const char* what;
    std::string datagram;
  } cases[] = {
      {"not SIP", std::string(600, 'x')},
      {"an INVITE cut short", Invite(kStrangersPort, "127.0.0.198", stranger.Port(), 1, Offer()).substr(0, 120)},
      {"an INVITE without an offer", Invite(kStrangersPort, "127.0.0.198", stranger.Port(), 2, "")},
      {"an offer of audio alone", Invite(kStrangersPort, "127.0.0.198", stranger.Port(), 3,
                                         "v=0\r\no=- 1 1 IN IP4 127.0.0.198\r\ns=-\r\nc=IN IP4 127.0.0.198\r\nt=0 0\r\n"
                                         "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")},
      {"SDP that is none", Invite(kStrangersPort, "127.0.0.198", stranger.Port(), 4, "this is no SDP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stranger.SendToAgent(kStrangersPort, c.datagram);
  }
  stranger.ReceivedBytes(1000ms);
  EXPECT_EQ(rang.load(), 0);
}

}  // namespace
