#include "net/directory_client.h"

#include <algorithm>
#include <new>
#include <random>

#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "core/process_state.h"
#include "net/directory_queries.h"
#include "net/endpoints.h"
#include "net/senders.h"
#include "platform/thread.h"

std::atomic<net::OnlineDb*> g_onlineDb{nullptr};

namespace net {

using namespace protocol;

namespace {

std::atomic<bool> g_numberCheck{true};
std::atomic<NumberHeldHandler> g_numberHeldHandler{nullptr};
std::atomic<NumberMovedHandler> g_numberMovedHandler{nullptr};
// The last move told to the person (when it happened, and 1 while it was still away), so that a
// repeated answer shows nothing new.
std::atomic<int64_t> g_numberMoveTold{0};
std::atomic<bool> g_numberMoveToldAway{false};
// Whether a list page arrived since the last KeepAlive, and whether one was sent at all: the
// receive thread sets the first, the keep-alive thread reads and clears it.
std::atomic<bool> g_pageSinceKeepAlive{false};
std::atomic<bool> g_keepAliveSent{false};
// The value of the last NumberQuery, until a NumberHeld answers it; 0 when none is open.
std::atomic<uint64_t> g_numberQueryValue{0};
std::atomic<const secure::DeviceKey*> g_numberKey{nullptr};
// Whether the server said last that the number is held by this phone's key here.
std::atomic<bool> g_keyAccepted{false};

KeyHelloFields OwnKeyHello(const secure::DeviceKey& key) {
  return KeyHelloFields{g_ownPhoneNumber.Get(), g_deviceIdHex.Get(), key.PublicKey()};
}

// The server asks this phone to sign its value: only for the phone's own number.
void AnswerKeyChallenge(const MessageView& message) {
  const secure::DeviceKey* key = g_numberKey.load(std::memory_order_acquire);
  const KeyChallengeFields challenge = ParseKeyChallenge(message);
  if (key == nullptr || challenge.number != g_ownPhoneNumber.Get()) return;
  KeyProofFields proof{OwnKeyHello(*key), challenge.nonce, {}, challenge.seen};
  const auto signedBytes = KeyProofSigned(proof);
  proof.signature = key->Sign(secure::kRegistrationDomain, signedBytes.data(), signedBytes.size());
  SendDirectoryMessage(BuildKeyProof(proof));
}

// A NumberMoved counts for this phone's own number, in answer to its open question, or with value 0
// (sent only in answer to this phone's hello at its bound address).
void OnNumberMoved(const NumberMovedFields& moved) {
  if (moved.number != g_ownPhoneNumber.Get() || moved.movedUnixMs <= 0) return;
  if (moved.nonce != 0) {
    uint64_t asked = g_numberQueryValue.load(std::memory_order_relaxed);
    if (asked == 0 || moved.nonce != asked || !g_numberQueryValue.compare_exchange_strong(asked, 0, std::memory_order_relaxed)) {
      core::DiagnosticLog("[directory] a NumberMoved that answers no question of this phone was dropped\n");
      return;
    }
  }
  core::DiagnosticLog("[directory] the number %s was taken to another address on this device's identifier at %lld%s\n",
                      moved.number.c_str(), static_cast<long long>(moved.movedUnixMs),
                      moved.stillAway ? ", and is held there still" : ", and came back");
  const bool sameMove = g_numberMoveTold.exchange(moved.movedUnixMs, std::memory_order_relaxed) == moved.movedUnixMs;
  const bool sameState = g_numberMoveToldAway.exchange(moved.stillAway, std::memory_order_relaxed) == moved.stillAway;
  if (sameMove && sameState) return;
  if (NumberMovedHandler handler = g_numberMovedHandler.load(std::memory_order_relaxed)) handler(moved);
}

uint64_t RandomValue() {
  std::random_device device;
  uint64_t value = 0;
  while (value == 0) value = (uint64_t{device()} << 32) | device();
  return value;
}

}  // namespace

void SetNumberCheck(bool on) { g_numberCheck.store(on, std::memory_order_relaxed); }

void InstallNumberHeldHandler(NumberHeldHandler handler) { g_numberHeldHandler.store(handler, std::memory_order_relaxed); }

void InstallNumberMovedHandler(NumberMovedHandler handler) {
  g_numberMovedHandler.store(handler, std::memory_order_relaxed);
}

void InstallNumberKey(const secure::DeviceKey* key) { g_numberKey.store(key, std::memory_order_release); }

void OnDirectoryProbeRsp(const MessageView& message) {
  const uint8_t kind = NumberCheckKind(message);
  if (kind == number_check::kKeyChallenge) {
    AnswerKeyChallenge(message);
    return;
  }
  if (kind == number_check::kKeyAccepted) {
    if (!g_keyAccepted.exchange(true, std::memory_order_relaxed)) {
      core::DiagnosticLog("[directory] the number is held by this device's key\n");
    }
    return;
  }
  if (kind == number_check::kSearchMatches || kind == number_check::kPresence || kind == number_check::kKeyAnswer ||
      kind == number_check::kMailWaiting) {
    OnDirectoryAnswer(message);
    return;
  }
  if (kind == number_check::kNumberMoved) {
    OnNumberMoved(ParseNumberMoved(message));
    return;
  }
  if (kind != number_check::kNumberHeld) return;
  const NumberHeldFields held = ParseNumberHeld(message);
  uint64_t asked = g_numberQueryValue.load(std::memory_order_relaxed);
  if (asked == 0 || held.nonce != asked || held.number != g_ownPhoneNumber.Get()) {
    core::DiagnosticLog("[directory] a NumberHeld that answers no question of this phone was dropped\n");
    return;
  }
  if (!g_numberQueryValue.compare_exchange_strong(asked, 0, std::memory_order_relaxed)) return;
  if (NumberHeldHandler handler = g_numberHeldHandler.load(std::memory_order_relaxed)) handler(held.number);
}

bool AllocateOnlineDb() {
  if (g_onlineDb.load() != nullptr) return true;
  auto* table = new (std::nothrow) OnlineDb();
  if (table == nullptr) return false;
  g_onlineDb.store(table);
  return true;
}

void KeepAlivePass() {
  const std::string localIp = DiscoverOwnAddress();
  g_ownLocalIp.Set(localIp);
  core::Put(g_ownLocalPort, 8200);
  const bool unanswered = g_keepAliveSent.exchange(true, std::memory_order_relaxed) &&
                          !g_pageSinceKeepAlive.exchange(false, std::memory_order_relaxed);
  if (!SendKeepAlive(localIp)) core::PostNotice(core::NoticeKind::KeepAliveSendFailed);
  const std::string device = g_deviceIdHex.Get();
  if (const secure::DeviceKey* key = g_numberKey.load(std::memory_order_acquire); key != nullptr && !device.empty()) {
    SendDirectoryMessage(BuildKeyHello(OwnKeyHello(*key)));
  }
  if (unanswered && g_numberCheck.load(std::memory_order_relaxed) && !device.empty()) {
    const uint64_t value = RandomValue();
    g_numberQueryValue.store(value, std::memory_order_relaxed);
    SendNumberQuery({g_ownPhoneNumber.Get(), device, value});
  }
  // The contacts' status is as fresh as this phone's own registration.
  AskWatchedNumbers();
}

void KeepAliveThread() {
  for (;;) {
    KeepAlivePass();
    platform::SleepMilliseconds(kKeepAliveIntervalMs);
  }
}

void OnOnlineListPage(const MessageView& message) {
  using namespace list_page;
  g_pageSinceKeepAlive.store(true, std::memory_order_relaxed);
  g_ownPublicIp.Set(message.Text(kPublicIp, setup::kIpWidth));
  core::Put(g_ownPublicPort, message.U16(kPublicPort));
  OnlineDb* table = g_onlineDb.load();
  if (table == nullptr) return;

  const int page = message.U16(kPageNumber);
  const int entries = message.U16(kEntryCount);
  const int first = (page - 1) * kEntriesPerPage;
  for (int i = 0; i < entries; ++i) {
    const int index = first + i;
    if (index < 0 || index >= kOnlineDbEntries) continue;
    const size_t at = kFirstEntry + static_cast<size_t>(i) * kEntrySize;
    OnlineDbEntry& entry = table->entries[static_cast<size_t>(index)];
    core::Put(entry.status, message.U16(at + kEntryStatus));
    entry.phoneNumber.Set(message.Text(at + kEntryPhoneNumber, 16));
    entry.userName.Set(message.Text(at + kEntryUserName, 32));
  }
  const int count = page == message.U16(kLastPage) ? message.U16(kTotal) : first + entries;
  core::Put(table->count, std::clamp(count, 0, kOnlineDbEntries));
}

}  // namespace net
