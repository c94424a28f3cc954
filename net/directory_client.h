// The directory server client: the keep-alive and the user list (OnlineDb), and the number check.
//
// One for each phone, in its Network. KeepAlivePass runs on the keep-alive thread (below normal);
// OnOnlineListPage runs on the UDP receive thread (only for datagrams from the directory server)
// and writes the own public address and the list; the dialogs read the list on the main thread. Every entry's fields are copied whole,
// without a lock across them: a dialog may see a list half replaced by the next page.
//
// Number check (an Orvane phone with an Orvane directory server): a KeepAlive that brought no list
// page by the next one was refused (or lost). The phone then asks, with a NumberQuery carrying a
// random value, whether another device holds its number; the server answers NumberHeld with that
// value only when one does. A NumberHeld with the value of the last question and this phone's
// number goes, once, to the handler, on the UDP receive thread; anything else is dropped,
// so that nobody who has not seen the question can take the number away. When a phone presenting
// this phone's own identifier took the number elsewhere, the server says so instead (NumberMoved):
// the phone keeps its number and tells the person.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/phone_state.h"
#include "core/shared_text.h"
#include "core/units.h"
#include "net/directory_queries.h"
#include "net/senders.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace net {

inline constexpr core::Milliseconds kKeepAliveIntervalMs{10000};
inline constexpr int kOnlineDbEntries = 100;

struct OnlineDbEntry {
  std::atomic<int32_t> status{0};  // 0 offline, 1 online, 2 busy
  core::SharedText<16> phoneNumber;
  core::SharedText<32> userName;
};

// The directory server's user list as this phone keeps it.
struct OnlineDb {
  std::atomic<int32_t> count{0};
  std::array<OnlineDbEntry, kOnlineDbEntries> entries;
};

// What the client tells the phone, on the UDP receive thread; neither may wait.
struct DirectoryClientHandlers {
  // A NumberHeld that answers this phone's question: another device holds its number.
  std::function<void(const std::string& heldNumber)> numberHeld;
  // Once for each time the server names, when a phone presenting this phone's device identifier
  // took its number to another address: in answer to this phone's question (still away), or with
  // its hello once the number came back.
  std::function<void(const protocol::NumberMovedFields& moved)> numberMoved;
};

class DirectoryClient {
 public:
  // numberCheck: whether this phone asks about its number (an Orvane phone's, ORVANE_EXTENSIONS).
  // The local address is bindAddress when that names one (DiscoverOwnAddress); localPort is the
  // UDP port the phone is reached at.
  DirectoryClient(core::PhoneState& phone, Senders& senders, DirectoryQueries& queries, bool numberCheck,
                  std::string bindAddress, uint16_t localPort);

  // Start-up, before the network starts.
  void SetHandlers(DirectoryClientHandlers handlers) { handlers_ = std::move(handlers); }
  // The device key that holds this phone's number at an Orvane directory server: with each
  // KeepAlive the phone offers it (KeyHello), and signs the server's value when asked
  // (KeyChallenge, answered with KeyProof). None: the number is held by the device identifier
  // alone. The key outlives the client.
  void InstallNumberKey(const secure::DeviceKey* key) { numberKey_.store(key, std::memory_order_release); }
  // Allocates and zeroes the user list once; false when it cannot be allocated.
  bool AllocateOnlineDb();
  // The user list; nullptr until it is allocated. Entries are read on any thread.
  OnlineDb* Users() const { return onlineDb_.load(std::memory_order_acquire); }

  // One pass of the keep-alive loop (the keep-alive thread's, every kKeepAliveIntervalMs).
  void KeepAlivePass();

  // UDP receive thread, for datagrams from the directory server.
  void OnOnlineListPage(const protocol::MessageView& message);
  void OnDirectoryProbeRsp(const protocol::MessageView& message);

 private:
  protocol::KeyHelloFields OwnKeyHello(const secure::DeviceKey& key) const;
  void AnswerKeyChallenge(const protocol::MessageView& message);
  void OnNumberMoved(const protocol::NumberMovedFields& moved);

  core::PhoneState& phone_;
  Senders& senders_;
  DirectoryQueries& queries_;
  const bool numberCheck_;
  const std::string bindAddress_;
  const uint16_t localPort_;
  DirectoryClientHandlers handlers_;
  std::unique_ptr<OnlineDb> ownedOnlineDb_;
  std::atomic<OnlineDb*> onlineDb_{nullptr};
  // The last move told to the person (when it happened, and whether it was still away), so that a
  // repeated answer shows nothing new.
  std::atomic<int64_t> numberMoveTold_{0};
  std::atomic<bool> numberMoveToldAway_{false};
  // Whether a list page arrived since the last KeepAlive, and whether one was sent at all: the
  // receive thread sets the first, the keep-alive thread reads and clears it.
  std::atomic<bool> pageSinceKeepAlive_{false};
  std::atomic<bool> keepAliveSent_{false};
  // The value of the last NumberQuery, until a NumberHeld answers it; 0 when none is open.
  std::atomic<uint64_t> numberQueryValue_{0};
  std::atomic<const secure::DeviceKey*> numberKey_{nullptr};
  // Whether the server said last that the number is held by this phone's key here.
  std::atomic<bool> keyAccepted_{false};
};

// The host's own IPv4 address: bindAddress when it names one, else the host name's first IPv4
// address that is not loopback, else the first up interface that is not loopback, else
// "127.0.0.1".
std::string DiscoverOwnAddress(const std::string& bindAddress);

}  // namespace net
