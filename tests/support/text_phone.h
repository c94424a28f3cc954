// A text phone of the tests' own, built from the RFCs (SIP as RFC 3261 writes it, RTP of RFC 3550,
// T.140 text of RFC 4103 with the redundancy of RFC 2198), since Debian's baresip has no text
// stream: it calls, acknowledges the answer, sends keystrokes one a packet with two generations
// of redundancy, reads the callee's text with its redundancy, and sends and answers SIP MESSAGEs.
//
// Test threads only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback.h"

namespace testing_support {

using namespace std::chrono_literals;
using TextClock = std::chrono::steady_clock;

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

// Where a text phone is and whom it calls.
struct TextPhoneAt {
  std::string address;  // its own
  uint16_t sip = 0;
  uint16_t text = 0;  // its text's (or, offering video alone, its video's) RTP port
  std::string callee;   // the address of the phone it calls
  uint16_t calleeSip = 0;
  std::string sdpAddress = "";  // where its SDP says its media goes (a lie, say); empty: its own address
};

// A T.140 text phone as RFC 4103 and RFC 2198 describe it, on its own sockets.
class TextPhone {
 public:
  explicit TextPhone(const TextPhoneAt& at) : at_(at), sip_(at.address, at.sip), text_(at.address, at.text) {}

  // Sends the INVITE. Without text the offer is video alone, and the phone says it takes MESSAGE instead.
  void Invite(bool text = true) {
    textOffered_ = text;
    const std::string peer = Own(), agentAt = Callee();
    const std::string media =
        text ? "m=text " + std::to_string(at_.text) +
                   " RTP/AVP 100 98\r\na=rtpmap:100 red/1000\r\na=rtpmap:98 t140/1000\r\na=fmtp:100 98/98/98\r\n"
             : "m=video " + std::to_string(at_.text) +
                   " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
    const std::string mediaAt = at_.sdpAddress.empty() ? at_.address : at_.sdpAddress;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + mediaAt + "\r\ns=-\r\nc=IN IP4 " + mediaAt +
                            "\r\nt=0 0\r\n" + media;
    const std::string invite = "INVITE sip:orvane@" + agentAt + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer +
                               ";branch=z9hG4bK-text-1;rport\r\nMax-Forwards: 70\r\nFrom: \"Text Phone\" <sip:text@" + peer +
                               ">;tag=tp1\r\nTo: <sip:orvane@" + agentAt + ">\r\nCall-ID: " + CallId() + "@" + at_.address +
                               "\r\nCSeq: 1 INVITE\r\nContact: <sip:text@" + peer + ">\r\n" +
                               (text ? "" : "Allow: INVITE, ACK, BYE, CANCEL, MESSAGE\r\n") + "Content-Type: application/sdp\r\n"
                               "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    sip_.SendTo(at_.callee, at_.calleeSip, invite.data(), invite.size());
  }

  // The status of the callee's final answer to the INVITE; 0 when none came in time.
  int FinalStatus(std::chrono::milliseconds within) {
    for (auto until = TextClock::now() + within; TextClock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = sip_.Receive(-1, 200ms);
      if (!got) continue;
      const std::string answer(got->begin(), got->end());
      if (answer.rfind("SIP/2.0 ", 0) != 0 || Header(answer, "CSeq") != "1 INVITE") continue;
      const int status = std::stoi(answer.substr(8, 3));
      if (status >= 200) return status;
    }
    return 0;
  }

