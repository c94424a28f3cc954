// Text chat: lines that arrive from the peer.
//
// ShowReceivedChat runs on the UDP receive thread or on a control receive thread.
#pragma once

#include "net/wire_protocol.h"

namespace net {

// A ChatText from the peer.
void ShowReceivedChat(const MessageView& message);

}  // namespace net
