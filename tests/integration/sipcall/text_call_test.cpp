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
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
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
constexpr uint8_t kRed = 100, kT140 = 98;
constexpr uint32_t kPeerSsrc = 0x7E570001;

// The value of a header line ("To: ...") of a SIP message, without its name.
std::string Header(const std::string& message, const std::string& name) {
  const size_t at = message.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  const size_t start = message.find_first_not_of(' ', at + name.size() + 3);
  return message.substr(start, message.find("\r\n", start) - start);
}

// The port of the answer's m=text line.
uint16_t TextPortOf(const std::string& sdp) {
  const size_t at = sdp.find("m=text ");
  return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(sdp.substr(at + 7)));
}

// One RTP packet (RFC 3550): the fixed header, then the payload.
std::vector<uint8_t> Rtp(uint8_t type, uint16_t sequence, uint32_t timestamp, bool marker, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | type), static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence), static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16), static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp), kPeerSsrc >> 24, (kPeerSsrc >> 16) & 0xFF, (kPeerSsrc >> 8) & 0xFF,
                            kPeerSsrc & 0xFF};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A T.140 text phone as RFC 4103 and RFC 2198 describe it, on its own sockets.
class TextPhone {
 public:
  explicit TextPhone(const Ports& ports) : ports_(ports), sip_(kPeerAddress, ports.peerSip), text_(kPeerAddress, ports.peerText) {}

