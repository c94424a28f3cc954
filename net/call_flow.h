// The call flow: what the receive threads do with setup, answer, release and cancel messages,
// and the end of an outgoing attempt.
//
// The On...Received handlers run on the UDP receive thread or on a control receive thread (as
// their transport says); StartIncomingCallThread hands a request to a thread of its own. They
// share the process state without locks; message boxes block only the thread that shows them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/endpoints.h"
#include "protocol/wire_protocol.h"

namespace net {

// Window timers of the call flow.
inline constexpr int IDT_CALL_CLOCK = 120;
inline constexpr int IDT_CALLING_ANIMATION = 123;
inline constexpr int IDT_NO_ANSWER = 173;
inline constexpr int IDT_INCOMING_NO_ANSWER = 174;

// Internal commands of the main window that the call flow sends and waits for.
inline constexpr int kCallConnectedCommand = 127;  // param: the peer's display text (const std::string*)
inline constexpr int kCallReleasedCommand = 128;

// Starts an IncomingCallThread with its own copy of the request.
void StartIncomingCallThread(const std::array<uint8_t, protocol::setup::kLength>& request);
// Thread entry: one per received CallSetupReq: the prompt with the ring, then the answer.
void IncomingCallThread(std::array<uint8_t, protocol::setup::kLength> request);
// Timer 174: the prompt was not answered within 30 seconds. Main thread.
void OnIncomingNoAnswerTimer();
inline constexpr unsigned kIncomingNoAnswerMs = 30000;

// A CallAccept while this side's call already runs (a duplicate, or one that comes after the
// peer's pictures did) changes nothing.
void OnCallAcceptReceived(const protocol::MessageView& message, Transport transport);
// VideoData from the peer: while this side still waits for the answer to its call, the peer's
// pictures mean the peer took the call and its CallAccept was lost on the way; the call comes up
// here as on a CallAccept. UDP receive thread.
void OnPeerVideoData();
void OnCallRejectReceived(const protocol::MessageView& message, Transport transport);
void OnCallBusyReceived(const protocol::MessageView& message);
void OnCalleeUnavailableReceived();
// CallSetupReqAck and CallSetupDummyRsp: the peer acknowledged this side's setup message.
void OnSetupAcknowledged();
void OnCallReleaseReceived(Transport transport);
void OnVideoHiddenStateReceived();
void OnCallCancelReceived(const protocol::MessageView& message);
// Hides the calling indicator, if shown, and stops its animation.
void EndAttemptDisplay();
// After CallAccept, CallReject, CallBusy or CalleeUnavailable over UDP: the attempt's display ends
// and the no-answer timer stops.
void EndOutgoingAttempt();

// The call-connected step: a beep, an empty chat history, then command 127 on the main thread.
void OnCallConnected(const std::string& peerNumber);
// Ends the call on this side; the peer is not told.
void EndCall();
// The release command (116): asks before ending an active call and tells the peer.
void ReleaseCall();
// The Cancel button (124): gives up the outgoing attempt's display; nothing is sent.
void CancelCall();
// Timer 173: the outgoing attempt was not answered in time. Main thread.
void OnNoAnswerTimer();

// Sets g_peerVideoWidth and g_peerVideoHeight from a setup message: its size when the format
// code is 1005, else 96 by 80.
void TakePeerPictureSize(const protocol::MessageView& message);

}  // namespace net
