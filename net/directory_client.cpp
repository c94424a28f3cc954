#include "net/senders.h"
#include "net/directory_client.h"

#include <algorithm>

#include "core/process_state.h"
#include "core/seeded_random.h"
#include "app/window_operations.h"
#include "net/call_flow.h"
#include "net/endpoints.h"
#include "platform/thread.h"
#include "platform/ui.h"

namespace net {

using namespace protocol;

void KeepAlivePass() {
  const std::string localIp = DiscoverOwnAddress();
  g_ownLocalIp.Set(localIp);
  core::Put(g_ownLocalPort, 8200);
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
  core::Put(g_ownPublicPort, message.U16(kPublicPort));
  core::OnlineDb* table = g_onlineDb.load();
  if (table == nullptr) return;

  const int page = message.U16(kPageNumber);
  const int entries = message.U16(kEntryCount);
  const int first = (page - 1) * kEntriesPerPage;
  for (int i = 0; i < entries; ++i) {
    const int index = first + i;
    if (index < 0 || index >= core::kOnlineDbEntries) continue;
    const size_t at = kFirstEntry + static_cast<size_t>(i) * kEntrySize;
    core::OnlineDbEntry& entry = table->entries[static_cast<size_t>(index)];
    core::Put(entry.status, message.U16(at + kEntryStatus));
    entry.phoneNumber.Set(message.Text(at + kEntryPhoneNumber, 16));
    entry.userName.Set(message.Text(at + kEntryUserName, 32));
  }
  const int count = page == message.U16(kLastPage) ? message.U16(kTotal) : first + entries;
  core::Put(table->count, std::clamp(count, 0, core::kOnlineDbEntries));
}

void OnPeerInfo(const MessageView& message) {
  using namespace peer_info;
  // The reset below abandons a running call; its media graph must go with it, or the next call
  // would build a second graph over it and show nothing.
  if (core::Get(g_graphRunning)) EndCall();
  core::Put(g_dialState, 0);
  core::Put(g_dialAttemptLimit, 10);
  core::Put(g_graphRunning, false);
  core::Put(g_callUp, false);
  core::Put(g_callingPhase, 0);
  core::Put(g_videoFormatCode, setup::kFormatWithSize);
  core::Put(g_initiator, message.U16(kInitiator) != 0);
  core::Put(g_ownPublicPort, message.U16(kOwnPublicPort));
  core::Put(g_peerPort, message.U16(kPeerPort));
  core::Put(g_peerServerValue, message.U16(kPeerValue));
  g_ownPublicIp.Set(message.Text(kOwnPublicIp, setup::kIpWidth));
  g_peerIp.Set(message.Text(kPeerIp, setup::kIpWidth));
  g_peerUserName.Set(message.Text(kPeerUserName, kPeerUserNameWidth));
  g_peerPhoneNumber.Set(message.Text(kPeerPhoneNumber, setup::kPhoneNumberWidth));
  platform::StartDetachedThread(CallingThread);
}

void SendSetupMessage(bool initiator, uint16_t value) {
  if (initiator) {
    SendCallSetupReq(g_peerIp.Get(), core::Get(g_peerPort), value);
  } else {
    SendCallSetupDummyReq(g_peerIp.Get(), core::Get(g_peerPort));
  }
}

void CallingThread() {
  const core::UtcParts now = core::UtcNow();
  core::SeededRandom random(static_cast<uint32_t>(now.hour + now.minute + now.second + now.millisecond));
  const auto value = static_cast<uint16_t>(random.Next());
  const bool initiator = core::Get(g_initiator);
  // The attempt is under way before its first message leaves: an acknowledgement that comes back
  // at once must not be overwritten.
  core::Put(g_dialState, 1);
  if (initiator) {
    app::ShowCallingIndicator(true);
    platform::SetTimer(IDT_CALLING_ANIMATION, 1000);
  }
  SendSetupMessage(initiator, value);
  if (initiator) platform::SetTimer(IDT_NO_ANSWER, 30000);

  const int limit = core::Get(g_dialAttemptLimit);
  int remaining = limit;
  while (remaining > 0) {
    platform::SleepMilliseconds(kSetupRepeatIntervalMs);
    if (core::Get(g_dialState) == 2) break;
    SendSetupMessage(initiator, value);
    --remaining;
  }
  SendCallReport(limit - remaining);
  g_chosenContactName.Store(nullptr, 0);
}

}  // namespace net
