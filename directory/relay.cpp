/*
 * Passes call datagrams between two phones through the server, with both endpoints leading to one
 * shared pair state. Requests leave with their value masked by a key of the receiving end, and a
 * reply that unmasks to a value asked before proves that this end receives at its address. Until
 * then it gets only setup and release messages, within a small budget. An end that has sent
 * nothing yet has the latest message kept for it until its first datagram.
 */
#include "directory/relay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/wire_protocol.h"

namespace directory {
namespace {

// The shift leaves the low 16 bits to the port, so no two endpoints share a key.
uint64_t Key(platform::Ipv4Endpoint e) { return (uint64_t{e.address} << 16) | e.port; }

bool Same(platform::Ipv4Endpoint x, platform::Ipv4Endpoint y) { return x.address == y.address && x.port == y.port; }

constexpr core::TokenRule kDatagramRule{RelayTable::kDatagramsPerSecond,
                                        RelayTable::kDatagramsPerSecond * RelayTable::kBurstSeconds};
constexpr core::TokenRule kByteRule{RelayTable::kBytesPerSecond, RelayTable::kBytesPerSecond * RelayTable::kBurstSeconds};
constexpr core::TokenRule kUnprovenRule{RelayTable::kUnprovenPerSecond, RelayTable::kUnprovenBurst};

bool NamesAnAddress(uint8_t type) {
  return type == protocol::kCallSetupReq || type == protocol::kCallAccept || type == protocol::kCallReject ||
         type == protocol::kCallSetupReqAck || type == protocol::kCallSetupDummyReq ||
         type == protocol::kCallSetupDummyRsp;
}

bool IsRequest(uint8_t type) { return type == protocol::kCallSetupReq || type == protocol::kCallSetupDummyReq; }
bool IsReply(uint8_t type) { return type == protocol::kCallSetupReqAck || type == protocol::kCallSetupDummyRsp; }

// What may go to an end before it has answered: the call's setup, and its end.
bool SetupOrRelease(uint8_t type) { return NamesAnAddress(type) || type == protocol::kCallRelease; }

uint16_t ValueOf(const uint8_t* message) {
  return static_cast<uint16_t>(message[protocol::kValueOffset] | (message[protocol::kValueOffset + 1] << 8));
}

void SetValue(uint8_t* message, uint16_t value) {
  message[protocol::kValueOffset] = static_cast<uint8_t>(value & 0xFF);
  message[protocol::kValueOffset + 1] = static_cast<uint8_t>(value >> 8);
}

// The setup message's public address fields name the relay: the receiver answers there. The
// message is whole (RelayTable::kSetupLength bytes).
void NameRelay(uint8_t* data, platform::Ipv4Endpoint relay) {
  // Zeroing the field and copying at most kIpWidth - 1 bytes keeps the text zero-terminated.
  const std::string ip = platform::FormatIpv4(relay.address);
  uint8_t* field = data + protocol::setup::kPublicIp;
  std::memset(field, 0, protocol::setup::kIpWidth);
  std::memcpy(field, ip.data(), std::min(ip.size(), protocol::setup::kIpWidth - 1));
  data[protocol::setup::kPublicPort] = static_cast<uint8_t>(relay.port & 0xFF);
  data[protocol::setup::kPublicPort + 1] = static_cast<uint8_t>(relay.port >> 8);
}

}  // namespace

RelayTable::PairEnd RelayTable::NewEnd(platform::Ipv4Endpoint at, platform::Ipv4Endpoint relay) {
  PairEnd end;
  end.at = at;
  end.relay = relay;
  // A zero key would leave the value unchanged, and a matching reply would then say nothing about
  // what this end received.
  do {
    end.valueKey = static_cast<uint16_t>(random_());
  } while (end.valueKey == 0);
  return end;
}

void RelayTable::Open(platform::Ipv4Endpoint a, platform::Ipv4Endpoint relayA, platform::Ipv4Endpoint b,
                      platform::Ipv4Endpoint relayB, int64_t nowMs) {
  // Each end belongs to one pair at most, so earlier pairs go first, together with their other
  // ends.
  End(a);
  End(b);
  auto pair = std::make_shared<Pair>();
  pair->a = NewEnd(a, relayA);
  pair->b = NewEnd(b, relayB);
  pair->lastUsedMs = nowMs;
  byEndpoint_[Key(a)] = pair;
  byEndpoint_[Key(b)] = pair;
}

void RelayTable::End(platform::Ipv4Endpoint end) {
  const auto found = byEndpoint_.find(Key(end));
  if (found == byEndpoint_.end()) return;
  // Holds its own reference, because the first erase may remove the entry that found points to
  // while the pair is still read.
  const std::shared_ptr<Pair> pair = found->second;
  byEndpoint_.erase(Key(pair->a.at));
  byEndpoint_.erase(Key(pair->b.at));
}

bool RelayTable::Relays(platform::Ipv4Endpoint source) const { return byEndpoint_.count(Key(source)) != 0; }

// Remembers the plain value, then masks it: value 5 with key 0x1234 goes out as 0x1231. A repeated
// request takes no second slot; once the slots are full, the oldest value is overwritten.
void RelayTable::ChangeRequest(PairEnd& to, uint8_t* message) {
  const uint16_t value = ValueOf(message);
  const auto known = std::find(to.requestValues.begin(), to.requestValues.begin() + to.requestCount, value);
  if (known == to.requestValues.begin() + to.requestCount) {
    to.requestValues[to.requestNext] = value;
    to.requestNext = (to.requestNext + 1) % to.requestValues.size();
    to.requestCount = std::min(to.requestCount + 1, to.requestValues.size());
  }
  SetValue(message, value ^ to.valueKey);
}

// The same XOR undoes the mask, 0x1231 back to 5, so the asking phone sees its own value. This
// happens even when the proof is already settled.
void RelayTable::TakeReply(PairEnd& from, uint8_t* message) {
  const auto value = static_cast<uint16_t>(ValueOf(message) ^ from.valueKey);
  SetValue(message, value);
  // After kWrongAnswers misses this end can no longer become proven in this pair, which bounds
  // guessing.
  if (from.proven || from.wrongAnswers >= kWrongAnswers) return;
  // Searches the filled slots only, so an unused one never matches.
  const auto asked = from.requestValues.begin() + from.requestCount;
  if (std::find(from.requestValues.begin(), asked, value) != asked) {
    from.proven = true;
  } else {
    ++from.wrongAnswers;
  }
}

// False leaves the datagram to the caller; true means it was handled here, even if it was dropped
// or held.
bool RelayTable::Pass(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs,
                      std::vector<Datagram>& out) {
  const auto found = byEndpoint_.find(Key(source));
  if (found == byEndpoint_.end() || size < protocol::kHeaderLength || data[0] != protocol::kMessageMagic) return false;
  const uint8_t type = data[protocol::kTypeOffset];
  // What phones send each other in a call; everything else that reaches the relay's port is the
  // directory's.
  if (!protocol::TravelsBetweenPhones(type)) return false;
  Pair& pair = *found->second;
  PairEnd& from = Same(source, pair.a.at) ? pair.a : pair.b;
  PairEnd& to = &from == &pair.a ? pair.b : pair.a;
  // Every type whose value or address is rewritten below is covered by this check, which keeps
  // those writes inside the message.
  if (NamesAnAddress(type) && size < kSetupLength) return true;
  // An over-budget datagram returns before lastUsedMs is set, so it does not keep the pair from
  // going idle.
  if (!core::TakeTokens(from.datagrams, kDatagramRule, 1, nowMs) ||
      !core::TakeTokens(from.bytes, kByteRule, static_cast<double>(size), nowMs)) {
    ++overBudget_;
    return true;
  }
  pair.lastUsedMs = nowMs;
  from.heard = true;
  // The held message was already masked and addressed for this end, so it goes out unchanged,
  // ahead of the current one, unless it has waited longer than kHeldMs.
  if (!from.held.empty()) {
    if (core::Between(from.heldAtMs, nowMs) <= kHeldMs) out.push_back(Datagram{from.at, std::move(from.held)});
    from.held.clear();
  }

  std::vector<uint8_t> message(data, data + size);
  // A reply is unmasked with its sender's key, a request masked with its receiver's.
  if (IsReply(type)) TakeReply(from, message.data());
  if (IsRequest(type)) ChangeRequest(to, message.data());
  if (NamesAnAddress(type)) NameRelay(message.data(), to.relay);
  if (!to.proven && !SetupOrRelease(type)) {
    ++heldBack_;
    return true;
  }
  if (!to.heard) {
    // Replaces any message held before; only the newest waits.
    to.held = std::move(message);
    to.heldAtMs = nowMs;
    ++heldBack_;
    return true;
  }
  // Reached only by setup and release messages, as others to an unproven end stopped above.
  if (!to.proven && !core::TakeTokens(to.unproven, kUnprovenRule, 1, nowMs)) {
    ++heldBack_;
    return true;
  }
  out.push_back(Datagram{to.at, std::move(message)});
  return true;
}

size_t RelayTable::Sweep(int64_t nowMs) {
  size_t forgotten = 0;
  for (auto it = byEndpoint_.begin(); it != byEndpoint_.end();) {
    if (core::Between(it->second->lastUsedMs, nowMs) > kIdleMs) {
      it = byEndpoint_.erase(it);
      ++forgotten;
    } else {
      ++it;
    }
  }
  // Both entries share one lastUsedMs and so expire in the same sweep; half the entries is the
  // number of pairs.
  return forgotten / 2;
}

}  // namespace directory
