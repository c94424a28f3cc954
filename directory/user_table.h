// The directory server's users as it holds them in memory: who holds which number, who is
// online, busy or offline, and the order in which the list shows them.
//
// A number belongs to the device identifier and the address (IPv4 and port) that registered it,
// for as long as they keep sending KeepAlives; another device or address gets the number only
// after the holder has been silent for kOfflineAfterMs. A user is busy while its KeepAlives say
// that a call is up, and from the moment the server pairs it with another user for
// kBusyAfterPairingMs, unless it reports back idle after its call. The list shows online and busy
// users first, in the order of their names, then offline users, most recently seen first, never
// more than kListLimit, and never users silent for longer than kRetentionMs (who are forgotten).
//
// Plain state of the server's receive thread: one thread calls everything here.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/socket.h"

namespace directory {

inline constexpr int64_t kOfflineAfterMs = 30000;
inline constexpr int64_t kBusyAfterPairingMs = 40000;
inline constexpr int64_t kRetentionMs = 7LL * 24 * 3600 * 1000;
// Five pages of twenty: all that a phone keeps.
inline constexpr size_t kListLimit = 100;
inline constexpr int64_t kNotPaired = INT64_MIN;

enum Status : uint16_t { kOffline = 0, kOnline = 1, kBusy = 2 };

inline bool SameEndpoint(platform::Ipv4Endpoint a, platform::Ipv4Endpoint b) {
  return a.address == b.address && a.port == b.port;
}

struct User {
  std::string number;
  std::string name;
  std::string deviceId;  // the device the number is bound to
  std::string localIp;
  uint16_t localPort = 0;  // the phone's own address and port, as its KeepAlive says
  platform::Ipv4Endpoint endpoint;  // the address the number is bound to
  uint32_t serverAddress = 0;  // the server's address that its KeepAlives reach (0: not known)
  int64_t lastSeenMs = 0;
  uint16_t keepAliveValue = 0;  // the header value of its last KeepAlive
  bool inCall = false;  // the last KeepAlive said that a call is up
  int64_t pairedAtMs = kNotPaired;
  std::string pairedWith;
  bool inCallSincePairing = false;
  Status listed = kOffline;  // as the list shows it now
};

// What a KeepAlive says about its sender.
struct KeepAliveFields {
  std::string number;
  std::string name;
  std::string deviceId;
  std::string localIp;
  bool inCall = false;
  uint16_t value = 0;  // the header value: a phone counts its KeepAlives from 0 at each start
  uint16_t localPort = 0;
  uint32_t serverAddress = 0;  // the server's address the KeepAlive was sent to, when known
};

enum class Binding { Registered, Kept, TakenOver, Refused };

struct KeepAliveOutcome {
  Binding binding = Binding::Refused;
  const User* user = nullptr;  // after the KeepAlive; the holder when refused
  User previousHolder;         // when taken over or refused: the holder before
  bool listChanged = false;    // the user's place or status in the list changed
  bool restarted = false;      // its value does not follow the last one: the phone started again (or one was lost)
};

struct ListEntry {
  Status status = kOffline;
  std::string number;
  std::string name;
};

// The status the list gives a user at a time.
Status StatusAt(const User& user, int64_t nowMs);

class UserTable {
 public:
  UserTable() = default;
  UserTable(const UserTable&) = delete;
  UserTable& operator=(const UserTable&) = delete;

  // Users as the store kept them (the time is the server's start); those silent for longer than
  // the retention are forgotten at the next sweep.
  void Restore(User user, int64_t nowMs);

  KeepAliveOutcome KeepAlive(const KeepAliveFields& fields, platform::Ipv4Endpoint source, int64_t nowMs);

  const User* Find(const std::string& number) const;
  // The user whose number is bound to this source and who is online; null otherwise.
  const User* BoundAt(const std::string& number, platform::Ipv4Endpoint source, int64_t nowMs) const;
  // Whether a lookup from the caller finds the callee busy. A user that the server paired with
  // the caller and whose call did not come up is not busy for that caller: it may dial again.
  bool BusyFor(const User& callee, const User& caller, int64_t nowMs) const;
  // Marks both busy from now on.
  void Pair(const std::string& caller, const std::string& callee, int64_t nowMs);

  // Moves users who fell silent to the offline part, ends the busy time of pairings that ran
  // out, and forgets users silent for longer than the retention; returns their numbers.
  std::vector<std::string> Sweep(int64_t nowMs);

  // The list as the pages carry it.
  std::vector<ListEntry> List(int64_t nowMs) const;
  // Changes whenever the list may have changed.
  uint64_t Version() const { return version_; }

  size_t Size() const { return users_.size(); }
  size_t OnlineCount() const { return online_.size(); }

 private:
  struct ByName {
    bool operator()(const User* a, const User* b) const;
  };
  struct ByLastSeen {
    bool operator()(const User* a, const User* b) const;
  };
  void Detach(User& user);
  // Places the user in the online or offline part by its status at that time.
  void Attach(User& user, int64_t nowMs);
  // Its status at that time, moving it to the other part when it came online or fell silent;
  // true when the status changed.
  bool Relist(User& user, int64_t nowMs);

  std::unordered_map<std::string, User> users_;  // by number; elements stay where they are
  std::set<User*, ByName> online_;  // online and busy
  std::set<User*, ByLastSeen> offline_;
  uint64_t version_ = 0;
};

}  // namespace directory
