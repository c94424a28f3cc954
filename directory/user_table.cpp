#include "directory/user_table.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace directory {
namespace {

bool Silent(const User& user, int64_t nowMs) { return nowMs - user.lastSeenMs > kOfflineAfterMs; }

bool PairingHoldsBusy(const User& user, int64_t nowMs) {
  return user.pairedAtMs != kNotPaired && nowMs - user.pairedAtMs < kBusyAfterPairingMs;
}

void EndPairing(User& user) {
  user.pairedAtMs = kNotPaired;
  user.pairedWith.clear();
  user.inCallSincePairing = false;
}

// Names in the order a reader expects: letters without regard to case, then the bytes.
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

}  // namespace

Status StatusAt(const User& user, int64_t nowMs) {
  if (Silent(user, nowMs)) return kOffline;
  return user.inCall || PairingHoldsBusy(user, nowMs) ? kBusy : kOnline;
}

bool UserTable::ByName::operator()(const User* a, const User* b) const {
  const int names = CompareNames(a->name, b->name);
  return names != 0 ? names < 0 : a->number < b->number;
}

bool UserTable::ByLastSeen::operator()(const User* a, const User* b) const {
  return std::tie(b->lastSeenMs, a->number) < std::tie(a->lastSeenMs, b->number);
}

void UserTable::Detach(User& user) {
  online_.erase(&user);
  offline_.erase(&user);
}

void UserTable::Attach(User& user, int64_t nowMs) {
  user.listed = StatusAt(user, nowMs);
  if (user.listed == kOffline) {
    offline_.insert(&user);
  } else {
    online_.insert(&user);
  }
}

bool UserTable::Relist(User& user, int64_t nowMs) {
  const Status status = StatusAt(user, nowMs);
  if (status == user.listed) return false;
  if ((status == kOffline) != (user.listed == kOffline)) {
    Detach(user);
    Attach(user, nowMs);
  } else {
    user.listed = status;
  }
  return true;
}

void UserTable::Restore(User user, int64_t nowMs) {
  const auto [it, inserted] = users_.try_emplace(user.number, std::move(user));
  if (!inserted) return;
  Attach(it->second, nowMs);
  ++version_;
}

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
    // A KeepAlive sent before its phone has read its device identifier carries none.
    const bool sameDevice = user.deviceId == fields.deviceId || user.deviceId.empty() || fields.deviceId.empty();
    if (SameEndpoint(user.endpoint, source) && sameDevice) {
      outcome.binding = Binding::Kept;
      if (user.deviceId.empty()) user.deviceId = fields.deviceId;
    } else {
      outcome.previousHolder = user;
      if (!Silent(user, nowMs)) {
        outcome.user = &user;
        return outcome;
      }
      outcome.binding = Binding::TakenOver;
      user.deviceId = fields.deviceId;
      user.endpoint = source;
      user.inCall = false;
      EndPairing(user);
    }
  }

  outcome.restarted = outcome.binding != Binding::Kept || fields.value != static_cast<uint16_t>(user.keepAliveValue + 1);
  // The name orders the online part and the time the offline part: a user whose keys change
  // leaves both before they do.
  const bool moves = inserted || user.listed == kOffline || user.name != fields.name;
  if (moves) Detach(user);
  user.name = fields.name;
  user.localIp = fields.localIp;
  user.localPort = fields.localPort;
  if (fields.serverAddress != 0) user.serverAddress = fields.serverAddress;
  user.lastSeenMs = nowMs;
  user.keepAliveValue = fields.value;
  user.inCall = fields.inCall;
  if (fields.inCall) {
    if (user.pairedAtMs != kNotPaired) user.inCallSincePairing = true;
  } else if (user.inCallSincePairing) {
    EndPairing(user);  // the call that the pairing brought is over
  }
  if (moves) Attach(user, nowMs);
  outcome.listChanged = moves || Relist(user, nowMs);
  if (outcome.listChanged) ++version_;
  outcome.user = &user;
  return outcome;
}

const User* UserTable::Find(const std::string& number) const {
  const auto it = users_.find(number);
  return it != users_.end() ? &it->second : nullptr;
}

const User* UserTable::BoundAt(const std::string& number, platform::Ipv4Endpoint source, int64_t nowMs) const {
  const User* user = Find(number);
  if (user == nullptr || !SameEndpoint(user->endpoint, source) || Silent(*user, nowMs)) return nullptr;
  return user;
}

bool UserTable::BusyFor(const User& callee, const User& caller, int64_t nowMs) const {
  if (callee.inCall) return true;
  return PairingHoldsBusy(callee, nowMs) && callee.pairedWith != caller.number;
}

void UserTable::Pair(const std::string& caller, const std::string& callee, int64_t nowMs) {
  for (const auto& [self, other] : {std::pair{caller, callee}, std::pair{callee, caller}}) {
    const auto it = users_.find(self);
    if (it == users_.end()) continue;
    User& user = it->second;
    user.pairedAtMs = nowMs;
    user.pairedWith = other;
    user.inCallSincePairing = false;
    Relist(user, nowMs);
  }
  ++version_;
}

std::vector<std::string> UserTable::Sweep(int64_t nowMs) {
  std::vector<User*> changed;
  for (User* user : online_) {
    if (StatusAt(*user, nowMs) != user->listed) changed.push_back(user);
  }
  for (User* user : changed) {
    if (!PairingHoldsBusy(*user, nowMs)) EndPairing(*user);
    Relist(*user, nowMs);
  }
  if (!changed.empty()) ++version_;

  std::vector<std::string> forgotten;
  while (!offline_.empty() && nowMs - (*offline_.rbegin())->lastSeenMs > kRetentionMs) {
    const std::string number = (*offline_.rbegin())->number;
    offline_.erase(std::prev(offline_.end()));
    users_.erase(number);
    forgotten.push_back(number);
  }
  if (!forgotten.empty()) ++version_;
  return forgotten;
}

std::vector<ListEntry> UserTable::List(int64_t nowMs) const {
  std::vector<ListEntry> list;
  for (const User* user : online_) {
    if (list.size() == kListLimit) return list;
    list.push_back(ListEntry{user->listed, user->number, user->name});
  }
  for (const User* user : offline_) {
    if (list.size() == kListLimit || nowMs - user->lastSeenMs > kRetentionMs) break;
    list.push_back(ListEntry{kOffline, user->number, user->name});
  }
  return list;
}

}  // namespace directory
