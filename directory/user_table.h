// The directory server's users as it holds them in memory: who holds which number, who is
// online, busy or offline, and the order in which the list shows them.
//
// A number belongs to the device identifier that registered it until the number has been silent
// for kRetentionMs (a week); then it is forgotten and free. Within that time:
// - the holder's device at the bound address keeps it with every KeepAlive;
// - the same device from another address (a router that gave it a new port, a new home) takes it
//   back once the bound address has been silent for kOfflineAfterMs (or what the server's operator
//   set instead), unless the number has met
//   kWrongDevicesPerHour KeepAlives of other devices within the hour (somebody is guessing
//   device identifiers), in which case it waits for that hour to pass;
// - another device never gets it;
// - once the phone has proved a device key (an Orvane phone, with a signature over a fresh value
//   of the server's), the number moves to another address only with a new proof of that key: a
//   device identifier alone, which travels in clear, no longer takes it;
// - a KeepAlive without a device identifier (a phone's first, sent before it has read its
//   identifier) counts only at the bound address.
// After a restart of the server, silence counts from the restart.
//
// Busy: a user is busy while its KeepAlives say that a call is up. A pairing holds both of its
// users busy to everyone else for kBusyAfterPairingMs (longer than the longest ring), until
// their KeepAlives say the call that the pairing brought is over, or the caller reports that its
// setup requests never reached the callee. A caller who pairs with the same callee again while that hold runs, or
// within kRepeatHoldGapMs of the start of its last hold on the callee, is paired without a new
// hold: one caller who looks somebody up again and again holds them at most once a minute, and
// never for more than kBusyAfterPairingMs at a time. Nobody is busy for its own last partner:
// when one of two people who just spoke calls the other back, their call is over.
//
// The list shows online and busy users first, then offline users, never more than kListLimit,
// never users past the retention. Within each part, users are ranked by their public address:
// the first user of each address (by name among the online, most recently seen among the
// offline) comes before the second of any address, the second before any third, and so on; and
// within a rank, users with a name come before users without one. One address, whatever it
// registers, thus holds one place in the first rank: it cannot push others off the pages.
//
// Plain state of the server's receive thread: one thread calls everything here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/units.h"
#include "directory/user_search.h"
#include "platform/socket.h"

namespace directory {

inline constexpr core::Milliseconds kOfflineAfterMs{30000};
inline constexpr core::Milliseconds kBusyAfterPairingMs{40000};
inline constexpr core::Milliseconds kRepeatHoldGapMs{60000};
inline constexpr core::Milliseconds kRetentionMs{7u * 24 * 3600 * 1000};
inline constexpr int kWrongDevicesPerHour = 20;
inline constexpr core::Milliseconds kWrongDeviceWindowMs{3600 * 1000};
// How long after a move on the device identifier alone no key is bound at the new address.
inline constexpr core::Milliseconds kKeyBindAfterMoveMs{7u * 24 * 3600 * 1000};
// Five pages of twenty: all that a phone keeps.
inline constexpr size_t kListLimit = 100;

enum Status : uint16_t { kOffline = 0, kOnline = 1, kBusy = 2 };

inline bool SameEndpoint(platform::Ipv4Endpoint a, platform::Ipv4Endpoint b) {
  return a.address == b.address && a.port == b.port;
}

struct User {
  std::string number;
  std::string name;
  std::string deviceId;  // the device the number is bound to
  // An Orvane phone's device key, once it proved it: from then on the number moves to another
  // address only with that key's signature.
  bool keyBound = false;
  std::array<uint8_t, 32> key{};
  // When the number last moved to another address on its device identifier alone (0: never).
  // Identifiers travel in clear, so such a move may be a theft: no key is bound at the new address
  // for kKeyBindAfterMoveMs, or the thief would hold the number for good.
  int64_t identifierMoveMs = 0;
  // The number came back to this address from a phone that had taken it on the identifier at this
  // time (0: none): the phone here is told once, when it next says hello with its key.
  int64_t returnNoticeMs = 0;
  std::string localIp;
  uint16_t localPort = 0;  // the phone's own address and port, as its KeepAlive says
  platform::Ipv4Endpoint endpoint;  // the address the number is bound to
  uint32_t serverAddress = 0;  // the server's address that its KeepAlives reach (0: not known)
  int64_t lastSeenMs = 0;
  uint16_t keepAliveValue = 0;  // the header value of its last KeepAlive
  bool inCall = false;  // the last KeepAlive said that a call is up
  // The last pairing: with whom, until when it holds the user busy to others (0: no hold), and
  // whether a KeepAlive has said that its call came up.
  std::string pairedWith;
  int64_t holdUntilMs = 0;
  bool inCallSincePairing = false;
  // KeepAlives of other devices for this number in the window that opened at wrongDevicesSinceMs.
  int wrongDevices = 0;
  int64_t wrongDevicesSinceMs = 0;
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

enum class Binding { Registered, Kept, Moved, Refused };

// Why a KeepAlive was refused.
enum class Refusal {
  None,
  AnotherDevice,        // the number is bound to another device
  HolderStillThere,     // the same device from another address while the bound one is heard
  TooManyGuesses,       // the same device from another address, while others guess devices
  WithoutDevice,        // no device identifier, from another address than the bound one
  KeyBound,             // the number is held by a key, and this address has not shown it
};

// What a signed proof of a device key did to its number.
enum class KeyProofOutcome {
  Bound,     // the number, until now held by its device identifier alone, is held by this key
  Kept,      // the key that holds it, at the bound address
  Moved,     // the key that holds it, from a new address: the number moves there
  Refused,   // an unknown number, another key, or a first key from elsewhere than the bound address
};

struct KeepAliveOutcome {
  Binding binding = Binding::Refused;
  Refusal refusal = Refusal::None;
  const User* user = nullptr;  // after the KeepAlive; the holder when refused
  User previousHolder;         // when moved or refused: the holder before
  bool listChanged = false;    // the user's place or status in the list changed
  bool restarted = false;      // its value does not follow the last one: the phone started again (or one was lost)
};

struct ListEntry {
  Status status = kOffline;
  std::string number;
  std::string name;
};

// Names in the order a reader expects: letters without regard to case, then the bytes.
int CompareNames(const std::string& a, const std::string& b);

// The status the list gives a user at a time, when silence of more than offlineAfterMs is offline.
Status StatusAt(const User& user, int64_t nowMs, core::Milliseconds offlineAfterMs);

// How many users of each address a list has taken so far: an open-addressing table that is
// emptied by a new generation, not by clearing, so that building the list allocates nothing.
class AddressCounts {
 public:
  // Empties the table, with room for this many addresses.
  void Reset(size_t keys);
  uint32_t& CountOf(uint32_t address);

