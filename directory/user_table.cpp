/*
 * Keeps the server's users in memory, decides which KeepAlive or key proof may claim a number, and
 * builds the ranked list of users. The users live in users_; online_, offline_ and index_ hold
 * pointers to them, ordered by the users' own fields, so a user is taken out before such a field
 * changes and put back afterwards. Attach and Relist keep user.listed in step with the part the
 * user stands in. Pair can place a hold that shows both users busy until a KeepAlive,
 * CallerNotHeard or time ends it. Sweep applies the changes that come from time alone and forgets
 * users silent for too long.
 */
#include "directory/user_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>
#include <utility>

namespace directory {
namespace {

// Zero means no hold. The end is exclusive: a hold until 5000 is over at 5000.
bool Holds(const User& user, int64_t nowMs) { return user.holdUntilMs != 0 && nowMs < user.holdUntilMs; }

// The direction counts: "12/34" and "34/12" are different keys, so calling back is not taken for a
// repeat of the same call.
std::string HoldKey(const std::string& caller, const std::string& callee) { return caller + "/" + callee; }

// Ranks beyond this share one place: they matter only when one address holds this many users.
constexpr size_t kRanks = kListLimit;

}  // namespace

// Raising the generation empties the table without touching its slots, since CountOf takes a slot
// of another generation for free. The size is a power of two, for the mask, and at least twice the
// keys: 100 keys need 200 slots and get 256.
void AddressCounts::Reset(size_t keys) {
  ++generation_;
  size_t wanted = 64;
  while (wanted < 2 * keys) wanted *= 2;
  // When the generation wraps round to 0, slots written long ago could look current again, so the
  // table is filled with fresh slots and counting restarts at 1.
  if (slots_.size() < wanted || generation_ == 0) {
    slots_.assign(wanted, Slot{});
    generation_ = 1;
  }
}

// Finds the address by linear probing, or claims the first free slot with a count of 0. Reset must
// come first, with a number of keys no smaller than the addresses that follow: the loop has no
// other end than a match or a free slot. The reference holds until the next Reset.
uint32_t& AddressCounts::CountOf(uint32_t address) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = (address * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.generation != generation_) {
      slot = Slot{address, 0, generation_};
      return slot.count;
    }
    if (slot.address == address) return slot.count;
  }
}

namespace {

// Appends the users of one part of the list, given in that part's order, ranked by address (see
// the header), until the list holds kListLimit entries: a counting sort by (rank, named first)
// that keeps the part's order within each place. The list is built again at every change of it,
// so the counts per address live in a table that is reused, not allocated each time.
template <typename Users>
void AppendRanked(const Users& users, Status (*status)(const User&), AddressCounts& seen, std::vector<ListEntry>& list) {
  const size_t room = kListLimit - list.size();
  constexpr size_t kPlaces = 2 * (kRanks + 1);
  std::vector<std::pair<size_t, const User*>> placed;
  placed.reserve(std::min(users.size(), 4 * kListLimit));
  std::array<size_t, kPlaces + 1> start{};
  seen.Reset(users.size());
  size_t firstPlace = 0;
  for (const User* user : users) {
    // The rank is the number of users of this address already seen in this part, so the first gets
    // 0. Named users take the even place and unnamed ones the odd place after it: the third user
    // of an address has rank 2 and place 4 with a name, 5 without.
    const size_t rank = std::min<size_t>(seen.CountOf(user->endpoint.address)++, kRanks);
    const size_t place = 2 * rank + (user->name.empty() ? 1 : 0);
    placed.emplace_back(place, user);
    // Counting one index higher makes the sums below give, for each place, the number of users in
    // lower places. With two users in place 0 and one in place 1, start becomes 0, 2, 3, the index
    // where each place begins.
    ++start[place + 1];
    // The first place comes first: once it fills the room, nobody else gets in.
    if (place == 0 && ++firstPlace == room) break;
  }
  for (size_t p = 1; p <= kPlaces; ++p) start[p] += start[p - 1];
  std::vector<const User*> ordered(placed.size());
  // Each user takes the next free index of its place, so users of one place keep the order in
  // which they came.
  for (const auto& [place, user] : placed) ordered[start[place]++] = user;
  for (const User* user : ordered) {
    if (list.size() == kListLimit) return;
    list.push_back(ListEntry{status(*user), user->number, user->name});
  }
}

}  // namespace

