// orvane-directory's logic: KeepAlives register users and are answered with the list pages,
// a LookupReq pairs caller and callee with PeerInfo to both (or is answered with CallBusy or
// CalleeUnavailable), and CallReports are kept. The rules of who holds a number and who is busy
// are the user table's (user_table.h).
//
// How a pair reaches each other, chosen at each pairing (ChooseRoute):
// - both behind one router (the same public address, neither at its own local address): each is
//   named the other's local address and port, and its own, so that their setup messages and
//   replies stay in the home and need no loop-back through the router;
// - relayed (relay.h) when either phone's router gives it a public port other than its local
//   one (a router that maps each destination to a port of its own lets nothing else through),
//   or when a setup attempt between the two was reported failed within kDirectFailureMemoryMs;
// - directly otherwise, each named the other's public address.
// A LookupReq that repeats the last one of its caller (same callee, same header value, within
// kRepeatedLookupMs) is answered with the same PeerInfo to both again: a phone asks again when an
// answer was lost, and its peer's phone takes the repeat as the attempt it already has.
//
// The receive thread calls Handle and Tick; the writer thread calls TakeWrites, which is the
// only state the two share (guarded by a mutex). Input of any shape is handled without
// crashing: malformed datagrams, floods and refused senders get no answer and at most a few
// log lines a second.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "directory/rate_limits.h"
#include "directory/relay.h"
#include "directory/user_store.h"
#include "directory/user_table.h"
#include "platform/socket.h"

namespace directory {

struct Datagram {
  platform::Ipv4Endpoint destination;
  std::vector<uint8_t> bytes;
};

inline constexpr int64_t kRepeatedLookupMs = 10000;
inline constexpr int64_t kDirectFailureMemoryMs = 3600 * 1000;

enum class Route { Direct, SameHome, Relayed };

class DirectoryServer {
 public:
  using Log = std::function<void(const std::string& line)>;
  // own: the address and port the server is bound to; the relay is named by the address each
  // phone reaches (Handle's reachedAddress), else by own's, and there is no relay when neither
  // is known.
  explicit DirectoryServer(Log log, platform::Ipv4Endpoint own = {}) : log_(std::move(log)), own_(own) {}
  DirectoryServer(const DirectoryServer&) = delete;
  DirectoryServer& operator=(const DirectoryServer&) = delete;

  // What the store kept: its users and how many pairings it recorded. Before the first Handle.
  void Restore(std::vector<User> users, int64_t pairCount, int64_t nowMs);

  // One received datagram; nowMs is the wall clock in milliseconds; reachedAddress is the server's
  // address it was sent to (0 when not known). Returns what to send.
  std::vector<Datagram> Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs,
                               uint32_t reachedAddress = 0);
  // Time passing without datagrams: users fall silent, busy times run out.
  void Tick(int64_t nowMs);

  // The changes to store since the last call. Any thread.
  WriteBatch TakeWrites();

  const UserTable& Users() const { return users_; }
  const RelayTable& Relays() const { return relays_; }

 private:
  // The last pairing a caller asked for, which a repeated LookupReq gets again.
  struct Pairing {
    std::string callee;
    uint16_t lookupValue = 0;
    uint16_t value = 0;
    Route route = Route::Direct;
    int64_t atMs = 0;
  };

  std::vector<Datagram> OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs,
                                    uint32_t reachedAddress);
  std::vector<Datagram> OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  void OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  Route ChooseRoute(const User& caller, const User& callee, int64_t nowMs) const;
  // The relay as the user reaches it; address 0 when not known.
  platform::Ipv4Endpoint RelayFor(const User& user) const;
  // PeerInfo to both, addressed by the route.
  std::vector<Datagram> PeerInfos(const User& caller, const User& callee, uint16_t value, Route route) const;
  // The pages of the list as it is now, built again only when it changed.
  const std::vector<std::vector<uint8_t>>& Pages(int64_t nowMs);
  void Note(LogBudget& budget, const std::string& line, int64_t nowMs);
  void Store(const User& user);

  Log log_;
  platform::Ipv4Endpoint own_;
  UserTable users_;
  RelayTable relays_;
  std::unordered_map<std::string, Pairing> lastPairing_;  // by caller
  std::unordered_map<std::string, int64_t> directFailedAtMs_;  // by the pair's two numbers
  SourceRateLimit rateLimit_;
  LogBudget floodLog_{1};
  LogBudget ignoredLog_{10};
  int64_t lastSweepMs_ = 0;
  int64_t pairCount_ = 0;
  std::vector<std::vector<uint8_t>> pages_;
  uint64_t pagesVersion_ = ~uint64_t{0};

  std::mutex writesMutex_;
  WriteBatch writes_;  // guarded by writesMutex_
};

}  // namespace directory
