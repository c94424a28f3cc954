// Text as it is typed between Orvane's SIP agent and a text phone of the test's own, built from the
// RFCs (Debian's baresip has no text stream): the test's phone sends an INVITE offering T.140 with
// RFC 2198 redundancy, acknowledges the answer, and encodes and decodes RTP (RFC 3550) and its
// redundant blocks itself. Keystrokes cross both ways; with 5 % of the packets lost nothing is
// lost, and a keystroke reaches the peer in at most 300 ms at the median.
#include "sipcall/sip_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/text_phone.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAgentAddress = "127.0.0.192";
constexpr const char* kPeerAddress = "127.0.0.193";
// Each test has ports of its own: ctest runs them side by side.
struct Ports {
  uint16_t agentSip, agentMedia, peerSip, peerText;
};
using testing_support::TextPhone;
struct TextCall : ::testing::Test {
  explicit TextCall(const Ports& ports, bool text = true, const std::string& sdpAddress = "")
      : ports(ports), text(text), phone({kPeerAddress, ports.peerSip, ports.peerText, kAgentAddress, ports.agentSip, sdpAddress}) {}
  void SetUp() override {
    sipcall::AgentEvents events;
    events.incoming = [this](const sipcall::IncomingCall& call) {
      std::lock_guard<std::mutex> lock(mutex);
      incoming = call;
    };
    events.text = [this](uint32_t, const std::string& arrived) {
      std::lock_guard<std::mutex> lock(mutex);
      typed += arrived;
    };
    events.messageAnswered = [this](uint32_t, bool delivered) {
      std::lock_guard<std::mutex> lock(mutex);
      answered.push_back(delivered);
    };
    agent = std::make_unique<sipcall::SipAgent>(sipcall::AgentConfig{kAgentAddress, ports.agentSip, {ports.agentMedia, static_cast<uint16_t>(ports.agentMedia + 19)}, ""}, events);
    ASSERT_TRUE(agent->Start());
    phone.Invite(text);
    ASSERT_TRUE(testing_support::WaitFor([this] {
      std::lock_guard<std::mutex> lock(mutex);
      return incoming.has_value();
    }, 5s));
    agent->Answer(incoming->id);
    ASSERT_TRUE(phone.AwaitAnswer(5s));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(incoming->media.text.has_value(), text);
    if (text) EXPECT_TRUE(incoming->media.text->redundancy);
  }
  std::string Typed() {
    std::lock_guard<std::mutex> lock(mutex);
    return typed;
  }

  const Ports ports;
  const bool text;
  std::mutex mutex;
  std::optional<sipcall::IncomingCall> incoming;
  std::string typed;
  std::vector<bool> answered;  // the MESSAGEs sent, delivered or not
  std::unique_ptr<sipcall::SipAgent> agent;
  TextPhone phone;
};

struct TextToTheAgent : TextCall {
  TextToTheAgent() : TextCall({15091, 43300, 15092, 44100}) {}
};
struct TextFromTheAgent : TextCall {
  TextFromTheAgent() : TextCall({15093, 43320, 15094, 44110}) {}
};

// The caller's SDP names a third party's address as where its media goes.
constexpr const char* kThirdParty = "127.0.0.194";
struct SdpNamingAThirdParty : TextCall {
  SdpNamingAThirdParty() : TextCall({15089, 43360, 15090, 44130}, true, kThirdParty) {}
};

struct MessagesWithoutText : TextCall {
  MessagesWithoutText() : TextCall({15095, 43340, 15096, 44120}, false) {}
};

const std::string kText = "Hello, can you see me? \xE2\x80\xA8" "Grüße, 手話 ok\xE2\x80\xA8";

TEST_F(TextToTheAgent, ArriveWholeThroughFivePercentLoss) {
  std::mt19937 random(7);
  std::bernoulli_distribution lost(0.05);
  size_t dropped = 0;
  // One character a packet, as a quick typist's phone sends it.
  for (size_t at = 0; at < kText.size();) {
    size_t next = at + 1;
    while (next < kText.size() && (static_cast<unsigned char>(kText[next]) & 0xC0) == 0x80) ++next;
    const bool drop = lost(random);
    dropped += drop;
    phone.Type(kText.substr(at, next - at), drop);
    at = next;
    std::this_thread::sleep_for(5ms);
  }
  // The last keystrokes' redundancy comes with two empty packets after them.
  phone.Type("", false);
  phone.Type("", false);
  EXPECT_GT(dropped, 0u) << "the loss is the test's";
  std::cout << dropped << " of the text's packets dropped\n";
  EXPECT_TRUE(testing_support::WaitFor([&] { return Typed() == kText; }, 3s)) << Typed() << "\n" << dropped << " dropped";
}