// Compares byte by byte without case, and a name that begins another comes first. The casts matter
// because tolower is undefined for negative values, which bytes beyond ASCII can be. The last
// comparison separates names that differ only in case, so 0 means identical bytes.
int CompareNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

Status StatusAt(const User& user, int64_t nowMs, core::Milliseconds offlineAfterMs) {
  // Silence is tested before calls and holds, so a user who went quiet during a call counts as
  // offline, not busy. Silence of exactly offlineAfterMs is not yet offline.
  if (core::Between(user.lastSeenMs, nowMs) > offlineAfterMs) return kOffline;
  return user.inCall || Holds(user, nowMs) ? kBusy : kOnline;
}

// The number breaks ties between equal names; without it a set would take two users of the same
// name for one and drop the second.
bool UserTable::ByName::operator()(const User* a, const User* b) const {
  const int names = CompareNames(a->name, b->name);
  return names != 0 ? names < 0 : a->number < b->number;
}

// The latest seen come first, because the times are compared with a and b swapped: 2000 stands
// before 1000. Equal times go by ascending number. Sweep and List both depend on this order.
bool UserTable::ByLastSeen::operator()(const User* a, const User* b) const {
  return std::tie(b->lastSeenMs, a->number) < std::tie(a->lastSeenMs, b->number);
}

// Erasing looks the user up by its current name, time and number, so this has to run before any of
// them changes. For a user in neither part it does nothing.
void UserTable::Detach(User& user) {
  online_.erase(&user);
  offline_.erase(&user);
}

void UserTable::Attach(User& user, int64_t nowMs) {
  user.listed = StatusOf(user, nowMs);
  if (user.listed == kOffline) {
    offline_.insert(&user);
  } else {
    online_.insert(&user);
  }
}

// Going between online and busy changes only the listed status, as both stand in the same part.
// Returns whether the status changed; raising version_ is left to the caller.
bool UserTable::Relist(User& user, int64_t nowMs) {
  const Status status = StatusOf(user, nowMs);
  if (status == user.listed) return false;
  if ((status == kOffline) != (user.listed == kOffline)) {
    Detach(user);
    Attach(user, nowMs);
  } else {
    user.listed = status;
  }
  return true;
}

// Silence from before the last Restore is not counted, so time the server was down is not held
// against a user. Last seen at 1000, restored at 5000 and asked at 6000, a user has been silent
// for 1000 ms, not 5000.
core::Milliseconds UserTable::SilentFor(const User& user, int64_t nowMs) const {
  return core::Between(std::max(user.lastSeenMs, startMs_), nowMs);
}

void UserTable::NoteWrongDevice(User& user, int64_t nowMs) {
  // The window is fixed, not sliding: it starts at the first wrong device after the old one ran
  // out, or anew when the clock has gone back.
  if (core::Between(user.wrongDevicesSinceMs, nowMs) >= kWrongDeviceWindowMs || nowMs < user.wrongDevicesSinceMs) {
    user.wrongDevicesSinceMs = nowMs;
    user.wrongDevices = 0;
  }
  if (user.wrongDevices < kWrongDevicesPerHour) ++user.wrongDevices;
}

void UserTable::EndHold(User& user, int64_t nowMs) {
  user.holdUntilMs = 0;
  user.inCallSincePairing = false;
  Relist(user, nowMs);
}

// For a number that is already there, the user present stays and the new one is dropped. The index
// and the parts get the address of the stored user, so they are filled only after it is in users_.
void UserTable::Restore(User user, int64_t nowMs) {
  startMs_ = nowMs;
  const auto [it, inserted] = users_.try_emplace(user.number, std::move(user));
  if (!inserted) return;
  index_.Add(it->second);
  Attach(it->second, nowMs);
  ++version_;
}

