// The typed events that change the call session: what the receive threads were told, what the
// user did, what a box was answered and which timer fired. Plain values, copied into the
// session's queue; nothing in them points back to a receive buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "net/endpoints.h"
#include "protocol/wire_protocol.h"
#include "ui/ui.h"

namespace call {

// Where a message came from: the transport, the sender's address and port (over a control
// connection only the address counts), and whether the sender is the directory server.
struct Origin {
  net::Transport transport = net::Transport::Udp;
  platform::Ipv4Endpoint source;
  bool directory = false;
};

// From the receive threads.
struct PeerInfoArrived {
  protocol::PeerInfoFields info;
};
struct SetupRequestArrived {
  std::array<uint8_t, protocol::setup::kLength> request{};  // the request's first 106 bytes
  Origin from;
};
struct CallAcceptArrived {
  protocol::SetupBody body;
  Origin from;
};
struct CallRejectArrived {
  std::string userName;
  Origin from;
};
struct CallBusyArrived {
  std::string userName;
  Origin from;
};
struct CalleeUnavailableArrived {
  Origin from;
};
// CallSetupReqAck or CallSetupDummyRsp.
struct SetupAcknowledged {
  Origin from;
};
struct CallReleaseArrived {
  Origin from;
};
struct VideoHiddenStateArrived {
  Origin from;
};
struct CallCancelArrived {
  std::string userName;
  Origin from;
};
// The peer's pictures while this side still waits for the answer to its call: the peer took the
// call and its CallAccept was lost on the way.
struct PeerPicturesArrived {};
// One of the private call's handshake messages (Commit, Key, Reveal, Confirm) from the peer's address.
struct HandshakeMessageArrived {
  std::array<uint8_t, protocol::private_call::kRevealLength> message{};  // its first bytes
  size_t size = 0;
  Origin from;
};
struct ChatTextArrived {
  std::u16string text;
  Origin from;
};
// The peer's Capabilities say it takes text as it is typed.
struct PeerTakesLiveText {
  Origin from;
};
struct LiveTextArrived {
  protocol::LiveTextFields fields;
  Origin from;
};

// From the user, on the GUI thread.
struct PlaceCall {
  std::string number;      // as listed
  std::string calleeName;  // the name the list gives it
};
struct ReleaseCommand {};  // toolbar button 2
struct CancelCommand {};   // the Cancel button beside the calling indicator
struct SendChatCommand {
  std::u16string text;
};
// The chat input's text changed (typed, erased, pasted): its whole text now.
struct ChatInputEdited {
  std::u16string text;
};
// The phone is about to end (Exit, Ctrl+Q, the close box, SIGTERM).
struct ExitCommand {};

// Answers and time.
struct PromptAnswered {
  uint32_t prompt = 0;  // which prompt
  ui::BoxAnswer answer = ui::BoxAnswer::Closed;
};
// The person compared the private call's check with the peer's screen: the same, or not.
struct CheckCompared {
  bool same = false;
};
struct ReleaseQuestionAnswered {
  ui::BoxAnswer answer = ui::BoxAnswer::Closed;
};
// The questions a private call asks, each "Do you want to end the call?": Yes ends it; No goes on
// and, for a changed key, takes the new key as the number's, for a call that lost its privacy,
// lets the call's messages go in clear.
enum class PrivacyQuestion : uint8_t { KeyChanged, Downgrade, ChecksDiffer };
struct PrivacyQuestionAnswered {
  PrivacyQuestion question = PrivacyQuestion::Downgrade;
  uint32_t call = 0;  // the call it was asked in (CallSession counts them)
  ui::BoxAnswer answer = ui::BoxAnswer::Closed;
};
struct TimerFired {
  int id = 0;
};

using Event = std::variant<PeerInfoArrived, SetupRequestArrived, CallAcceptArrived, CallRejectArrived, CallBusyArrived,
                           CalleeUnavailableArrived, SetupAcknowledged, CallReleaseArrived, VideoHiddenStateArrived,
                           CallCancelArrived, PeerPicturesArrived, HandshakeMessageArrived, ChatTextArrived,
                           PeerTakesLiveText, LiveTextArrived, PlaceCall, ReleaseCommand, CancelCommand,
                           SendChatCommand, ChatInputEdited, ExitCommand, PromptAnswered, CheckCompared,
                           ReleaseQuestionAnswered, PrivacyQuestionAnswered, TimerFired>;

}  // namespace call
