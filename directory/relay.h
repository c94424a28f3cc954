// The relay of orvane-directory: for two phones that cannot reach each other directly, the
// server names itself (the address each phone already reaches with its KeepAlives) as the peer's
// address, and passes their call's datagrams on between them. Phones do not know that they are
// relayed: what they send to the relay arrives at the other phone from the relay's address, and
// the address fields of the setup messages are rewritten to name the relay, so that every reply
// comes back through it.
//
// What a relay guarantees, as a TURN server's allocation does:
// - a relayed pair is bound to the exact public endpoints (address and port) of its two phones;
//   a datagram is passed on only when it comes from one of them, and only to the other, so that
//   nobody else can inject into the call or read it;
// - only the message types phones exchange in a call are passed on, and setup messages only whole
//   (kSetupLength bytes: a shorter one would carry a forged address past the rewrite); directory
//   messages from the same endpoints stay the server's;
// - nothing goes to an end that has not itself sent through the relay (the first message for it
//   waits there, at most kHeldMs); and only setup messages, at most kUnprovenPerSecond, go to an
//   end until it has answered one of them. To see the answer, the relay gives the setup requests
//   it passes to an end a header value of its own (the request's value XOR a random key of that
//   end's) and gives the replies their value back: only a phone that really is at the end's
//   address sees the value, so a KeepAlive and a request forged from a stranger's address turn
//   the relay toward that address for nothing more than those few setup messages;
// - each end has its own budget (kDatagramsPerSecond, kBytesPerSecond) for what it sends, so that
//   a relayed phone cannot turn the server into a flood source;
// - a pair that carries nothing for kIdleMs is forgotten, and an endpoint is in one pair at most
//   (a new pairing of either phone replaces its old one).
//
// Plain state of the server's receive thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/rate_limit.h"
#include "core/units.h"
#include "directory/datagram.h"
#include "platform/socket.h"

namespace directory {

class RelayTable {
 public:
  // Longer than the callee's prompt and the caller's wait for an answer (30 s each), in which a
  // relayed call sends nothing.
  static constexpr core::Milliseconds kIdleMs{60000};
  // A call at the highest quality sends about 30 datagrams and 125 kB a second each way.
  static constexpr double kDatagramsPerSecond = 200;
  static constexpr double kBytesPerSecond = 256 * 1024;
  static constexpr double kBurstSeconds = 2;
  static constexpr size_t kSetupLength = 106;
  static constexpr core::Milliseconds kHeldMs{10000};
  static constexpr double kUnprovenPerSecond = 2;
  static constexpr double kUnprovenBurst = 4;
  // Answers with a wrong value an end may give before it can no longer prove itself in this pair.
  static constexpr int kWrongAnswers = 8;

  // seed: the random keys' (tests give one; the server draws one from the system's randomness).
  explicit RelayTable(uint64_t seed = std::random_device{}()) : random_(seed) {}

  // Relays between a and b from now on; relayA is the relay's address as a reaches it, relayB as
  // b does. Either endpoint's earlier pair ends.
  void Open(platform::Ipv4Endpoint a, platform::Ipv4Endpoint relayA, platform::Ipv4Endpoint b,
            platform::Ipv4Endpoint relayB, int64_t nowMs);
  // A datagram from source, when source is one end of a relayed pair and the message type is one
  // that phones exchange in a call: true, and what to send for it (nothing when a rule or a budget
  // holds it back) is appended to out. False when the datagram is not the relay's.
  bool Pass(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs, std::vector<Datagram>& out);
  // Ends the pair that this endpoint is one end of, if any.
  void End(platform::Ipv4Endpoint end);
  // Whether source is one end of a relayed pair.
  bool Relays(platform::Ipv4Endpoint source) const;
  // Forgets pairs idle for longer than kIdleMs; returns how many.
  size_t Sweep(int64_t nowMs);
  size_t Pairs() const { return byEndpoint_.size() / 2; }
  // Datagrams refused for an end's budget since the start.
  uint64_t OverBudget() const { return overBudget_; }
  // Datagrams held back because the end they were for had not sent or not answered yet.
  uint64_t HeldBack() const { return heldBack_; }

 private:
  struct PairEnd {
    platform::Ipv4Endpoint at;
    platform::Ipv4Endpoint relay;  // the relay's address as this end knows it
    bool heard = false;
    bool proven = false;
    int wrongAnswers = 0;
    uint16_t valueKey = 0;
    // The values of the last setup requests passed to this end, before they were changed.
    std::array<uint16_t, 4> requestValues{};
    size_t requestCount = 0;
    size_t requestNext = 0;
    core::TokenBucket datagrams, bytes;  // what this end sends
    core::TokenBucket unproven;          // what goes to this end before it answered
    std::vector<uint8_t> held;           // the message that waits for this end to send
    int64_t heldAtMs = 0;
  };
  struct Pair {
    PairEnd a, b;
    int64_t lastUsedMs = 0;
  };
  PairEnd NewEnd(platform::Ipv4Endpoint at, platform::Ipv4Endpoint relay);
  // A reply of `from`: its value is given back, and `from` has answered when it is the value of a
  // request the relay passed to it.
  void TakeReply(PairEnd& from, uint8_t* message);
  // A request for `to`: its value becomes the relay's own.
  void ChangeRequest(PairEnd& to, uint8_t* message);

  std::mt19937_64 random_;
  std::unordered_map<uint64_t, std::shared_ptr<Pair>> byEndpoint_;
  uint64_t overBudget_ = 0;
  uint64_t heldBack_ = 0;
};

}  // namespace directory
