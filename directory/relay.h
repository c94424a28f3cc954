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
// - only the message types phones exchange in a call are passed on; directory messages from the
//   same endpoints stay the server's;
// - each direction has its own budget (kDatagramsPerSecond, kBytesPerSecond) so that a relayed
//   phone cannot turn the server into a flood source;
// - a pair that carries nothing for kIdleMs is forgotten, and an endpoint is in one pair at most
//   (a new pairing of either phone replaces its old one).
//
// Plain state of the server's receive thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/socket.h"

namespace directory {

struct RelayedDatagram {
  platform::Ipv4Endpoint destination;
  platform::Ipv4Endpoint relay;  // the relay's address as the destination knows it (its source)
};

class RelayTable {
 public:
  // Longer than the callee's prompt and the caller's wait for an answer (30 s each), in which a
  // relayed call sends nothing.
  static constexpr int64_t kIdleMs = 60000;
  // A call at the highest quality sends about 30 datagrams and 40 kB a second each way.
  static constexpr double kDatagramsPerSecond = 200;
  static constexpr double kBytesPerSecond = 256 * 1024;
  static constexpr double kBurstSeconds = 2;

  // Relays between a and b from now on; relayA is the relay's address as a reaches it, relayB as
  // b does. Either endpoint's earlier pair ends.
  void Open(platform::Ipv4Endpoint a, platform::Ipv4Endpoint relayA, platform::Ipv4Endpoint b,
            platform::Ipv4Endpoint relayB, int64_t nowMs);
  // Where a datagram from source goes, when source is one end of a relayed pair, the message type
  // is one that phones exchange in a call and the direction's budget allows it. The datagram's
  // address fields are rewritten in place to name the relay.
  std::optional<RelayedDatagram> Pass(uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  // Ends the pair that this endpoint is one end of, if any.
  void End(platform::Ipv4Endpoint end);
  // Whether source is one end of a relayed pair.
  bool Relays(platform::Ipv4Endpoint source) const;
  // Forgets pairs idle for longer than kIdleMs; returns how many.
  size_t Sweep(int64_t nowMs);
  size_t Pairs() const { return byEndpoint_.size() / 2; }
  // Datagrams refused for a direction's budget since the start.
  uint64_t OverBudget() const { return overBudget_; }

 private:
  struct Direction {
    platform::Ipv4Endpoint to;
    platform::Ipv4Endpoint relay;
    double datagrams = kDatagramsPerSecond * kBurstSeconds;
    double bytes = kBytesPerSecond * kBurstSeconds;
    int64_t refilledMs = 0;
  };
  struct Pair {
    platform::Ipv4Endpoint a, b;
    Direction fromA, fromB;
    int64_t lastUsedMs = 0;
  };

  std::unordered_map<uint64_t, std::shared_ptr<Pair>> byEndpoint_;
  uint64_t overBudget_ = 0;
};

}  // namespace directory