  // The callee's 200, acknowledged; false when none came in time.
  bool AwaitAnswer(std::chrono::milliseconds within) {
    const bool text = textOffered_;
    const std::string peer = Own(), agentAt = Callee();
    for (auto until = TextClock::now() + within; TextClock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = sip_.Receive(-1, 500ms);
      if (!got) continue;
      const std::string answer(got->begin(), got->end());
      if (answer.rfind("SIP/2.0 200", 0) != 0) continue;
      agentText_ = text ? TextPortOf(answer.substr(answer.find("\r\n\r\n"))) : 1;
      agentTag_ = Header(answer, "To");
      const std::string ack = "ACK sip:orvane@" + agentAt + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer +
                              ";branch=z9hG4bK-text-2;rport\r\n"
                              "Max-Forwards: 70\r\nFrom: " + Header(answer, "From") + "\r\nTo: " + Header(answer, "To") +
                              "\r\nCall-ID: " + CallId() + "@" + at_.address + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
      sip_.SendTo(at_.callee, at_.calleeSip, ack.data(), ack.size());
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
    if (!drop) text_.SendTo(at_.callee, agentText_, packet);
    history_.push_back({now_, std::string(text)});
    if (history_.size() > 2) history_.erase(history_.begin());
    now_ += 100;
  }

  // What the agent's packets carry, put back in order with their redundancy: the text that came
  // (and how many packets were let through), read until the time is over. drop says which of the
  // packets that come are lost on the way.
  struct Read {
    std::string text;
    std::vector<TextClock::time_point> arrivals;  // of each new character, in order
  };
  Read ReadFor(std::chrono::milliseconds duration, const std::function<bool()>& drop) {
    Read read;
    std::optional<uint16_t> last;
    for (auto until = TextClock::now() + duration; TextClock::now() < until;) {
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
        read.arrivals.push_back(TextClock::now());
      }
    }
    return read;
  }

  // A MESSAGE in the call (or, with another Call-ID, in none); the status of its answer.
  int SendMessage(const std::string& text, const std::string& otherCallId = "") {
    const std::string callId = otherCallId.empty() ? CallId() : otherCallId;
    const std::string peer = Own(), agentAt = Callee();
    ++cseq_;
    const std::string message = "MESSAGE sip:orvane@" + agentAt + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer + ";branch=z9hG4bK-m" +
                                std::to_string(cseq_) + ";rport\r\nMax-Forwards: 70\r\nFrom: \"Text Phone\" <sip:text@" + peer +
                                ">;tag=tp1\r\nTo: " + agentTag_ + "\r\nCall-ID: " + callId + "@" + at_.address +
                                "\r\nCSeq: " + std::to_string(cseq_) + " MESSAGE\r\nContent-Type: text/plain\r\n"
                                "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    sip_.SendTo(at_.callee, at_.calleeSip, message.data(), message.size());
    for (auto until = TextClock::now() + 3s; TextClock::now() < until;) {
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
    for (auto until = TextClock::now() + 3s; TextClock::now() < until;) {
      const std::optional<std::vector<uint8_t>> got = sip_.Receive(-1, 200ms);
      if (!got) continue;
      const std::string request(got->begin(), got->end());
      if (request.rfind("MESSAGE ", 0) != 0) continue;
      const std::string ok = "SIP/2.0 200 OK\r\nVia: " + Header(request, "Via") + "\r\nFrom: " + Header(request, "From") +
                             "\r\nTo: " + Header(request, "To") + "\r\nCall-ID: " + Header(request, "Call-ID") +
                             "\r\nCSeq: " + Header(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
      sip_.SendTo(at_.callee, at_.calleeSip, ok.data(), ok.size());
      return request.substr(request.find("\r\n\r\n") + 4);
    }
    return std::nullopt;
  }

 private:
  std::string Own() const { return at_.address + ":" + std::to_string(at_.sip); }
  // Each phone's call its own Call-ID: two phones' INVITEs are two calls.
  std::string CallId() const { return "text-call-" + std::to_string(at_.sip); }
  std::string Callee() const { return at_.callee + ":" + std::to_string(at_.calleeSip); }

  const TextPhoneAt at_;
  bool textOffered_ = true;
  std::string agentTag_;
  int cseq_ = 1;
  testing_support::UdpEndpoint sip_;
  testing_support::UdpEndpoint text_;
  uint16_t agentText_ = 0;
  uint16_t sequence_ = 1000;
  uint32_t now_ = 5000;
  std::vector<std::pair<uint32_t, std::string>> history_;
};

}  // namespace testing_support