 private:
  struct Slot {
    uint32_t address = 0;
    uint32_t count = 0;
    uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  uint32_t generation_ = 0;
};

class UserTable {
 public:
  UserTable() = default;
  UserTable(const UserTable&) = delete;
  UserTable& operator=(const UserTable&) = delete;

  // How long a silent number stays online (kOfflineAfterMs unless the operator set another time).
  void SetOfflineAfterMs(core::Milliseconds span) { offlineAfterMs_ = span; }
  core::Milliseconds OfflineAfterMs() const { return offlineAfterMs_; }
  Status StatusOf(const User& user, int64_t nowMs) const { return StatusAt(user, nowMs, offlineAfterMs_); }

  // Users as the store kept them; nowMs is the server's start, from which their silence counts.
  void Restore(User user, int64_t nowMs);

  KeepAliveOutcome KeepAlive(const KeepAliveFields& fields, platform::Ipv4Endpoint source, int64_t nowMs);
  // Whether the number's phone should prove this key from this address: the number is not held by
  // a key and this is its bound address, or it is held by this key and this is another address.
  bool KeyProofWanted(const std::string& number, const std::array<uint8_t, 32>& key, platform::Ipv4Endpoint source,
                      int64_t nowMs) const;
  // When the number had been taken on its identifier, if it came back to this source since and
  // its phone was not told yet (it is now).
  std::optional<int64_t> TakeReturnNotice(const std::string& number, platform::Ipv4Endpoint source);
  // A proof of the key whose signature the server has checked.
  KeyProofOutcome ProveKey(const std::string& number, const std::array<uint8_t, 32>& key, const std::string& deviceId,
                           platform::Ipv4Endpoint source, int64_t nowMs);

  const User* Find(const std::string& number) const;
  // The user whose number is bound to this source and who is online; null otherwise.
  const User* BoundAt(const std::string& number, platform::Ipv4Endpoint source, int64_t nowMs) const;
  // Whether a lookup from the caller finds the callee busy.
  bool BusyFor(const User& callee, const User& caller, int64_t nowMs) const;
  // The caller and callee are paired now: each holds the other busy to everyone else, unless the
  // caller's hold on the callee is still running or started less than kRepeatHoldGapMs ago.
  void Pair(const std::string& caller, const std::string& callee, int64_t nowMs);
  // The caller reported that none of its setup requests reached the callee, whose phone therefore
  // never rang: their hold on each other ends.
  void CallerNotHeard(const std::string& reporter, const std::string& peer, int64_t nowMs);

  // Moves users who fell silent to the offline part, ends holds that ran out, and forgets users
  // silent for longer than the retention; returns their numbers.
  std::vector<std::string> Sweep(int64_t nowMs);

  // The list as the pages carry it, at most kListLimit entries.
  std::vector<ListEntry> List(int64_t nowMs) const;
  // Users whose name or number begins with the text (user_search.h).
  SearchResult Search(std::string_view text, size_t limit, int64_t nowMs) const {
    return index_.Search(text, limit, nowMs, offlineAfterMs_);
  }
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
  // How long the number has been silent: since its last KeepAlive or the server's start.
  core::Milliseconds SilentFor(const User& user, int64_t nowMs) const;
  // Counts a KeepAlive of another device in the number's window.
  void NoteWrongDevice(User& user, int64_t nowMs);
  void EndHold(User& user, int64_t nowMs);
  static bool MovedOnIdentifierLately(const User& user, int64_t nowMs);

  std::unordered_map<std::string, User> users_;  // by number; elements stay where they are
  std::set<User*, ByName> online_;  // online and busy
  std::set<User*, ByLastSeen> offline_;
  // The start of each caller's last hold on each callee ("caller/callee"), while it may matter.
  std::unordered_map<std::string, int64_t> lastHoldMs_;
  UserIndex index_;
  mutable AddressCounts addressCounts_;
  int64_t startMs_ = INT64_MIN;
  core::Milliseconds offlineAfterMs_ = kOfflineAfterMs;
  uint64_t version_ = 0;
};

}  // namespace directory
