/*
 * Keeps the phone registered at the directory server and takes in what the server sends back. The
 * keep-alive thread announces the phone, offers its key and, when no list page followed the
 * previous announcement, asks who holds the number. The receive thread stores list pages, signs
 * key challenges and matches answers to the open question. The two threads meet in atomics:
 * pageSinceKeepAlive_ says whether the server replied, and numberQueryValue_ holds the open
 * question, which the first matching answer closes.
 */
#include "net/directory_client.h"

#include <algorithm>
#include <new>
#include <random>

#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "platform/socket.h"

namespace net {

using namespace protocol;

namespace {

uint64_t RandomValue() {
  std::random_device device;
  // Zero means that no question is open, so a draw of zero is repeated.
  uint64_t value = 0;
  while (value == 0) value = (uint64_t{device()} << 32) | device();
  return value;
}

}  // namespace

DirectoryClient::DirectoryClient(core::PhoneState& phone, Senders& senders, DirectoryQueries& queries, bool numberCheck,
                                 std::string bindAddress, uint16_t localPort)
    : phone_(phone),
      senders_(senders),
      queries_(queries),
      numberCheck_(numberCheck),
      bindAddress_(std::move(bindAddress)),
      localPort_(localPort) {}

KeyHelloFields DirectoryClient::OwnKeyHello(const secure::DeviceKey& key) const {
  return KeyHelloFields{phone_.own.phoneNumber.Get(), phone_.own.deviceIdHex.Get(), key.PublicKey()};
}

// The server asks this phone to sign its value: only for the phone's own number.
void DirectoryClient::AnswerKeyChallenge(const MessageView& message) {
  const secure::DeviceKey* key = numberKey_.load(std::memory_order_acquire);
  const KeyChallengeFields challenge = ParseKeyChallenge(message);
  if (key == nullptr || challenge.number != phone_.own.phoneNumber.Get()) return;
  KeyProofFields proof{OwnKeyHello(*key), challenge.nonce, {}, challenge.seen};
  // The bytes to sign are built while the signature field is still empty; the signature is filled
  // in afterwards.
  const auto signedBytes = KeyProofSigned(proof);
  proof.signature = key->Sign(secure::kRegistrationDomain, signedBytes.data(), signedBytes.size());
  senders_.SendDirectoryMessage(BuildKeyProof(proof));
}

// A NumberMoved counts for this phone's own number, in answer to its open question, or with value 0
// (sent only in answer to this phone's hello at its bound address).
void DirectoryClient::OnNumberMoved(const NumberMovedFields& moved) {
  // A time of 0 is also refused because numberMoveTold_ starts at 0, where it would look like a
  // move already told.
  if (moved.number != phone_.own.phoneNumber.Get() || moved.movedUnixMs <= 0) return;
  if (moved.nonce != 0) {
    uint64_t asked = numberQueryValue_.load(std::memory_order_relaxed);
    // The keep-alive thread may store a new question between the load and the exchange. The
    // exchange then fails, and the answer to the older question is dropped.
    if (asked == 0 || moved.nonce != asked || !numberQueryValue_.compare_exchange_strong(asked, 0, std::memory_order_relaxed)) {
      core::DiagnosticLog("[directory] a NumberMoved that answers no question of this phone was dropped\n");
      return;
    }
  }
  core::DiagnosticLog("[directory] the number %s was taken to another address on this device's identifier at %lld%s\n",
                      moved.number.c_str(), static_cast<long long>(moved.movedUnixMs),
                      moved.stillAway ? ", and is held there still" : ", and came back");
  // Both exchanges run before the test; joined in one condition, the second would be skipped
  // whenever the time differs, and the stored state would go stale. A move told as away is told
  // again once it comes back, and a repetition of either changes nothing.
  const bool sameMove = numberMoveTold_.exchange(moved.movedUnixMs, std::memory_order_relaxed) == moved.movedUnixMs;
  const bool sameState = numberMoveToldAway_.exchange(moved.stillAway, std::memory_order_relaxed) == moved.stillAway;
  if (sameMove && sameState) return;
  if (handlers_.numberMoved) handlers_.numberMoved(moved);
}

void DirectoryClient::OnDirectoryProbeRsp(const MessageView& message) {
  const uint8_t kind = NumberCheckKind(message);
  if (kind == number_check::kKeyChallenge) {
    AnswerKeyChallenge(message);
    return;
  }
  if (kind == number_check::kKeyAccepted) {
    // The exchange returns the old value, so the line is logged just the first time.
    if (!keyAccepted_.exchange(true, std::memory_order_relaxed)) {
      core::DiagnosticLog("[directory] the number is held by this device's key\n");
    }
    return;
  }
  if (kind == number_check::kSearchMatches || kind == number_check::kPresence || kind == number_check::kKeyAnswer ||
      kind == number_check::kMailWaiting) {
    queries_.OnDirectoryAnswer(message);
    return;
  }
  if (kind == number_check::kNumberMoved) {
    OnNumberMoved(ParseNumberMoved(message));
    return;
  }
  if (kind != number_check::kNumberHeld) return;
  const NumberHeldFields held = ParseNumberHeld(message);
  uint64_t asked = numberQueryValue_.load(std::memory_order_relaxed);
  // Without the test for 0, an answer carrying the value 0 would match when no question is open.
  if (asked == 0 || held.nonce != asked || held.number != phone_.own.phoneNumber.Get()) {
    core::DiagnosticLog("[directory] a NumberHeld that answers no question of this phone was dropped\n");
    return;
  }
  // Closes the question before the handler runs, so a duplicate of the same answer does not call
  // it twice.
  if (!numberQueryValue_.compare_exchange_strong(asked, 0, std::memory_order_relaxed)) return;
  if (handlers_.numberHeld) handlers_.numberHeld(held.number);
}

bool DirectoryClient::AllocateOnlineDb() {
  if (ownedOnlineDb_) return true;
  ownedOnlineDb_.reset(new (std::nothrow) OnlineDb());
  if (!ownedOnlineDb_) return false;
  // The release store pairs with the acquire load in Users(): a thread that sees the pointer also
  // sees the constructed table.
  onlineDb_.store(ownedOnlineDb_.get(), std::memory_order_release);
  return true;
}

void DirectoryClient::KeepAlivePass() {
  const std::string localIp = DiscoverOwnAddress(bindAddress_);
  phone_.own.localIp.Set(localIp);
  core::Put(phone_.own.localPort, localPort_);
  // On the first pass keepAliveSent_ is false, so nothing counts as unanswered. From the second
  // pass on, a page flag still false means no page came since the last KeepAlive. This must run
  // before the send: clearing the flag afterwards could erase a quick reply.
  const bool unanswered = keepAliveSent_.exchange(true, std::memory_order_relaxed) &&
                          !pageSinceKeepAlive_.exchange(false, std::memory_order_relaxed);
  // A failed send does not end the pass. It still counts as sent, so without a page the next pass
  // treats it as unanswered.
  if (!senders_.SendKeepAlive(localIp)) core::PostNotice(core::NoticeKind::KeepAliveSendFailed);
  const std::string device = phone_.own.deviceIdHex.Get();
  if (const secure::DeviceKey* key = numberKey_.load(std::memory_order_acquire); key != nullptr && !device.empty()) {
    senders_.SendDirectoryMessage(BuildKeyHello(OwnKeyHello(*key)));
  }
  if (unanswered && numberCheck_ && !device.empty()) {
    const uint64_t value = RandomValue();
    // Stored before the query leaves, so that even an immediate answer finds its question open.
    numberQueryValue_.store(value, std::memory_order_relaxed);
    senders_.SendNumberQuery({phone_.own.phoneNumber.Get(), device, value});
  }
  // The contacts' status is as fresh as this phone's own registration.
  queries_.AskWatchedNumbers();
}

void DirectoryClient::OnOnlineListPage(const MessageView& message) {
  using namespace list_page;
  // Set before the table check, so a page counts as a reply even when there is no list to store it
  // in.
  pageSinceKeepAlive_.store(true, std::memory_order_relaxed);
  phone_.own.publicIp.Set(message.Text(kPublicIp, setup::kIpWidth));
  core::Put(phone_.own.publicPort, message.U16(kPublicPort));
  OnlineDb* table = Users();
  if (table == nullptr) return;

  const int page = message.U16(kPageNumber);
  const int entries = message.U16(kEntryCount);
  // Pages count from 1. A page number of 0 gives negative indexes, which the range check in the
  // loop skips, as it does entries beyond the table.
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
  // Before the last page the count covers the entries up to the end of this page, so the list
  // grows as pages arrive; the last page sets the server's total. A total of 250 is stored as 100,
  // the table's size.
  const int count = page == message.U16(kLastPage) ? message.U16(kTotal) : first + entries;
  core::Put(table->count, std::clamp(count, 0, kOnlineDbEntries));
}

std::string DiscoverOwnAddress(const std::string& bindAddress) {
  // A phone bound to one address is reached there.
  uint32_t parsed = 0;
  if (platform::ParseIpv4(bindAddress, &parsed) && parsed != 0) return bindAddress;
  std::string address = platform::ResolveIpv4(platform::HostName());
  if (!address.empty()) return address;
  address = platform::FirstUpInterfaceIpv4();
  return address.empty() ? "127.0.0.1" : address;
}

}  // namespace net
