// The directory server client: the keep-alive and the user list (OnlineDb), and the number check.
//
// KeepAliveThread runs on its own below-normal thread; OnOnlineListPage runs on the UDP receive
// thread (only for datagrams from the directory server) and writes the own public address and
// the list; the dialogs read the list on the main thread. Every entry's fields are copied whole,
// without a lock across them: a dialog may see a list half replaced by the next page.
//
// Number check (an Orvane phone with an Orvane directory server): a KeepAlive that brought no list
// page by the next one was refused (or lost). The phone then asks, with a NumberQuery carrying a
// random value, whether another device holds its number; the server answers NumberHeld with that
// value only when one does. A NumberHeld with the value of the last question and this phone's
// number goes, once, to the installed handler, on the UDP receive thread; anything else is dropped,
// so that nobody who has not seen the question can take the number away. When a phone presenting
// this phone's own identifier took the number elsewhere, the server says so instead (NumberMoved):
// the phone keeps its number and tells the person.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/shared_text.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace net {

inline constexpr unsigned kKeepAliveIntervalMs = 10000;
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

// Allocates and zeroes g_onlineDb once; false when it cannot be allocated.
bool AllocateOnlineDb();

// Thread entry: refreshes the own address and sends a KeepAlive every 10 seconds, forever.
void KeepAliveThread();
// One pass of the keep-alive loop, without the sleep.
void KeepAlivePass();

void OnOnlineListPage(const protocol::MessageView& message);

// Whether this phone asks about its number (ORVANE_EXTENSIONS). Set at start-up.
void SetNumberCheck(bool on);
// Called on the UDP receive thread for a NumberHeld that answers this phone's question; it must
// not wait. Installed at start-up, before the network starts.
using NumberHeldHandler = void (*)(const std::string& heldNumber);
void InstallNumberHeldHandler(NumberHeldHandler handler);
// Called on the UDP receive thread, once for each time the server names, when a phone presenting
// this phone's device identifier took its number to another address: in answer to this phone's
// question (still away), or with its hello once the number came back. It must not wait.
using NumberMovedHandler = void (*)(const protocol::NumberMovedFields& moved);
void InstallNumberMovedHandler(NumberMovedHandler handler);
// A ProbeRsp from the directory server. UDP receive thread.
void OnDirectoryProbeRsp(const protocol::MessageView& message);

// The device key that holds this phone's number at an Orvane directory server: with each KeepAlive
// the phone offers it (KeyHello), and signs the server's value when asked (KeyChallenge, answered
// with KeyProof). None: the number is held by the device identifier alone. Installed at start-up;
// the key lives as long as the process.
void InstallNumberKey(const secure::DeviceKey* key);

}  // namespace net

// The user list; nullptr until start-up allocates it.
extern std::atomic<net::OnlineDb*> g_onlineDb;