// First settles who holds the number, then takes over the fields. A refusal returns in between, so
// a refused KeepAlive changes neither the user's address nor its time, status or name.
KeepAliveOutcome UserTable::KeepAlive(const KeepAliveFields& fields, platform::Ipv4Endpoint source, int64_t nowMs) {
  KeepAliveOutcome outcome;
  auto [it, inserted] = users_.try_emplace(fields.number);
  User& user = it->second;
  if (inserted) {
    outcome.binding = Binding::Registered;
    user.number = fields.number;
    user.deviceId = fields.deviceId;
    user.endpoint = source;
  } else {
    const bool atHome = SameEndpoint(user.endpoint, source);
    const bool sameDevice = !fields.deviceId.empty() && fields.deviceId == user.deviceId;
    // A KeepAlive without a device, or a number registered by one, counts only at the bound address.
    if (atHome && (sameDevice || fields.deviceId.empty() || user.deviceId.empty())) {
      outcome.binding = Binding::Kept;
      if (user.deviceId.empty()) user.deviceId = fields.deviceId;
    } else {
      // The holder is copied before a move overwrites its device and address, so the caller can
      // still see who had the number.
      outcome.previousHolder = user;
      outcome.user = &user;
      const bool holderQuiet = SilentFor(user, nowMs) > offlineAfterMs_;
      // The order of these tests picks the reason reported. Once a key is bound, another address
      // is refused whatever device it names, and only ProveKey can move the number. The last test
      // refuses even the right device while the window of wrong ones is full.
      if (user.keyBound && !atHome) {
        outcome.refusal = Refusal::KeyBound;
      } else if (fields.deviceId.empty()) {
        outcome.refusal = Refusal::WithoutDevice;
      } else if (!sameDevice && !user.deviceId.empty()) {
        NoteWrongDevice(user, nowMs);
        outcome.refusal = Refusal::AnotherDevice;
      } else if (!holderQuiet) {
        outcome.refusal = Refusal::HolderStillThere;
      } else if (user.wrongDevices >= kWrongDevicesPerHour && core::Between(user.wrongDevicesSinceMs, nowMs) < kWrongDeviceWindowMs) {
        outcome.refusal = Refusal::TooManyGuesses;
      }
      if (outcome.refusal != Refusal::None) return outcome;
      outcome.binding = Binding::Moved;
      user.deviceId = fields.deviceId;
      user.endpoint = source;
      user.inCall = false;
      // The earlier move's time has to be saved before it is overwritten. After moves at 1000 and
      // 9000 the notice is 1000 and identifierMoveMs is 9000; after a first move the notice is 0,
      // which means none.
      user.returnNoticeMs = user.identifierMoveMs;
      user.identifierMoveMs = nowMs;
    }
  }

  // The cast makes the counter wrap, so 0 after 65535 is in sequence. A repeated or skipped value
  // counts as a restart.
  outcome.restarted = outcome.binding != Binding::Kept || fields.value != static_cast<uint16_t>(user.keepAliveValue + 1);
  // The name orders the online part and the time the offline part: a user whose keys change
  // leaves both before they do.
  const bool moves = inserted || outcome.binding == Binding::Moved || user.listed == kOffline || user.name != fields.name;
  if (moves) Detach(user);
  const bool renamed = inserted || user.name != fields.name;
  // The index works out its keys from the user's current name, so the old keys must go before the
  // name changes and the new ones come after.
  if (renamed && !inserted) index_.Remove(user);
  user.name = fields.name;
  if (renamed) index_.Add(user);
  user.localIp = fields.localIp;
  user.localPort = fields.localPort;
  if (fields.serverAddress != 0) user.serverAddress = fields.serverAddress;
  user.lastSeenMs = nowMs;
  user.keepAliveValue = fields.value;
  user.inCall = fields.inCall;
  if (fields.inCall) {
    // A hold ends early only after a KeepAlive has shown the call. One that reports no call before
    // that, while the phone still rings for example, leaves the hold running.
    if (Holds(user, nowMs)) user.inCallSincePairing = true;
  } else if (user.inCallSincePairing) {
    user.holdUntilMs = 0;  // the call that the pairing brought is over
    user.inCallSincePairing = false;
  }
  // Attach waits until all fields are set, because they decide both the part and the place in it.
  // A user who stayed in place needs only the Relist below.
  if (moves) Attach(user, nowMs);
  outcome.listChanged = moves || Relist(user, nowMs);
  if (outcome.listChanged) ++version_;
  outcome.user = &user;
  return outcome;
}