TEST_F(TextFromTheAgent, ReachThePeerInTimeAndWholeThroughFivePercentLoss) {
  // One packet in twenty lost, the first of them early: the agent sends a packet at most every
  // 300 ms, a score of them for this text.
  size_t packets = 0, dropped = 0;
  std::vector<Clock::time_point> typedAt;
  std::thread typist([&] {
    // A keystroke every 120 ms, as a person types.
    for (size_t at = 0; at < kText.size();) {
      size_t next = at + 1;
      while (next < kText.size() && (static_cast<unsigned char>(kText[next]) & 0xC0) == 0x80) ++next;
      for (size_t k = at; k < next; ++k) typedAt.push_back(Clock::now());
      agent->Type(incoming->id, kText.substr(at, next - at));
      at = next;
      std::this_thread::sleep_for(120ms);
    }
  });
  const TextPhone::Read read = phone.ReadFor(std::chrono::milliseconds(120 * 40 + 2000), [&] {
    const bool lost = packets++ % 20 == 4;
    dropped += lost;
    return lost;
  });
  typist.join();
  EXPECT_GT(dropped, 0u) << "the loss is the test's";
  EXPECT_EQ(read.text, kText);
  ASSERT_EQ(read.arrivals.size(), typedAt.size());
  std::vector<double> delays;
  for (size_t i = 0; i < typedAt.size(); ++i) delays.push_back(std::chrono::duration<double, std::milli>(read.arrivals[i] - typedAt[i]).count());
  std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
  EXPECT_LE(delays[delays.size() / 2], 300.0) << "the median keystroke's time to the peer, in ms";
  std::cout << "median keystroke to the peer " << delays[delays.size() / 2] << " ms, " << dropped << " of " << packets
            << " packets dropped\n";
}

// A peer that offers no text stream but takes MESSAGE: a chat line goes to it as one, and its own
// MESSAGE in the call arrives as a finished line; a MESSAGE outside every call is refused and
// shows nothing.
TEST_F(MessagesWithoutText, LinesGoAndComeAsMessages) {
  agent->SendMessage(incoming->id, "Grüße aus Köln");
  EXPECT_EQ(phone.ReceiveMessage(), "Grüße aus Köln");
  EXPECT_TRUE(testing_support::WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answered == std::vector<bool>{true};
  }, 3s));
  EXPECT_EQ(phone.SendMessage("hello there"), 200);
  EXPECT_TRUE(testing_support::WaitFor([&] { return Typed() == "hello there\xE2\x80\xA8"; }, 3s)) << Typed();
  EXPECT_EQ(phone.SendMessage("from nowhere", "no-such-call"), 481);
  EXPECT_EQ(phone.SendMessage(std::string(sipcall::kMaxMessageBytes + 1, 'x')), 413);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Typed(), "hello there\xE2\x80\xA8") << "nothing else arrived";
}

// A caller whose SDP names somebody else's address cannot turn the call's media on them: nothing
// goes there, and once the caller's own media comes from its address, the media goes to it.
TEST_F(SdpNamingAThirdParty, GetsNothingUntilTheCallersOwnMediaComes) {
  testing_support::UdpEndpoint thirdParty(kThirdParty, ports.peerText);
  ASSERT_TRUE(thirdParty.bound());
  agent->Type(incoming->id, "is anybody there");
  EXPECT_FALSE(thirdParty.Receive(-1, 1500ms).has_value()) << "the third party got the call's text";

  phone.Type("yes", false);
  phone.Type("", false);
  ASSERT_TRUE(testing_support::WaitFor([&] { return Typed() == "yes"; }, 3s)) << Typed();
  agent->Type(incoming->id, "hello");
  const TextPhone::Read read = phone.ReadFor(1500ms, [] { return false; });
  EXPECT_EQ(read.text, "hello") << "the media goes to where the caller's own came from";
  EXPECT_FALSE(thirdParty.Receive(-1, 200ms).has_value());
}

}  // namespace
