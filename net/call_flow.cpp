/*
 * Takes a call on this side from setup through answer to release. An incoming request gets its own
 * thread, which rings, waits in a blocking prompt and sends the answer; an accept from the peer,
 * or its first pictures, leads an outgoing attempt to the same OnCallConnected. Timers and the
 * cancel handler reach the waiting prompt by closing the window titled "Connection", so its return
 * value drives the rest. Shared globals tie the threads together: g_graphRunning guards against
 * connecting twice, and g_cancelledByMe and g_outgoingMissed tell the cancel handler which log
 * entry is due.
 */
#include "net/senders.h"
#include "net/call_flow.h"

#include "core/process_state.h"
#include "audio/ring_tone.h"
#include "app/window_operations.h"
#include "logging/log_files.h"
#include "platform/socket.h"
#include "video/media_graph.h"
#include "platform/thread.h"
#include "platform/ui.h"

namespace net {

using namespace protocol;
namespace {

// The caller of the prompt that is open, for the incoming no-answer timer.
core::SharedText<32> g_incomingCaller;
// The call thread writes both texts before it arms the timer, whose handler reads them on the main
// thread.
core::SharedText<16> g_incomingCallerNumber;

constexpr const char* kNotAvailableText = "User is not available. Please try again later.";

const char* ConnectionCaption(Transport transport) {
  return transport == Transport::Udp ? "UDP Connection" : "TCP Connection";
}

}  // namespace

void TakePeerPictureSize(const MessageView& message) {
  // The fallback is written as well, so the size of an earlier call's peer does not carry over
  // into this one.
  const bool sized = message.U16(setup::kFormatCode) == setup::kFormatWithSize;
  core::Put(g_peerVideoWidth, sized ? message.U16(setup::kWidth) : 96);
  core::Put(g_peerVideoHeight, sized ? message.U16(setup::kHeight) : 80);
}

// The lambda captures the array by value, so the receive buffer may be reused while the prompt is
// open.
void StartIncomingCallThread(const std::array<uint8_t, setup::kLength>& request) {
  platform::StartDetachedThread([request] { IncomingCallThread(request); });
}

void IncomingCallThread(std::array<uint8_t, setup::kLength> request) {
  const MessageView view{request.data(), request.size()};
  // A repetition of a request already handled ends here.
  if (view.Value() == core::Get(g_lastRequestSeq)) return;
  // Stored before the prompt opens, so a repetition that arrives while the user is still deciding
  // ends at the check above.
  core::Put(g_lastRequestSeq, view.Value());
  // Otherwise the timer of an outgoing attempt could fire during the prompt and shut down the
  // control socket.
  platform::KillTimer(IDT_NO_ANSWER);
  const std::string callerNumber = view.Text(setup::kPhoneNumber, setup::kPhoneNumberWidth);
  const std::string callerName = view.Text(setup::kUserName, setup::kUserNameWidth);
  TakePeerPictureSize(view);

  // Closed stands for every path without a choice: when a call runs or a "Connection" window is
  // already open, no prompt appears and the request is declined below.
  platform::BoxAnswer answer = platform::BoxAnswer::Closed;
  if (!core::Get(g_graphRunning)) {
    platform::Beep(platform::BeepKind::Default);
    // The fixed text takes 33 characters, so number and name may have 66 together before the cut
    // at 99 reaches the closing question.
    const std::string prompt = ("Incoming call from " + callerNumber + " (" + callerName + ").\n\n Accept?").substr(0, 99);
    if (!platform::IsTopLevelWindowVisible("Connection")) {
      // The previous prompt left this flag true, so it is cleared before the new ring thread
      // starts.
      core::Put(g_ringStop, false);
      platform::StartDetachedThread(audio::RingThread);
      g_incomingCaller.Set(callerName);
      g_incomingCallerNumber.Set(callerNumber);
      // Armed before the prompt because the prompt blocks this thread; the handler ends the wait
      // by closing the window with this same title.
      platform::SetTimer(IDT_INCOMING_NO_ANSWER, kIncomingNoAnswerMs);
      answer = platform::ShowIncomingCallPrompt(prompt, "Connection");
      platform::KillTimer(IDT_INCOMING_NO_ANSWER);
      core::Put(g_ringStop, true);
      // An unanswered or cancelled prompt does not return No: the timer handler logs it as missed,
      // the cancel handler as cancelled.
      if (answer == platform::BoxAnswer::No) logging::WriteCallLog("incoming", "rejected", callerName);
    }
  }
  platform::SleepMilliseconds(1000);
  if (answer == platform::BoxAnswer::Yes) {
    SendVideoHiddenState(core::Get(g_localVideoHidden));
    SendCallAnswer(true);
    OnCallConnected(g_peerPhoneNumber.Get());
  } else {
    // The answer goes out before the shutdown, since nothing more can be sent on the socket
    // afterwards. The socket is read again after the pause, as the timer handler may have replaced
    // it with -1 meanwhile.
    SendCallAnswer(false);
    platform::Beep(platform::BeepKind::Question);
    platform::SleepMilliseconds(500);
    platform::ShutdownSocket(core::Get(g_controlSocket));
  }
}

void OnIncomingNoAnswerTimer() {
  platform::KillTimer(IDT_INCOMING_NO_ANSWER);
  // The exchange takes the socket out of the global in one step, so two threads doing this cannot
  // both get the same one.
  platform::ShutdownSocket(g_controlSocket.exchange(-1, std::memory_order_relaxed));
  const std::string caller = g_incomingCaller.Get();
  const std::string number = g_incomingCallerNumber.Get();
  logging::WriteCallLog("incoming", "missed", caller);
  logging::WriteHistory(std::u16string(caller.begin(), caller.end()), std::u16string(number.begin(), number.end()), "IN*");
  // The prompt closes without an answer: its thread then declines the call.
  platform::CloseTopLevelWindow("Connection");
}

void OnCallAcceptReceived(const MessageView& message, Transport transport) {
  // A second call-connected step would build a second media graph over the running one.
  if (core::Get(g_graphRunning)) return;
  if (transport == Transport::Udp) TakePeerPictureSize(message);
  OnCallConnected(g_peerPhoneNumber.Get());
}

void OnPeerVideoData() {
  // CancelCall hides the indicator, so pictures that arrive after a cancelled attempt do not bring
  // the call up.
  if (!core::Get(g_initiator) || core::Get(g_graphRunning) || !app::CallingIndicatorShown()) return;
  // Our phones send QCIF; the lost CallAccept would have said so.
  core::Put(g_peerVideoWidth, 176);
  core::Put(g_peerVideoHeight, 144);
  OnCallConnected(g_peerPhoneNumber.Get());
  EndOutgoingAttempt();
}

void OnCallConnected(const std::string& peerNumber) {
  platform::Beep(platform::BeepKind::Default);
  app::ClearChatHistory();
  // The command carries the address of the caller's string, so this must remain a call that waits;
  // a posted command would leave a dangling pointer.
  platform::SendCommand(kCallConnectedCommand, reinterpret_cast<intptr_t>(&peerNumber));
}

void EndCall() {
  platform::KillTimer(IDT_CALL_CLOCK);
  core::Put(g_callUp, false);
  g_peerDisplayName.Clear();
  app::RefreshStatusLine();
  // A local and a remote release can both arrive here; the exchange lets just one of them stop the
  // graph.
  if (g_graphRunning.exchange(false, std::memory_order_relaxed)) video::StopMediaGraph();
  platform::SendCommand(kCallReleasedCommand, 0);
}

void ReleaseCall() {
  if (core::Get(g_callUp)) {
    if (platform::ShowMessageBox("Do you want to release the call?", "Connection", platform::BoxButtons::YesNo) !=
        platform::BoxAnswer::Yes) {
      return;
    }
    // If the peer releases while the question is open, Yes still sends the release and runs
    // EndCall again, which finds the graph already stopped.
    SendCallRelease();
  }
  EndCall();
}

void OnCallRejectReceived(const MessageView& message, Transport transport) {
  platform::Beep(platform::BeepKind::Exclamation);
  platform::ShowMessageBox(kNotAvailableText, ConnectionCaption(transport));
  if (transport == Transport::Udp) {
    logging::WriteCallLog("outgoing", "rejected", message.Text(setup::kUserName, setup::kUserNameWidth));
  }
}

void OnCallBusyReceived(const MessageView& message) {
  platform::Beep(platform::BeepKind::Exclamation);
  platform::ShowMessageBox("The line is busy. Please try again later.", ConnectionCaption(Transport::Udp));
  logging::WriteCallLog("outgoing", "busy", message.Text(setup::kUserName, setup::kUserNameWidth));
}

void OnCalleeUnavailableReceived() {
  platform::Beep(platform::BeepKind::Exclamation);
  platform::ShowMessageBox(kNotAvailableText, ConnectionCaption(Transport::Udp));
}

void OnSetupAcknowledged() { core::Put(g_dialState, 2); }

void OnCallReleaseReceived(Transport transport) {
  platform::ShowMessageBox("Call is disconnected by remote.", ConnectionCaption(transport));
  EndCall();
}

void OnVideoHiddenStateReceived() { platform::Invalidate(); }

void OnCallCancelReceived(const MessageView& message) {
  if (platform::IsTopLevelWindowVisible("Connection")) platform::CloseTopLevelWindow("Connection");
  core::Put(g_controlSocket, -1);
  const std::string name = message.Text(setup::kUserName, setup::kUserNameWidth);
  // A cancel is logged by its origin: this side's own as outgoing, the peer's as incoming. After a
  // no-answer timeout nothing is added, because OnNoAnswerTimer has already logged the attempt as
  // missed.
  if (core::Get(g_cancelledByMe)) {
    logging::WriteCallLog("outgoing", "cancelled", name);
    core::Put(g_cancelledByMe, false);
  } else if (!core::Get(g_outgoingMissed)) {
    logging::WriteCallLog("incoming", "cancelled", name);
  }
  core::Put(g_outgoingMissed, false);
}

void EndAttemptDisplay() {
  if (app::CallingIndicatorShown()) {
    app::ShowCallingIndicator(false);
    platform::KillTimer(IDT_CALLING_ANIMATION);
  }
}

void CancelCall() {
  // Without this the cancelled attempt would later be logged as missed too.
  platform::KillTimer(IDT_NO_ANSWER);
  core::Put(g_cancelledByMe, true);
  app::ShowCallingIndicator(false);
  platform::KillTimer(IDT_CALLING_ANIMATION);
}

void OnNoAnswerTimer() {
  platform::KillTimer(IDT_NO_ANSWER);
  // The control connection's own thread closes it once it wakes.
  platform::ShutdownSocket(g_controlSocket.exchange(-1, std::memory_order_relaxed));
  EndAttemptDisplay();
  const std::string callee = g_calleeName.Get();
  logging::WriteCallLog("outgoing", "missed", callee);
  // Set before the message box, which blocks this thread: a cancel message handled while the box
  // is open must already see it.
  core::Put(g_outgoingMissed, true);
  platform::ShowMessageBox(kNotAvailableText, "Dial");
  auto widen = [](const std::string& text, size_t limit) {
    std::u16string wide;
    // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes 0x00E9 rather than
    // 0xFFE9.
    for (unsigned char c : text.substr(0, limit)) wide.push_back(c);
    return wide;
  };
  logging::WriteHistory(widen(callee, 31), widen(g_peerPhoneNumber.Get(), 15), "OU*");
}

void EndOutgoingAttempt() {
  EndAttemptDisplay();
  platform::KillTimer(IDT_NO_ANSWER);
}

}  // namespace net
