// The directory server client: keep-alive, the user list (OnlineDb), peer information.
//
// KeepAliveThread runs on its own below-normal thread; OnOnlineListPage and OnPeerInfo run on
// the UDP receive thread (only for datagrams from the directory server). They write the own
// address, the list and the peer state of the process state without locks.
#pragma once

#include "protocol/wire_protocol.h"

namespace net {

inline constexpr unsigned kKeepAliveIntervalMs = 10000;
inline constexpr unsigned kSetupRepeatIntervalMs = 1000;

// Thread entry: refreshes the own address and sends a KeepAlive every 10 seconds, forever.
void KeepAliveThread();
// One pass of the keep-alive loop, without the sleep.
void KeepAlivePass();

void OnOnlineListPage(const protocol::MessageView& message);
void OnPeerInfo(const protocol::MessageView& message);

// Thread entry: one per PeerInfo, the setup attempt towards the peer: the setup message once a
// second until acknowledged or the repetitions are used, then the CallReport.
void CallingThread();

}  // namespace net
