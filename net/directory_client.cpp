#include "net/directory_client.h"

#include <algorithm>

#include "app/process_state.h"
#include "app/seeded_random.h"
#include "app/window_operations.h"
#include "net/call_flow.h"
#include "net/endpoints.h"
#include "platform/thread.h"
#include "platform/ui.h"

namespace net {

void KeepAlivePass() {
  const std::string localIp = DiscoverOwnAddress();
  g_ownLocalIp.Set(localIp);
  app::Put(g_ownLocalPort, 8200);
  if (!SendKeepAlive(localIp)) platform::ShowMessageBox("KeepAlive Sending Error", "KEEPALIVE");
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
  app::Put(g_ownPublicPort, message.U16(kPublicPort));
  app::OnlineDb* table = g_onlineDb.load();
  if (table == nullptr) return;

  const int page = message.U16(kPageNumber);
  const int entries = message.U16(kEntryCount);
  const int first = (page - 1) * kEntriesPerPage;
  for (int i = 0; i < entries; ++i) {
    const int index = first + i;
    if (index < 0 || index >= app::kOnlineDbEntries) continue;
    const size_t at = kFirstEntry + static_cast<size_t>(i) * kEntrySize;
    app::OnlineDbEntry& entry = table->entries[static_cast<size_t>(index)];
    app::Put(entry.status, message.U16(at + kEntryStatus));
    entry.phoneNumber.Set(message.Text(at + kEntryPhoneNumber, 16));
    entry.userName.Set(message.Text(at + kEntryUserName, 32));
  }
  const int count = page == message.U16(kLastPage) ? message.U16(kTotal) : first + entries;
  app::Put(table->count, std::clamp(count, 0, app::kOnlineDbEntries));
}

void OnPeerInfo(const MessageView& message) {
  using namespace peer_info;
  // The reset below abandons a running call; its media graph must go with it, or the next call
  // would build a second graph over it and show nothing.
  if (app::Get(g_graphRunning)) EndCall();
  app::Put(g_dialState, 0);
  app::Put(g_dialAttemptLimit, 10);
  app::Put(g_graphRunning, false);
  app::Put(g_callUp, false);
  app::Put(g_callingPhase, 0);
  app::Put(g_videoFormatCode, setup::kFormatWithSize);
  app::Put(g_initiator, message.U16(kInitiator) != 0);
  app::Put(g_ownPublicPort, message.U16(kOwnPublicPort));
  app::Put(g_peerPort, message.U16(kPeerPort));
  app::Put(g_peerServerValue, message.U16(kPeerValue));
  g_ownPublicIp.Set(message.Text(kOwnPublicIp, setup::kIpWidth));
  g_peerIp.Set(message.Text(kPeerIp, setup::kIpWidth));
  g_peerUserName.Set(message.Text(kPeerUserName, kPeerUserNameWidth));
  g_peerPhoneNumber.Set(message.Text(kPeerPhoneNumber, setup::kPhoneNumberWidth));
  platform::StartDetachedThread(CallingThread);
}

void SendSetupMessage(bool initiator, uint16_t value) {
  if (initiator) {
    SendCallSetupReq(g_peerIp.Get(), app::Get(g_peerPort), value);
  } else {
    SendCallSetupDummyReq(g_peerIp.Get(), app::Get(g_peerPort));
  }
}

void CallingThread() {
  const app::UtcParts now = app::UtcNow();
  app::SeededRandom random(static_cast<uint32_t>(now.hour + now.minute + now.second + now.millisecond));
  const auto value = static_cast<uint16_t>(random.Next());
  const bool initiator = app::Get(g_initiator);
  // The attempt is under way before its first message leaves: an acknowledgement that comes back
  // at once must not be overwritten.
  app::Put(g_dialState, 1);
  if (initiator) {
    app::ShowCallingIndicator(true);
    platform::SetTimer(IDT_CALLING_ANIMATION, 1000);
  }
  SendSetupMessage(initiator, value);
  if (initiator) platform::SetTimer(IDT_NO_ANSWER, 30000);

  const int limit = app::Get(g_dialAttemptLimit);
  int remaining = limit;
  while (remaining > 0) {
    platform::SleepMilliseconds(kSetupRepeatIntervalMs);
    if (app::Get(g_dialState) == 2) break;
    SendSetupMessage(initiator, value);
    --remaining;
  }
  SendCallReport(limit - remaining);
  g_chosenContactName.Store(nullptr, 0);
}

}  // namespace net
