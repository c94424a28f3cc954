#include "net/chat.h"

#include "core/process_state.h"
#include "core/wide_text.h"
#include "app/window_operations.h"

namespace net {

using namespace protocol;

void ShowReceivedChat(const MessageView& message) {
  if (message.U16(kLengthOffset) == kHeaderLength || message.size <= kHeaderLength) return;
  // Lines that arrive while no call is up are dropped without a trace.
  if (!core::Get(g_callUp)) return;
  std::u16string line = u"You> " + message.WideText(kHeaderLength);
  if (line.size() > kChatDisplayCharacters) line.resize(kChatDisplayCharacters);
  app::AppendChatHistory(core::Utf16ToUtf8(line));
}

}  // namespace net
