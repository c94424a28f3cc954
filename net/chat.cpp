#include "net/chat.h"

namespace net {

// The chat history list comes with the main window; until then a received line is not shown.
void ShowReceivedChat(const MessageView&) {}

}  // namespace net