// Asks for a proof only where ProveKey would act on it: to move a number whose key matches, or to
// bind a first key at the number's own address. A known key at its own address has nothing left to
// prove.
bool UserTable::KeyProofWanted(const std::string& number, const std::array<uint8_t, 32>& key,
                               platform::Ipv4Endpoint source, int64_t nowMs) const {
  const User* user = Find(number);
  if (user == nullptr) return false;
  const bool atHome = SameEndpoint(user->endpoint, source);
  return user->keyBound ? user->key == key && !atHome : atHome && !MovedOnIdentifierLately(*user, nowMs);
}

// Hands the notice out once, and only to the address the number is now bound to; the exchange sets
// it back to 0.
std::optional<int64_t> UserTable::TakeReturnNotice(const std::string& number, platform::Ipv4Endpoint source) {
  const auto it = users_.find(number);
  if (it == users_.end() || it->second.returnNoticeMs == 0 || !SameEndpoint(it->second.endpoint, source)) return std::nullopt;
  return std::exchange(it->second.returnNoticeMs, 0);
}

bool UserTable::MovedOnIdentifierLately(const User& user, int64_t nowMs) {
  return user.identifierMoveMs != 0 && core::Between(user.identifierMoveMs, nowMs) < kKeyBindAfterMoveMs;
}

// Only compares keys: that the sender really holds the key must be settled before this call. The
// first key is bound only at the number's own address and not soon after a move on the identifier;
// from then on a matching key may move the number even while its holder is still heard.
KeyProofOutcome UserTable::ProveKey(const std::string& number, const std::array<uint8_t, 32>& key,
                                    const std::string& deviceId, platform::Ipv4Endpoint source, int64_t nowMs) {
  const auto it = users_.find(number);
  if (it == users_.end()) return KeyProofOutcome::Refused;
  User& user = it->second;
  const bool atHome = SameEndpoint(user.endpoint, source);
  if (!user.keyBound) {
    if (!atHome || MovedOnIdentifierLately(user, nowMs)) return KeyProofOutcome::Refused;
    user.keyBound = true;
    user.key = key;
    return KeyProofOutcome::Bound;
  }
  if (user.key != key) return KeyProofOutcome::Refused;
  if (atHome) return KeyProofOutcome::Kept;
  // The list ranks users by their address: the user leaves it before the address changes.
  Detach(user);
  user.endpoint = source;
  if (!deviceId.empty()) user.deviceId = deviceId;
  user.lastSeenMs = nowMs;
  user.inCall = false;
  Attach(user, nowMs);
  Relist(user, nowMs);
  ++version_;
  return KeyProofOutcome::Moved;
}

const User* UserTable::Find(const std::string& number) const {
  const auto it = users_.find(number);
  return it != users_.end() ? &it->second : nullptr;
}

// Null unless the number is known, the datagram came from exactly its address and port, and the
// user is not offline.
const User* UserTable::BoundAt(const std::string& number, platform::Ipv4Endpoint source, int64_t nowMs) const {
  const User* user = Find(number);
  if (user == nullptr || !SameEndpoint(user->endpoint, source) || StatusOf(*user, nowMs) == kOffline) return nullptr;
  return user;
}

bool UserTable::BusyFor(const User& callee, const User& caller, int64_t nowMs) const {
  // The caller is free to dial, so a call between the two is over, whatever the callee's last
  // KeepAlive said.
  if (callee.pairedWith == caller.number) return false;
  return callee.inCall || Holds(callee, nowMs);
}

