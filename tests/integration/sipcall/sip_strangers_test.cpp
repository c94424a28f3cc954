// Strangers at the SIP agent: a source that floods INVITEs rings the phone at most a few times and
// gets nothing back for the rest, and another caller still gets through; requests that are not
// SIP, or offer nothing to take, never ring.
#include "sipcall/sip_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <optional>
#include <set>
#include <memory>

#include "core/diagnostic_log.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAgentAddress = "127.0.0.195";
// Each test's agent has a port of its own: ctest runs them side by side.
constexpr uint16_t kFloodedPort = 15199, kStrangersPort = 15198, kRepeatedPort = 15197, kPortsPort = 15196,
                   kManyPort = 15195;

// The bytes of every answer that comes to the socket within the time.
size_t ReceivedBytes(const testing_support::UdpEndpoint& socket, std::chrono::milliseconds within) {
  size_t bytes = 0;
  const auto until = std::chrono::steady_clock::now() + within;
  for (auto left = within; left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())) {
    if (const auto answer = socket.Receive(-1, left)) bytes += answer->size();
  }
  return bytes;
}

std::string Offer() { return testing_support::ReadFile(ORVANE_BARESIP_OFFER); }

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

// Events that count the calls that rang.
sipcall::AgentEvents Rings(std::atomic<int>& rang) {
  sipcall::AgentEvents events;
  events.incoming = [&rang](const sipcall::IncomingCall&) { ++rang; };
  return events;
}

TEST(SipStrangers, AFloodRingsAFewTimesAndGetsNothingBackForTheRest) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kFloodedPort, {42700, 42799}, ""},
                          Rings(rang));
  ASSERT_TRUE(agent.Start());
  const std::string offer = Offer();
  ASSERT_FALSE(offer.empty());

  testing_support::UdpEndpoint scanner("127.0.0.196", 0);
  size_t sent = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string invite = Invite(kFloodedPort, "127.0.0.196", scanner.port(), i, offer);
    sent += invite.size();
    scanner.SendTo(kAgentAddress, kFloodedPort, invite.data(), invite.size());
  }
  const size_t answered = ReceivedBytes(scanner, 1500ms);
  EXPECT_EQ(rang.load(), static_cast<int>(sipcall::kInvitesBurst)) << "the source's budget, and no more";
  EXPECT_LT(answered, sent / 4) << "the dropped INVITEs got no answer";

  // Another caller is not held back by the flood.
  testing_support::UdpEndpoint caller("127.0.0.197", 0);
  const std::string call = Invite(kFloodedPort, "127.0.0.197", caller.port(), 1000, offer);
  caller.SendTo(kAgentAddress, kFloodedPort, call.data(), call.size());
  EXPECT_TRUE(testing_support::WaitFor([&] { return rang.load() == static_cast<int>(sipcall::kInvitesBurst) + 1; }, 5s));
}

// A caller's INVITE sent again (its answer lost on the way, or a replay of it) is the same call.
TEST(SipStrangers, AnInviteSentAgainRingsOnce) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kRepeatedPort, {42700, 42799}, ""},
                          Rings(rang));
  ASSERT_TRUE(agent.Start());
  testing_support::UdpEndpoint caller("127.0.0.199", 0);
  const std::string invite = Invite(kRepeatedPort, "127.0.0.199", caller.port(), 1, Offer());
  for (int i = 0; i < 3; ++i) {
    caller.SendTo(kAgentAddress, kRepeatedPort, invite.data(), invite.size());
    ReceivedBytes(caller, 300ms);
  }
  EXPECT_EQ(rang.load(), 1);
}

TEST(SipStrangers, WhatIsNoCallNeverRings) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kStrangersPort, {42700, 42799}, ""},
                          Rings(rang));
  ASSERT_TRUE(agent.Start());
  testing_support::UdpEndpoint stranger("127.0.0.198", 0);
  struct Case {
    const char* what;
    std::string datagram;
  } cases[] = {
      {"not SIP", std::string(600, 'x')},
      {"an INVITE cut short", Invite(kStrangersPort, "127.0.0.198", stranger.port(), 1, Offer()).substr(0, 120)},
      {"an INVITE without an offer", Invite(kStrangersPort, "127.0.0.198", stranger.port(), 2, "")},
      {"an offer of audio alone", Invite(kStrangersPort, "127.0.0.198", stranger.port(), 3,
                                         "v=0\r\no=- 1 1 IN IP4 127.0.0.198\r\ns=-\r\nc=IN IP4 127.0.0.198\r\nt=0 0\r\n"
                                         "m=audio 7000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")},
      {"SDP that is none", Invite(kStrangersPort, "127.0.0.198", stranger.port(), 4, "this is no SDP")},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stranger.SendTo(kAgentAddress, kStrangersPort, c.datagram.data(), c.datagram.size());
    sent += c.datagram.size();
  }
  // Two seconds: a refusal sent again by a transaction would come twice more in them.
  EXPECT_LE(ReceivedBytes(stranger, 2000ms), sent) << "no more back than was sent, to a source that never acknowledged";
  EXPECT_EQ(rang.load(), 0);
}

