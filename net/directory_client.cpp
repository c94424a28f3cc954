#include "net/directory_client.h"

#include <algorithm>
#include <new>

#include "core/process_state.h"
#include "net/endpoints.h"
#include "net/senders.h"
#include "platform/thread.h"
#include "platform/ui.h"

std::atomic<net::OnlineDb*> g_onlineDb{nullptr};

namespace net {

using namespace protocol;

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
  if (!SendKeepAlive(localIp)) platform::Inform("KeepAlive Sending Error", std::string("KEEPALIVE"));
}

void KeepAliveThread() {
  for (;;) {
    KeepAlivePass();
    platform::SleepMilliseconds(kKeepAliveIntervalMs);
  }
}

void OnOnlineListPage(const MessageView& message) {
  using namespace list_page;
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