void UserTable::Pair(const std::string& caller, const std::string& callee, int64_t nowMs) {
  const auto lastHold = lastHoldMs_.find(HoldKey(caller, callee));
  // Only a pairing that places a hold renews the time, so repeated dialling cannot keep pushing
  // the gap forward: once kRepeatHoldGapMs has passed since the last hold, the next pairing holds
  // again.
  const bool holds = lastHold == lastHoldMs_.end() || core::Between(lastHold->second, nowMs) >= kRepeatHoldGapMs;
  if (holds) lastHoldMs_[HoldKey(caller, callee)] = nowMs;
  for (const auto& [self, other] : {std::pair{caller, callee}, std::pair{callee, caller}}) {
    const auto it = users_.find(self);
    if (it == users_.end()) continue;
    User& user = it->second;
    // Has to be read before pairedWith is overwritten. Without a new hold, a user keeps a running
    // hold with the same partner but loses one left from another. If A pairs with B, then C, then
    // B again within the gap, A's hold from C is dropped while B's from A stays.
    const bool sameHold = user.pairedWith == other && Holds(user, nowMs);
    user.pairedWith = other;
    if (holds) {
      user.holdUntilMs = nowMs + kBusyAfterPairingMs;
      user.inCallSincePairing = false;
    } else if (!sameHold) {
      user.holdUntilMs = 0;
      user.inCallSincePairing = false;
    }
    Relist(user, nowMs);
  }
  ++version_;
}

void UserTable::CallerNotHeard(const std::string& reporter, const std::string& peer, int64_t nowMs) {
  const auto a = users_.find(reporter);
  const auto b = users_.find(peer);
  if (a == users_.end() || b == users_.end()) return;
  // Only the pair's own hold: a report about anybody else's call ends nothing.
  if (a->second.pairedWith != peer || b->second.pairedWith != reporter) return;
  // Once either phone's KeepAlive has shown the call, the report no longer ends the hold.
  if (a->second.inCallSincePairing || b->second.inCallSincePairing) return;
  EndHold(a->second, nowMs);
  EndHold(b->second, nowMs);
  ++version_;
}

std::vector<std::string> UserTable::Sweep(int64_t nowMs) {
  // The users are collected first, because Relist can erase from online_ and would break the loop
  // over it. Offline users need no look here: only a KeepAlive or a key proof brings them back.
  std::vector<User*> changed;
  for (User* user : online_) {
    if (StatusOf(*user, nowMs) != user->listed) changed.push_back(user);
  }
  for (User* user : changed) {
    if (!Holds(*user, nowMs)) {
      user->holdUntilMs = 0;
      user->inCallSincePairing = false;
    }
    Relist(*user, nowMs);
  }
  if (!changed.empty()) ++version_;
  // An entry this old no longer changes what Pair decides, so dropping it only keeps the map
  // small.
  std::erase_if(lastHoldMs_, [nowMs](const auto& hold) { return core::Between(hold.second, nowMs) >= kRepeatHoldGapMs; });

  std::vector<std::string> forgotten;
  // The longest silent user stands last, so the loop can stop at the first one still within the
  // retention time.
  while (!offline_.empty() && SilentFor(**offline_.rbegin(), nowMs) > kRetentionMs) {
    // The number is copied because the user is destroyed below. The index needs the user's name
    // and number to find its keys, so users_ is erased last.
    const std::string number = (*offline_.rbegin())->number;
    index_.Remove(**offline_.rbegin());
    offline_.erase(std::prev(offline_.end()));
    users_.erase(number);
    forgotten.push_back(number);
  }
  if (!forgotten.empty()) ++version_;
  return forgotten;
}

// Online and busy users come first, and offline ones only fill the room left. The status shown is
// the one last recorded by Attach or Relist, not worked out again here. Though const, this writes
// to addressCounts_, so two calls must not run at once.
std::vector<ListEntry> UserTable::List(int64_t nowMs) const {
  std::vector<ListEntry> list;
  AppendRanked(online_, [](const User& user) { return user.listed; }, addressCounts_, list);
  if (list.size() == kListLimit) return list;
  std::vector<const User*> retained;
  for (const User* user : offline_) {
    // The latest seen come first, so everyone after this user has been silent at least as long.
    if (SilentFor(*user, nowMs) > kRetentionMs) break;
    retained.push_back(user);
  }
  AppendRanked(retained, [](const User&) { return kOffline; }, addressCounts_, list);
  return list;
}

}  // namespace directory
