// Text chat: lines that arrive from the peer.
//
// ShowReceivedChat runs on the UDP receive thread or on a control receive thread; it appends
// "You> " and the line to the main window's chat history while a call is up.
#pragma once

#include "protocol/wire_protocol.h"

namespace net {

inline constexpr size_t kChatLineCharacters = 255;
inline constexpr size_t kChatDisplayCharacters = 511;

// A ChatText from the peer.
void ShowReceivedChat(const protocol::MessageView& message);

}  // namespace net
