// The directory server client: the keep-alive and the user list (OnlineDb).
//
// KeepAliveThread runs on its own below-normal thread; OnOnlineListPage runs on the UDP receive
// thread (only for datagrams from the directory server) and writes the own public address and
// the list; the dialogs read the list on the main thread. Every entry's fields are copied whole,
// without a lock across them: a dialog may see a list half replaced by the next page.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/shared_text.h"
#include "protocol/wire_protocol.h"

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

}  // namespace net

// The user list; nullptr until start-up allocates it.
extern std::atomic<net::OnlineDb*> g_onlineDb;
