// What a captured wire shows of a call between two phones: how many of their datagrams of each
// message type, how many sealed, and how many hold something a listener could read: an H.264
// start code (a picture or a parameter set) or a word of the chat. A sealed message's clear
// prefix (its epoch and counter) is left out, since a counter may read as anything.
//
// Test thread only; no shared state.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/udp_capture.h"

namespace testing_support {

struct WireClarity {
  std::map<int, int> types;  // datagrams by message type
  int sealed = 0;
  int withStartCode = 0;
  int withWord = 0;
  // Datagrams of the call's own types (pictures, chat, hidden state, reports) sent in clear.
  int CallMessagesInClear() const {
    int clear = 0;
    for (uint8_t type : {protocol::kVideoData, protocol::kChatText, protocol::kVideoHiddenState, protocol::kSeqMismatchReport}) {
      const auto found = types.find(type);
      if (found != types.end()) clear += found->second;
    }
    return clear;
  }
};

inline bool IsSealedCallMessage(const std::vector<uint8_t>& head) {
  return head.size() >= 12 && head[1] == protocol::kProbeRsp && std::string(head.begin() + 6, head.begin() + 10) == "ORVP" &&
         head[11] == protocol::private_call::kSealed;
}

// A private call's handshake message (Commit, Key, Reveal, Confirm): keys, hashes and signatures,
// random bytes in which four that look like a start code turn up now and then (a device key that
// begins with 1 after the identifier's zero padding makes every Commit hold 00 00 00 01).
inline bool IsHandshakeMessage(const std::vector<uint8_t>& head) {
  return head.size() >= 12 && head[1] == protocol::kProbeRsp && std::string(head.begin() + 6, head.begin() + 10) == "ORVP" &&
         head[11] != protocol::private_call::kSealed;
}

// Whether the datagram is one that phones send each other in a call (what a relay passes on), as
// opposed to the directory server's own messages, which share the ProbeRsp type under their tag.
inline bool IsPhoneToPhone(const std::vector<uint8_t>& head) {
  if (head.size() < 12 || !protocol::TravelsBetweenPhones(head[1])) return false;
  return head[1] != protocol::kProbeRsp || std::string(head.begin() + 6, head.begin() + 10) == protocol::private_call::kTagText;
}

// between: which datagrams belong to the call; word: a chat word to look for (narrow and UTF-16LE).
inline WireClarity ReadWire(const std::vector<CapturedDatagram>& wire,
                            const std::function<bool(const CapturedDatagram&)>& between, const std::u16string& word) {
  const auto holds = [](const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& needle) {
    return !needle.empty() && std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
  };
  const std::vector<uint8_t> startCode = {0, 0, 0, 1};
  std::vector<uint8_t> wide, narrow;
  for (char16_t c : word) {
    wide.push_back(static_cast<uint8_t>(c & 0xff));
    wide.push_back(static_cast<uint8_t>(c >> 8));
    narrow.push_back(static_cast<uint8_t>(c));
  }
  WireClarity clarity;
  for (const CapturedDatagram& d : wire) {
    if (!between(d) || d.head.size() < 12) continue;
    ++clarity.types[d.head[1]];
    const bool sealed = IsSealedCallMessage(d.head);
    if (sealed) ++clarity.sealed;
    const std::vector<uint8_t> body(d.head.begin() + (sealed ? protocol::private_call::kSealedPrefix : 0), d.head.end());
    // A start code is a picture's sign, which handshake messages cannot carry.
    if (!IsHandshakeMessage(d.head) && holds(body, startCode)) ++clarity.withStartCode;
    if (holds(body, wide) || holds(body, narrow)) ++clarity.withWord;
  }
  return clarity;
}

}  // namespace testing_support
