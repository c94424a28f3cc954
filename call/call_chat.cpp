#include "call/call_chat.h"

#include <algorithm>

#include "core/wide_text.h"

namespace call {
namespace {

constexpr const char* kTextLostLine = "--Some text was lost--";

}  // namespace

void CallChat::Reset() {
  loop_.StopTimer(kLiveTextTimer);
  peer_.reset();
  peerTakesLiveText_ = false;
  out_ = LiveTextSender{};
  in_ = LiveTextReceiver{};
}

bool CallChat::PeerTakesLiveText() {
  if (peerTakesLiveText_) return false;
  peerTakesLiveText_ = true;
  SendDue();
  return true;
}

void CallChat::Edited(const std::u16string& text) {
  out_.Edited(text);
  if (Live()) display_.ShowLiveLine(false, core::Utf16ToUtf8(text));
  SendDue();
}

void CallChat::Send(const std::u16string& text) {
  // With a peer that takes live text, Enter finishes the line the peer has watched grow.
  if (Live()) {
    out_.Edited(text);
    const std::u16string finished = out_.Finish();
    if (!finished.empty()) display_.AppendChatLine("Me> " + core::Utf16ToUtf8(finished));
    display_.ShowLiveLine(false, "");
    SendDue();
    return;
  }
  // A peer that says later that it takes live text must not get the line sent here.
  out_.Edited(u"");
  std::string line = "--No connection established--";
  if (peer_) {
    line = transport_.SendChatText(*peer_, text) ? "Me> " + core::Utf16ToUtf8(text) : "--Message could not be sent--";
  }
  display_.AppendChatLine(line);
}

void CallChat::ChatTextArrived(const std::u16string& text) { display_.AppendChatLine(core::Utf16ToUtf8(u"You> " + text)); }

void CallChat::LiveTextArrived(const protocol::LiveTextFields& fields) {
  const LiveTextShown shown = in_.Receive(fields);
  for (const LiveLine& line : shown.finished) {
    display_.AppendChatLine(line.lost ? std::string(kTextLostLine) : "You> " + line.text);
  }
  if (shown.live) display_.ShowLiveLine(true, *shown.live);
}

void CallChat::SendDue() {
  if (!Live()) return;
  const int64_t now = loop_.NowMs();
  if (std::optional<protocol::OutgoingMessage> message = out_.Due(now)) transport_.SendLiveText(*peer_, *message);
  loop_.StopTimer(kLiveTextTimer);
  if (const std::optional<int64_t> next = out_.NextDueMs()) {
    loop_.StartTimer(kLiveTextTimer, core::Milliseconds{static_cast<uint32_t>(std::max<int64_t>(*next - now, 1))});
  }
}

}  // namespace call