  // Calls the agent; once it rings, the agent is told to answer; then the call is acknowledged.
  // Without text the offer is video alone, and the phone says it takes MESSAGE instead.
  bool Call(sipcall::SipAgent& agent, const std::function<std::optional<uint32_t>()>& rang, bool text = true) {
    const std::string peer = std::string(kPeerAddress) + ":" + std::to_string(ports_.peerSip);
    const std::string agentAt = std::string(kAgentAddress) + ":" + std::to_string(ports_.agentSip);
    const std::string media =
        text ? "m=text " + std::to_string(ports_.peerText) +
                   " RTP/AVP 100 98\r\na=rtpmap:100 red/1000\r\na=rtpmap:98 t140/1000\r\na=fmtp:100 98/98/98\r\n"
             : "m=video " + std::to_string(ports_.peerText) +
                   " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
    const std::string sdp = std::string("v=0\r\no=- 1 1 IN IP4 ") + kPeerAddress + "\r\ns=-\r\nc=IN IP4 " + kPeerAddress +
                            "\r\nt=0 0\r\n" + media;
    const std::string invite = "INVITE sip:orvane@" + agentAt + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer +
                               ";branch=z9hG4bK-text-1;rport\r\nMax-Forwards: 70\r\nFrom: \"Text Phone\" <sip:text@" + peer +
                               ">;tag=tp1\r\nTo: <sip:orvane@" + agentAt + ">\r\nCall-ID: text-call-1@" + kPeerAddress +
                               "\r\nCSeq: 1 INVITE\r\nContact: <sip:text@" + peer + ">\r\n" +
                               (text ? "" : "Allow: INVITE, ACK, BYE, CANCEL, MESSAGE\r\n") + "Content-Type: application/sdp\r\n"
                               "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    sip_.SendTo(kAgentAddress, ports_.agentSip, invite.data(), invite.size());
    std::optional<uint32_t> id;
    if (!testing_support::WaitFor([&] { return (id = rang()).has_value(); }, 5s)) return false;
    agent.Answer(*id);
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = sip_.Receive(-1, 500ms);
      if (!got) continue;
      const std::string answer(got->begin(), got->end());
      if (answer.rfind("SIP/2.0 200", 0) != 0) continue;
      agentText_ = text ? TextPortOf(answer.substr(answer.find("\r\n\r\n"))) : 1;
      agentTag_ = Header(answer, "To");
      const std::string ack = "ACK sip:orvane@" + agentAt + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer +
                              ";branch=z9hG4bK-text-2;rport\r\n"
                              "Max-Forwards: 70\r\nFrom: " + Header(answer, "From") + "\r\nTo: " + Header(answer, "To") +
                              "\r\nCall-ID: text-call-1@" + kPeerAddress + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
      sip_.SendTo(kAgentAddress, ports_.agentSip, ack.data(), ack.size());
      return agentText_ != 0;
    }
    return false;
  }

  // Sends one keystroke at once, with the two generations before it; lost on the way when drop says so.
  void Type(const std::string& text, bool drop) {
    std::vector<uint8_t> payload;
    for (size_t g = 0; g < history_.size(); ++g) {
      const auto& [timestamp, bytes] = history_[g];
      const uint32_t offset = now_ - timestamp;
      payload.insert(payload.end(), {static_cast<uint8_t>(0x80 | kT140), static_cast<uint8_t>(offset >> 6),
                                     static_cast<uint8_t>((offset & 0x3F) << 2 | bytes.size() >> 8),
                                     static_cast<uint8_t>(bytes.size())});
    }
    payload.push_back(kT140);
    for (const auto& [timestamp, bytes] : history_) payload.insert(payload.end(), bytes.begin(), bytes.end());
    payload.insert(payload.end(), text.begin(), text.end());
    const std::vector<uint8_t> packet = Rtp(kRed, sequence_++, now_, history_.empty(), payload);
    if (!drop) text_.SendTo(kAgentAddress, agentText_, packet);
    history_.push_back({now_, std::string(text)});
    if (history_.size() > 2) history_.erase(history_.begin());
    now_ += 100;
  }

  // What the agent's packets carry, put back in order with their redundancy: the text that came
  // (and how many packets were let through), read until the time is over. drop says which of the
  // packets that come are lost on the way.
  struct Read {
    std::string text;
    std::vector<Clock::time_point> arrivals;  // of each new character, in order
  };
  Read ReadFor(std::chrono::milliseconds duration, const std::function<bool()>& drop) {
    Read read;
    std::optional<uint16_t> last;
    for (auto until = Clock::now() + duration; Clock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = text_.Receive(-1, 50ms);
      if (!got || got->size() < 12 || drop()) continue;
      const std::vector<uint8_t>& p = *got;
      const uint16_t sequence = static_cast<uint16_t>(p[2] << 8 | p[3]);
      const uint8_t type = p[1] & 0x7F;
      size_t at = 12 + 4 * static_cast<size_t>(p[0] & 0x0F);
      // The blocks: redundant ones (with their lengths), then the primary.
      std::vector<std::pair<size_t, size_t>> blocks;
      std::vector<size_t> lengths;
      if (type == kRed) {
        while (at < p.size() && (p[at] & 0x80) != 0) {
          lengths.push_back(static_cast<size_t>(p[at + 2] & 0x03) << 8 | p[at + 3]);
          at += 4;
        }
        ++at;
      }
      for (size_t length : lengths) {
        blocks.push_back({at, length});
        at += length;
      }
      blocks.push_back({at, p.size() - at});
      const size_t missing = last ? static_cast<uint16_t>(sequence - *last - 1) : 0;
      if (last && static_cast<int16_t>(static_cast<uint16_t>(sequence - *last)) <= 0) continue;
      last = sequence;
      const size_t redundant = blocks.size() - 1;
      if (missing > redundant) read.text += "\xEF\xBF\xBD";
      std::string added;
      for (size_t back = std::min(missing, redundant); back >= 1; --back) {
        added.append(reinterpret_cast<const char*>(p.data()) + blocks[redundant - back].first, blocks[redundant - back].second);
      }
      added.append(reinterpret_cast<const char*>(p.data()) + blocks.back().first, blocks.back().second);
      for (size_t bom = added.find("\xEF\xBB\xBF"); bom != std::string::npos; bom = added.find("\xEF\xBB\xBF")) added.erase(bom, 3);
      for (char c : added) {
        read.text.push_back(c);
        read.arrivals.push_back(Clock::now());
      }
    }
    return read;
  }

  // A MESSAGE in the call (or, with another Call-ID, in none); the status of its answer.
  int SendMessage(const std::string& text, const std::string& callId = "text-call-1") {
    const std::string peer = std::string(kPeerAddress) + ":" + std::to_string(ports_.peerSip);
    const std::string agentAt = std::string(kAgentAddress) + ":" + std::to_string(ports_.agentSip);
    ++cseq_;
    const std::string message = "MESSAGE sip:orvane@" + agentAt + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer + ";branch=z9hG4bK-m" +
                                std::to_string(cseq_) + ";rport\r\nMax-Forwards: 70\r\nFrom: \"Text Phone\" <sip:text@" + peer +
                                ">;tag=tp1\r\nTo: " + agentTag_ + "\r\nCall-ID: " + callId + "@" + kPeerAddress +
                                "\r\nCSeq: " + std::to_string(cseq_) + " MESSAGE\r\nContent-Type: text/plain\r\n"
                                "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    sip_.SendTo(kAgentAddress, ports_.agentSip, message.data(), message.size());
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = sip_.Receive(-1, 200ms);
      if (!got) continue;
      const std::string answer(got->begin(), got->end());
      if (answer.rfind("SIP/2.0 ", 0) == 0 && Header(answer, "CSeq") == std::to_string(cseq_) + " MESSAGE") {
        return std::stoi(answer.substr(8, 3));
      }
    }
    return 0;
  }

  // The next MESSAGE the agent sends, answered 200; its text.
  std::optional<std::string> ReceiveMessage() {
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = sip_.Receive(-1, 200ms);
      if (!got) continue;
      const std::string request(got->begin(), got->end());
      if (request.rfind("MESSAGE ", 0) != 0) continue;
      const std::string ok = "SIP/2.0 200 OK\r\nVia: " + Header(request, "Via") + "\r\nFrom: " + Header(request, "From") +
                             "\r\nTo: " + Header(request, "To") + "\r\nCall-ID: " + Header(request, "Call-ID") +
                             "\r\nCSeq: " + Header(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
      sip_.SendTo(kAgentAddress, ports_.agentSip, ok.data(), ok.size());
      return request.substr(request.find("\r\n\r\n") + 4);
    }
    return std::nullopt;
  }

 private:
  const Ports ports_;
  std::string agentTag_;
  int cseq_ = 1;
  testing_support::UdpEndpoint sip_;
  testing_support::UdpEndpoint text_;
  uint16_t agentText_ = 0;
  uint16_t sequence_ = 1000;
  uint32_t now_ = 5000;
  std::vector<std::pair<uint32_t, std::string>> history_;
};

struct TextCall : ::testing::Test {
  explicit TextCall(const Ports& ports, bool text = true) : ports(ports), text(text), phone(ports) {}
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
    ASSERT_TRUE(phone.Call(*agent, [this]() -> std::optional<uint32_t> {
      std::lock_guard<std::mutex> lock(mutex);
      return incoming ? std::optional<uint32_t>(incoming->id) : std::nullopt;
    }, text));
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

}  // namespace