// A scanner that sends from many ports of its address is one source: its budget is the address's.
TEST(SipStrangers, ManyPortsOfOneAddressShareItsBudget) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kPortsPort, {42800, 42899}, ""}, Rings(rang));
  ASSERT_TRUE(agent.Start());
  const std::string offer = Offer();
  std::vector<std::unique_ptr<testing_support::UdpEndpoint>> ports;
  for (int i = 0; i < 20; ++i) {
    ports.push_back(std::make_unique<testing_support::UdpEndpoint>("127.0.0.189", 0));
    const std::string invite = Invite(kPortsPort, "127.0.0.189", ports.back()->port(), 100 + i, offer);
    ports.back()->SendTo(kAgentAddress, kPortsPort, invite.data(), invite.size());
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(rang.load(), static_cast<int>(sipcall::kInvitesBurst)) << "twenty ports, one budget";
}

// Many addresses, each within its own budget, ring at most as many calls as the agent keeps at once;
// the others get a 486 no bigger than their INVITE, once.
TEST(SipStrangers, ManyAddressesRingNoMoreCallsThanTheAgentKeeps) {
  std::atomic<int> rang{0};
  sipcall::SipAgent agent({kAgentAddress, kManyPort, {42900, 42999}, ""}, Rings(rang));
  ASSERT_TRUE(agent.Start());
  const std::string offer = Offer();
  constexpr int kSources = 14;
  std::vector<std::unique_ptr<testing_support::UdpEndpoint>> sources;
  size_t sent = 0;
  for (int i = 0; i < kSources; ++i) {
    const std::string address = "127.0.1." + std::to_string(10 + i);
    sources.push_back(std::make_unique<testing_support::UdpEndpoint>(address, 0));
    ASSERT_TRUE(sources.back()->bound());
    const std::string invite = Invite(kManyPort, address, sources.back()->port(), 200 + i, offer);
    sent = invite.size();
    sources.back()->SendTo(kAgentAddress, kManyPort, invite.data(), invite.size());
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(rang.load(), static_cast<int>(sipcall::kCallsAtOnce));
  int refused = 0;
  for (size_t i = sipcall::kCallsAtOnce; i < sources.size(); ++i) {
    const std::optional<std::vector<uint8_t>> answer = sources[i]->Receive(-1, 500ms);
    ASSERT_TRUE(answer.has_value()) << "source " << i;
    const std::string text(answer->begin(), answer->end());
    EXPECT_EQ(text.rfind("SIP/2.0 486", 0), 0u) << text;
    EXPECT_LE(answer->size(), sent) << "no more back than the INVITE brought";
    const auto again = sources[i]->Receive(-1, 300ms);
    EXPECT_FALSE(again.has_value()) << "once: " << std::string(again ? std::string(again->begin(), again->end()) : "");
    ++refused;
  }
  EXPECT_EQ(refused, kSources - static_cast<int>(sipcall::kCallsAtOnce));
}

// Not a stranger's doing, but the field's: a call placed takes three ports of the media range (the
// video's RTP and RTCP, the text's, the audio's), wherever in the range the video's fell, even at
// its very end. With exactly three pairs of ports, each of twenty calls is placed (its INVITE goes).
TEST(SipMediaPorts, ACallPlacedFindsItsPortsWhereverTheVideoTookItsOwn) {
  std::atomic<int> ended{0};
  sipcall::AgentEvents events;
  events.ended = [&ended](const sipcall::CallEnded&) { ++ended; };
  sipcall::SipAgent agent({kAgentAddress, 15194, {46400, 46405}, ""}, events);
  ASSERT_TRUE(agent.Start());
  testing_support::UdpEndpoint callee("127.0.0.196", 0);
  ASSERT_TRUE(callee.bound());
  // A call's INVITE, not another try of an earlier one's or its CANCEL: its Call-ID is new.
  std::set<std::string> callIds;
  auto newInvite = [&] {
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = callee.Receive(-1, 100ms);
      if (!got) continue;
      const std::string text(got->begin(), got->end());
      const size_t at = text.find("Call-ID: ");
      if (text.rfind("INVITE ", 0) != 0 || at == std::string::npos) continue;
      if (callIds.insert(text.substr(at, text.find("\r\n", at) - at)).second) return true;
    }
    return false;
  };
  for (int call = 1; call <= 20; ++call) {
    SCOPED_TRACE(call);
    const uint32_t id = agent.Dial("sip:callee@127.0.0.196:" + std::to_string(callee.port()));
    ASSERT_TRUE(newInvite()) << "the call was not placed: " << core::DiagnosticLogText();
    agent.HangUp(id);
    ASSERT_TRUE(testing_support::WaitFor([&] { return ended.load() == call; }, 3s));
  }
}

}  // namespace
