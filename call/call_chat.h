// The chat of a call, which the call session drives: with a peer that says it takes text as it is
// typed (LiveText), the line grows on the peer's screen as it is typed and Enter finishes it; with
// any other, Enter sends the whole line as one ChatText. The peer's lines arrive here the same two
// ways and go to the window.
//
// The session's thread only (the GUI thread); it tells the chat when the call comes up with whom,
// and resets it for each new peer and when the call ends.
#pragma once

#include <optional>
#include <string>

#include "call/call_ports.h"
#include "call/live_text.h"

namespace call {

// The timer of the LiveText that is due next.
inline constexpr int kLiveTextTimer = 203;

class CallChat {
 public:
  CallChat(Loop& loop, Transport& transport, Display& display) : loop_(loop), transport_(transport), display_(display) {}

  // The call is up with this peer: chat flows.
  void CallUp(const PeerAddress& peer) { peer_ = peer; }
  // A new peer, or no call: chat as ChatText until the next peer says it takes live text.
  void Reset();

  // The call's peer says it takes live text; true the first time.
  bool PeerTakesLiveText();
  // The input's whole text now.
  void Edited(const std::u16string& text);
  // Enter or Send with the input's text.
  void Send(const std::u16string& text);
  // The call's peer's own messages, while the call is up.
  void ChatTextArrived(const std::u16string& text);
  void LiveTextArrived(const protocol::LiveTextFields& fields);
  // kLiveTextTimer expired.
  void OnTimer() { SendDue(); }

 private:
  bool Live() const { return peer_.has_value() && peerTakesLiveText_; }
  // Sends the LiveText that is due, and sets the timer for the next.
  void SendDue();

  Loop& loop_;
  Transport& transport_;
  Display& display_;
  std::optional<PeerAddress> peer_;  // while the call is up
  bool peerTakesLiveText_ = false;
  LiveTextSender out_;
  LiveTextReceiver in_;
};

}  // namespace call
