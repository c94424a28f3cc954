/*
 * Turns typed events into the steps of one call, from the lookup and setup messages through
 * ringing and the media graph to the release. Events from other threads enter through Post, box
 * answers call Handle directly, and both reach an On overload chosen by the event's type. The
 * handlers check a message's sender and the current state, then change state_, outgoing_, attempt_
 * and prompt_, which overlap and are not one sequence. EnterState, RefreshAwaitingAnswer and
 * PublishMedia copy the result into what other threads read. ReleasePeerIfDone closes the gate on
 * the named peer once none of these parts needs it, so a handler that ends a part has to lead
 * there.
 */
#include "call/call_session.h"

#include <type_traits>

#include "core/diagnostic_log.h"
#include "core/phone_state.h"
#include "core/seeded_random.h"
#include "core/wide_text.h"
#include "net/endpoints.h"

namespace call {
namespace {

constexpr size_t kCalleeNameCharacters = 31;
constexpr size_t kPhoneNumberCharacters = 15;

const char* ConnectionCaption(net::Transport transport) {
  return transport == net::Transport::Udp ? "UDP Connection" : "TCP Connection";
}

// A phase other than 0 or 1 gives the third text, so the function has an answer for any int.
const char* AnimationText(int phase) {
  return phase == 0 ? "\nCalling." : phase == 1 ? "\n Calling.." : "\n  Calling...";
}

}  // namespace

const char* CallStateName(CallState state) {
  switch (state) {
    case CallState::Idle: return "idle";
    case CallState::Calling: return "calling";
    case CallState::Connected: return "connected";
  }
  return "unknown";
}

// The loop, transport and display pointers are dereferenced here and must not be null. private_ is
// built from the member ports_, which therefore has to stay declared before it. It also receives
// *this while delays_ and nextDelay_, declared later, do not exist yet, so its constructor must
// not call After.
CallSession::CallSession(core::PhoneState& phone, Ports ports)
    : phone_(phone), ports_(ports), chat_(*ports.loop, *ports.transport, *ports.display), private_(phone.own, ports_, *this) {}

const std::string& CallSession::PeerNumber() const { return peer_.phoneNumber; }
platform::Ipv4Endpoint CallSession::PeerEndpoint() const { return peerAt_; }

// The closure owns the event but holds a bare this, so the session must outlive whatever is still
// queued in the loop.
void CallSession::Post(Event event) {
  ports_.loop->Post([this, event = std::move(event)] { Handle(event); });
}

void CallSession::Handle(const Event& event) {
  std::visit([this](const auto& e) { On(e); }, event);
}

protocol::SetupFields CallSession::Self() const {
  return protocol::SetupFields{phone_.own.phoneNumber.Get(), phone_.own.publicIp.Get(), core::Get(phone_.own.publicPort),
                               phone_.own.userName.Get(), videoFormatCode_};
}

void CallSession::PublishPeer() {
  phone_.call.peerIp.Set(peer_.ip);
  core::Put(phone_.call.peerPort, peer_.port);
}

// Entering the current state again logs nothing but still publishes. state_ is assigned before the
// publishing calls because they read it.
void CallSession::EnterState(CallState next) {
  if (next != state_) core::DiagnosticLog("[call] %s -> %s\n", CallStateName(state_), CallStateName(next));
  state_ = next;
  core::Put(phone_.call.up, state_ == CallState::Connected);
  RefreshAwaitingAnswer();
}

// After Cancel the state can still be Calling, but outgoing_ is no longer Ringing, so the flag
// turns false and early pictures stop standing in for a lost answer. MediaPeer() stays open in
// that time, since it depends on state_ alone.
void CallSession::RefreshAwaitingAnswer() {
  awaitingAnswer_.store(initiator_ && outgoing_ == Outgoing::Ringing && state_ != CallState::Connected,
                        std::memory_order_relaxed);
  PublishMedia();
}

// The called side is Idle until CallConnected, so answeredYes opens the gate for the short time
// between its Yes and Connected.
void CallSession::PublishMedia(bool answeredYes) {
  const bool open = state_ != CallState::Idle || answeredYes;
  mediaPeer_.store(open ? net::PackEndpoint(peerAt_) : 0, std::memory_order_relaxed);
}

// The address test against 0 makes a released peer match nobody. The port is compared for UDP
// only, because a TCP connection's source port need not be the port the peer was named with.
bool CallSession::FromPeer(const Origin& from) const {
  return peerAt_.address != 0 && from.source.address == peerAt_.address &&
         (from.transport == net::Transport::Tcp || from.source.port == peerAt_.port);
}

// The time is that of the latest LookupReq, so repetitions extend the window: with the last one
// sent at 3500 ms, an answer is taken up to and including 13500 ms. The handlers clear the time on
// a taken answer, which makes a second one a stranger's.
bool CallSession::FromServerAnswer(const Origin& from) const {
  return from.directory && lookupSentAtMs_ && core::Between(*lookupSentAtMs_, ports_.loop->NowMs()) <= kServerAnswerMs;
}

void CallSession::Ignore(const char* what, const Origin& from) {
  const int64_t now = ports_.loop->NowMs();
  // INT64_MIN means that nothing was noted yet and is tested first, because subtracting it from
  // the clock would overflow. A suppressed note does not move the time: after a note at 0, one at
  // 999 is dropped and one at 1000 is written.
  if (lastIgnoredNoteMs_ != INT64_MIN && now - lastIgnoredNoteMs_ < 1000) return;
  lastIgnoredNoteMs_ = now;
  core::DiagnosticLog("[call] ignored %s from %s:%u: not the peer of this attempt or call, or not in its state\n",
                      what, platform::FormatIpv4(from.source.address).c_str(), from.source.port);
}

void CallSession::ReleasePeerIfDone() {
  if (peerAt_.address == 0) return;
  const bool recentlyNamed = peerNamedAtMs_ && core::Between(*peerNamedAtMs_, ports_.loop->NowMs()) < kPeerInfoHoldMs;
  // Each condition is a part that may still need the peer: a call or awaited answer, repeating
  // setup messages, an open prompt, an answer waiting out its second, or the hold after the
  // PeerInfo. Whatever ends one of them calls this again.
  if (state_ != CallState::Idle || attempt_ || prompt_ || answersOnTheirWay_ > 0 || recentlyNamed) return;
  ports_.transport->StopHearingPeer(peerAt_);
  peerAt_ = {};
  PublishMedia();
  private_.Reset();
}

// Only Calling is left here. A connected call passes through untouched, which lets CallAccept run
// CallConnected first and then EndOutgoingAttempt. The other branch still refreshes, because
// outgoing_ may have changed without a change of state.
void CallSession::KeepAnswerExpectedOnlyIf(bool stillPossible) {
  if (state_ == CallState::Calling && !stillPossible) {
    EnterState(CallState::Idle);
  } else {
    RefreshAwaitingAnswer();
  }
  ReleasePeerIfDone();
}

void CallSession::Start(const CallTimer& timer) { ports_.loop->StartTimer(timer.id, timer.period); }

void CallSession::Stop(const CallTimer& timer) { ports_.loop->StopTimer(timer.id); }

// Ids count up from kFirstDelayTimer and are not reused, so delays can overlap without replacing
// one another and stay clear of the fixed timer ids. The action waits in delays_ until its
// TimerFired.
void CallSession::After(core::Milliseconds delay, std::function<void()> action) {
  const int id = nextDelay_++;
  delays_[id] = std::move(action);
  ports_.loop->StartTimer(id, delay);
}

void CallSession::Warn(const std::string& text, const std::string& caption) {
  ports_.alerts->Beep(ui::BeepKind::Exclamation);
  ports_.alerts->Inform(text, caption, nullptr);
}

void CallSession::Log(const char* direction, const char* outcome, const std::string& name) {
  ports_.journal->WriteCallLog(direction, outcome, name, CallLogPeer{peer_.phoneNumber, peer_.ip, peer_.userName});
}

void CallSession::SetOutgoing(Outgoing next) {
  const bool wasRinging = outgoing_ == Outgoing::Ringing;
  outgoing_ = next;
  const bool ringing = outgoing_ == Outgoing::Ringing;
  // The display is told when ringing starts or stops; a step such as Cancelled to None does not
  // touch it.
  if (ringing || wasRinging) ports_.display->ShowCallingIndicator(ringing);
  RefreshAwaitingAnswer();
}

void CallSession::TakePeerPictureSize(const protocol::SetupBody& body) {
  if (body.formatCode != protocol::setup::kFormatWithSize) {
    peerVideoWidth_ = kSmallWidth;
    peerVideoHeight_ = kSmallHeight;
    return;
  }
  // Width and height must match as a pair. An announced 320 x 240, or a mixed 176 x 80, is logged
  // and becomes 176 x 144, so the media graph is built with one of the two known sizes.
  const bool known = (body.width == kQcifWidth && body.height == kQcifHeight) ||
                     (body.width == kSmallWidth && body.height == kSmallHeight);
  if (!known) {
    core::DiagnosticLog("[call] the peer announced a picture of %u x %u: taken as %u x %u\n", body.width, body.height,
                        kQcifWidth, kQcifHeight);
  }
  peerVideoWidth_ = known ? body.width : kQcifWidth;
  peerVideoHeight_ = known ? body.height : kQcifHeight;
}

// A PeerInfo starts a setup attempt: the calling side repeats CallSetupReq, the called side
// CallSetupDummyReq, once a second until acknowledged or ten repetitions are used.
void CallSession::On(const PeerInfoArrived& e) {
  const int64_t now = ports_.loop->NowMs();
  // A repeated PeerInfo does not refresh the time, so the window runs from the one that started
  // the attempt: with that at 0, repeats at 4000 and 9000 change nothing, while an equal one at
  // 10001 starts a new attempt.
  if (lastPeerInfo_ && *lastPeerInfo_ == e.info && core::Between(lastPeerInfoAtMs_, now) <= kRepeatedPeerInfoMs) {
    core::DiagnosticLog("[call] PeerInfo with value %u repeated: the attempt goes on\n", e.info.peerValue);
    return;
  }
  lastPeerInfo_ = e.info;
  lastPeerInfoAtMs_ = now;
  // The reset below abandons a running call; its media graph must go with it, or the next call
  // would build a second graph over it and show nothing.
  if (state_ == CallState::Connected) EndCall();
  // This must run before initiator_ and peer_ are overwritten below, because the call report of
  // the abandoned attempt is filled from them.
  if (attempt_) FinishAttempt();
  private_.Reset();
  chat_.Reset();
  callingPhase_ = 0;
  videoFormatCode_ = protocol::setup::kFormatWithSize;
  initiator_ = e.info.initiator;
  core::Put(phone_.own.publicPort, e.info.ownPublicPort);
  phone_.own.publicIp.Set(e.info.ownPublicIp);
  peer_ = Peer{e.info.peerPhoneNumber, e.info.peerUserName, e.info.peerIp, e.info.peerPort, e.info.peerValue};
  PublishPeer();
  if (peerAt_.address != 0) ports_.transport->StopHearingPeer(peerAt_);
  peerAt_ = platform::Ipv4Endpoint{};
  if (platform::ParseIpv4(peer_.ip, &peerAt_.address)) peerAt_.port = peer_.port;
  ports_.transport->HearPeer(peerAt_);
  // A number that made private calls here before: nothing of the call goes in clear unless its
  // handshake finishes or the person agrees to go on without it.
  private_.HoldIfKnownPeer();
  // The time lets a later PeerInfo prolong the hold. With PeerInfos at 0 and 6000, the first delay
  // fires at 15000, finds only 9000 ms passed and leaves the peer alone; the second one's delay at
  // 21000 can release it.
  peerNamedAtMs_ = now;
  After(kPeerInfoHoldMs, [this] { ReleasePeerIfDone(); });
  // The called side stays Idle although its own attempt repeats messages; it leaves Idle in
  // CallConnected. That is also why a CallAccept sent to it is ignored.
  EnterState(initiator_ ? CallState::Calling : CallState::Idle);
  StartAttempt();
}

void CallSession::StartAttempt() {
  const core::UtcParts now = core::UtcNow();
  core::SeededRandom random(static_cast<uint32_t>(now.hour + now.minute + now.second + now.millisecond));
  // The value is drawn once and goes out unchanged with each repetition, so the called side can
  // tell a repeated request from a new call.
  attempt_ = SetupAttempt{static_cast<uint16_t>(random.Next()), SetupStage::Sending, kDialAttemptLimit};
  if (initiator_) {
    SetOutgoing(Outgoing::Ringing);
    Start(kCallingAnimation);
  }
  SendSetupMessage();
  if (initiator_) {
    private_.BeginAsCaller(attempt_->value);
    Start(kNoAnswer);
  }
  Start(kSetupRepeat);
}

void CallSession::RepeatLookup() {
  // A tick may already be queued when the lookup ends; it then only stops the timer. PlaceCall
  // sends the first LookupReq and this sends up to seven more, at 0.5 s to 3.5 s, eight in all.
  if (!lookup_) {
    EndLookup();
    return;
  }
  ports_.transport->SendLookupReq(lookup_->number, lookup_->value);
  lookupSentAtMs_ = ports_.loop->NowMs();
  if (--lookup_->repeatsLeft <= 0) EndLookup();
}

void CallSession::EndLookup() {
  lookup_.reset();
  Stop(kLookupRepeat);
}

void CallSession::SendSetupMessage() {
  if (initiator_) {
    ports_.transport->SendCallSetupReq(PeerAt(), attempt_->value, Self());
  } else {
    ports_.transport->SendCallSetupDummyReq(PeerAt(), Self());
  }
}

// The first message went out in StartAttempt and is not counted, so an unacknowledged attempt
// sends eleven: one at once and ten repetitions. An acknowledgement takes effect at the next tick.
// If it comes at 2.3 s, the tick at 3 s sends nothing and finishes with 8 repetitions left, which
// is reported as 2.
void CallSession::RepeatSetupMessage() {
  if (!attempt_) return;
  if (attempt_->stage == SetupStage::Acknowledged) {
    FinishAttempt();
    return;
  }
  SendSetupMessage();
  if (--attempt_->repetitionsLeft == 0) FinishAttempt();
}

// attempt_ must hold a value; both callers check. It is copied for the report and reset before the
// last step, since ReleasePeerIfDone keeps the peer while an attempt exists.
void CallSession::FinishAttempt() {
  Stop(kSetupRepeat);
  const SetupAttempt finished = *attempt_;
  attempt_.reset();
  const int repetitions = kDialAttemptLimit - finished.repetitionsLeft;
  const bool acknowledged = finished.stage == SetupStage::Acknowledged;
  protocol::CallReportFields report;
  // The report gives 0 only when all ten repetitions were used without an acknowledgement.
  report.acknowledged = (repetitions >= kDialAttemptLimit && !acknowledged) ? 0 : 1;
  report.initiator = initiator_ ? 1 : 0;
  report.dialState = static_cast<uint16_t>(finished.stage);
  report.repetitions = static_cast<uint16_t>(repetitions);
  report.peerPhoneNumber = peer_.phoneNumber;
  report.peerUserName = peer_.userName;
  report.peerValue = peer_.serverValue;
  report.peerIp = peer_.ip;
  report.peerPort = peer_.port;
  report.ownPhoneNumber = phone_.own.phoneNumber.Get();
  report.ownLocalIp = phone_.own.localIp.Get();
  report.ownLocalPort = core::Get(phone_.own.localPort);
  report.ownPublicIp = phone_.own.publicIp.Get();
  report.ownPublicPort = core::Get(phone_.own.publicPort);
  ports_.transport->SendCallReport(report);
  ports_.display->SetupAttemptEnded();
  // After Cancel a late CallAccept still brings the call up while the requests go out, not after.
  KeepAnswerExpectedOnlyIf(!initiator_ || outgoing_ == Outgoing::Ringing);
}

void CallSession::On(const SetupRequestArrived& e) {
  if (!FromPeer(e.from)) {
    Ignore("a CallSetupReq", e.from);
    return;
  }
  const protocol::MessageView view{e.request.data(), e.request.size()};
  const protocol::SetupBody caller = protocol::ParseSetupBody(view);
  // A repetition of a request already handled ends here.
  const int64_t now = ports_.loop->NowMs();
  // The time is that of the first request handled, and repeats do not move it. Fifteen seconds
  // cover the caller's ten seconds of repetitions, so one attempt raises one prompt.
  const bool repeated = lastRequestAtMs_ && view.Value() == lastRequestSeq_ && caller.phoneNumber == lastRequestCaller_ &&
                        core::Between(*lastRequestAtMs_, now) < kRepeatedRequestWindowMs;
  if (repeated) return;
  lastRequestSeq_ = view.Value();
  lastRequestCaller_ = caller.phoneNumber;
  lastRequestAtMs_ = now;
  // When both sides call each other, this side's own wait ends here; otherwise its timer could log
  // the placed call as missed while the prompt is open.
  Stop(kNoAnswer);
  TakePeerPictureSize(caller);

  const bool connected = state_ == CallState::Connected || core::Get(phone_.standardCallBusy);
  if (connected || prompt_ || ports_.alerts->WindowOpen(kConnectionCaption)) {
    // A call is running, or a prompt (or the release question) is open: declined without a prompt.
    if (!connected) ports_.alerts->Beep(ui::BeepKind::Default);
    // This bypasses PromptAnswered, so a prompt already open keeps its state and no "rejected"
    // entry is written, yet the caller still gets a refusal after the usual second.
    AnswerIncoming(ui::BoxAnswer::Closed, Prompt::Stage::Open);
    return;
  }
  ports_.alerts->Beep(ui::BeepKind::Default);
  const std::string text =
      std::string(core::Utf8Prefix("Incoming call from " + caller.phoneNumber + " (" + caller.userName + ").\n\n Accept?",
                                   kPromptCharacters));
  // The new id ties the box to this prompt: an answer carrying another id, or arriving when no
  // prompt is held, is dropped in PromptAnswered.
  prompt_ = Prompt{++promptsShown_, caller.userName, caller.phoneNumber, Prompt::Stage::Open};
  private_.OfferToCaller(prompt_->id);
  Start(kIncomingNoAnswer);
  const uint32_t id = prompt_->id;
  // The callback enters Handle without Post, so it has to run on the session's thread.
  ports_.alerts->Prompt(text, kConnectionCaption, [this, id](ui::BoxAnswer answer) {
    Handle(PromptAnswered{id, answer});
  });
}

void CallSession::On(const PromptAnswered& e) {
  if (!prompt_ || prompt_->id != e.prompt) return;
  // The copy keeps the caller's name and the stage for the lines after the reset.
  const Prompt answered = *prompt_;
  prompt_.reset();
  Stop(kIncomingNoAnswer);
  if (e.answer != ui::BoxAnswer::Yes) private_.WithdrawOffer();
  // Only an explicit No is logged as rejected. A prompt that timed out was already logged as
  // missed by its timer.
  if (e.answer == ui::BoxAnswer::No) Log("incoming", "rejected", answered.callerName);
  AnswerIncoming(e.answer, answered.stage);
}

// A second after the request's answer: Yes brings the call up; anything else declines it, except
// a prompt that nobody answered in time, which the caller's own no-answer timer ends.
void CallSession::AnswerIncoming(ui::BoxAnswer answer, Prompt::Stage stage) {
  // The count keeps ReleasePeerIfDone from dropping the peer during the second before the answer
  // leaves. It is lowered first in the delayed action, so that the release at the end of either
  // branch can succeed.
  ++answersOnTheirWay_;
  After(kAnswerDelayMs, [this, answer, stage] {
    --answersOnTheirWay_;
    if (answer == ui::BoxAnswer::Yes) {
      // The caller's pictures may come before this side's graph has started.
      PublishMedia(true);
      ports_.transport->SendVideoHiddenState(PeerAt(), core::Get(phone_.localVideoHidden));
      ports_.transport->SendCallAnswer(PeerAt(), true, Self());
      CallConnected();
      // If the media did not start, the state is still Idle and this closes the gate that the Yes
      // opened; in a connected call it leaves the gate open.
      PublishMedia();
      ReleasePeerIfDone();
      return;
    }
    if (stage != Prompt::Stage::Unanswered) ports_.transport->SendCallAnswer(PeerAt(), false, Self());
    ports_.alerts->Beep(ui::BeepKind::Question);
    After(kDeclinedCloseDelayMs, [this] { ports_.transport->CloseControlConnection(); });
    ReleasePeerIfDone();
  });
}

void CallSession::CallConnected() {
  EndLookup();
  ports_.alerts->Beep(ui::BeepKind::Default);
  ports_.display->ClearChatHistory();
  ports_.media->Build(peerVideoWidth_, peerVideoHeight_);
  // On failure the state stays as it was: no clock, no journal entry and no chat. Callers must not
  // assume Connected after this returns.
  if (!ports_.media->Start()) return;
  Start(kCallClock);
  callSeconds_ = 0;
  // The number identifies this call to privacy questions, whose boxes can outlive it.
  ++callsConnected_;
  EnterState(CallState::Connected);
  chat_.CallUp(PeerAt());
  ports_.journal->CallConnected(initiator_ ? "outgoing" : "incoming", CallLogPeer{peer_.phoneNumber, peer_.ip, peer_.userName});
  peerDisplayName_ = peer_.phoneNumber;
  ports_.display->StatusChanged();
  ports_.display->CallCameUp();
  private_.Judge();
}

void CallSession::EndCall() {
  Stop(kCallClock);
  // Ending is asked for in any state (the peer's release, the person's): only a call leaves one.
  const bool connected = state_ == CallState::Connected;
  // Going Idle first publishes MediaPeer() as 0, so the peer's pictures stop counting before the
  // graph is stopped.
  if (connected) EnterState(CallState::Idle);
  peerDisplayName_.clear();
  ports_.display->StatusChanged();
  if (connected) ports_.media->Stop();
  // This runs in any state, which also covers a graph that was built but did not start.
  ports_.media->Release();
  ports_.display->CallEnded();
  private_.Reset();
  chat_.Reset();
  ReleasePeerIfDone();
}

void CallSession::EndAttemptDisplay() {
  if (outgoing_ != Outgoing::Ringing) return;
  SetOutgoing(Outgoing::None);
  Stop(kCallingAnimation);
}

// attempt_ is left alone: its repetitions and its report still end through RepeatSetupMessage.
void CallSession::EndOutgoingAttempt() {
  EndLookup();
  EndAttemptDisplay();
  Stop(kNoAnswer);
  KeepAnswerExpectedOnlyIf(false);
}

void CallSession::On(const CallAcceptArrived& e) {
  const bool udp = e.from.transport == net::Transport::Udp;
  // Only the callee this side called, while it waits for the answer: a CallAccept that nobody
  // asked for must never start the camera.
  if (!FromPeer(e.from) || !initiator_ || state_ == CallState::Idle) {
    Ignore("a CallAccept", e.from);
    return;
  }
  // A second call-connected step would build a second media graph over the running one.
  if (state_ != CallState::Connected) {
    if (udp) TakePeerPictureSize(e.body);
    CallConnected();
  }
  // This stands outside the state check, so a UDP CallAccept that follows one over the control
  // connection still ends the ringing and the no-answer timer.
  if (udp) EndOutgoingAttempt();
}

void CallSession::On(const CallRejectArrived& e) {
  // Only while the answer is awaited: a CallReject that the callee's phone still sends after the
  // no-answer timer ended the attempt neither logs nor tells the user a second time.
  if (!FromPeer(e.from) || state_ != CallState::Calling) {
    Ignore("a CallReject", e.from);
    return;
  }
  Warn(kNotAvailableText, ConnectionCaption(e.from.transport));
  if (e.from.transport == net::Transport::Udp) {
    Log("outgoing", "rejected", e.userName);
    EndOutgoingAttempt();
  }
}

void CallSession::On(const CallBusyArrived& e) {
  // The server may answer before any PeerInfo, when the state is not yet Calling, so its answer is
  // judged by the time of the lookup instead.
  if (!FromServerAnswer(e.from) && !(FromPeer(e.from) && state_ == CallState::Calling)) {
    Ignore("a CallBusy", e.from);
    return;
  }
  lookupSentAtMs_.reset();
  Warn("The line is busy. Please try again later.", ConnectionCaption(net::Transport::Udp));
  Log("outgoing", "busy", e.userName);
  EndOutgoingAttempt();
}

void CallSession::On(const CalleeUnavailableArrived& e) {
  if (!FromServerAnswer(e.from) && !(FromPeer(e.from) && state_ == CallState::Calling)) {
    Ignore("a CalleeUnavailable", e.from);
    return;
  }
  lookupSentAtMs_.reset();
  Warn(kNotAvailableText, ConnectionCaption(net::Transport::Udp));
  EndOutgoingAttempt();
}

void CallSession::On(const SetupAcknowledged& e) {
  if (!FromPeer(e.from) || !attempt_) {
    Ignore("an acknowledgement", e.from);
    return;
  }
  // The attempt is only marked. It stays until the next repeat tick, and in between
  // AttemptAcknowledged() is true.
  attempt_->stage = SetupStage::Acknowledged;
  EndLookup();
}

void CallSession::On(const CallReleaseArrived& e) {
  if (!FromPeer(e.from)) {
    Ignore("a CallRelease", e.from);
    return;
  }
  // The box only informs: the call ends now, not when somebody closes it.
  ports_.alerts->Inform("Call is disconnected by remote.", ConnectionCaption(e.from.transport), nullptr);
  EndCall();
}

void CallSession::On(const VideoHiddenStateArrived& e) {
  if (!FromPeer(e.from)) {
    Ignore("a VideoHiddenState", e.from);
    return;
  }
  ports_.display->Repaint();
}

void CallSession::On(const CallCancelArrived& e) {
  if (!e.from.directory && !FromPeer(e.from)) {
    Ignore("a CallCancel", e.from);
    return;
  }
  // The incoming prompt and the release question share this caption, so either one is closed.
  if (ports_.alerts->WindowOpen(kConnectionCaption)) ports_.alerts->CloseWindow(kConnectionCaption);
  ports_.transport->ForgetControlConnection();
  switch (outgoing_) {
    case Outgoing::Cancelled: Log("outgoing", "cancelled", e.userName); break;
    case Outgoing::Unanswered: break;
    case Outgoing::None:
    // Here the cancel belongs to the peer's call. Returning leaves outgoing_ as it is, so a call
    // placed at the same time keeps ringing.
    case Outgoing::Ringing: Log("incoming", "cancelled", e.userName); return;
  }
  SetOutgoing(Outgoing::None);
}

void CallSession::On(const PeerPicturesArrived&) {
  // The event was posted from another thread, so the answer, a Cancel or the no-answer timer may
  // have come first; the conditions are checked again here.
  if (!initiator_ || state_ == CallState::Connected || outgoing_ != Outgoing::Ringing) return;
  // Our phones send QCIF; the lost CallAccept would have said so.
  peerVideoWidth_ = kQcifWidth;
  peerVideoHeight_ = kQcifHeight;
  CallConnected();
  EndOutgoingAttempt();
}

void CallSession::On(const HandshakeMessageArrived& e) {
  if (!FromPeer(e.from) || ports_.privateCalls == nullptr) {
    Ignore("a handshake message", e.from);
    return;
  }
  // The view is limited to the array's capacity even if the size given with the event is larger.
  const protocol::MessageView message{e.message.data(), std::min(e.size, e.message.size())};
  private_.OnMessage(message, !initiator_ && state_ != CallState::Connected);
}

void CallSession::AskPrivacyQuestion(PrivacyQuestion question, const char* text) {
  const uint32_t call = callsConnected_;
  ports_.alerts->Ask(text, kPrivacyCaption, [this, question, call](ui::BoxAnswer answer) {
    Handle(PrivacyQuestionAnswered{question, call, answer});
  });
}

void CallSession::On(const PrivacyQuestionAnswered& e) {
  // A question asked in call 3 and answered during call 4 carries 3, which differs from
  // callsConnected_, and is dropped.
  if (state_ != CallState::Connected || e.call != callsConnected_) return;
  if (e.answer == ui::BoxAnswer::Yes) {
    ReleaseCall();
    return;
  }
  // No means going on with the call as it is; a box closed without an answer decides nothing.
  if (e.answer != ui::BoxAnswer::No) return;
  private_.GoOn(e.question);
}

void CallSession::ReleaseCall() {
  if (state_ != CallState::Connected) {
    EndCall();
    return;
  }
  // The hold must be read before EndCall, which resets private_.
  if (!private_.HeldUntilAgreed()) {
    ports_.transport->SendCallRelease(PeerAt());
    EndCall();
    return;
  }
  // The call's messages are held back: the media stops first, and then only the release leaves in
  // clear, so that the peer's phone does not stay in a call nobody is in.
  EndCall();
  // PeerAt() reads peer_, which EndCall does not clear, so the address is still there even if
  // peerAt_ was released.
  ports_.transport->SendCallRelease(PeerAt());
}

void CallSession::On(const CheckCompared& e) { private_.CheckCompared(e.same); }

void CallSession::On(const ChatTextArrived& e) {
  // Lines that arrive while no call is up are dropped without a trace.
  if (state_ != CallState::Connected) return;
  if (!FromPeer(e.from)) {
    Ignore("a ChatText", e.from);
    return;
  }
  chat_.ChatTextArrived(e.text);
}

void CallSession::On(const PeerTakesLiveText& e) {
  if (!FromPeer(e.from)) return;
  if (chat_.PeerTakesLiveText()) core::DiagnosticLog("[chat] the peer takes text as it is typed\n");
}

void CallSession::On(const LiveTextArrived& e) {
  if (state_ != CallState::Connected) return;
  if (!FromPeer(e.from)) {
    Ignore("a LiveText", e.from);
    return;
  }
  chat_.LiveTextArrived(e.fields);
}

void CallSession::On(const ChatInputEdited& e) { chat_.Edited(e.text); }

void CallSession::On(const PlaceCall& e) {
  lookupSentAtMs_ = ports_.loop->NowMs();
  // The value returned for the first LookupReq is kept, so that repetitions carry the same one.
  // The state does not change yet; Calling begins with the PeerInfo.
  lookup_ = Lookup{e.number, ports_.transport->SendLookupReq(e.number, std::nullopt), kLookupRepeats};
  Start(kLookupRepeat);
  calleeName_ = e.calleeName;
}

void CallSession::On(const ReleaseCommand&) {
  if (state_ != CallState::Connected) {
    EndCall();
    return;
  }
  ports_.alerts->Ask("Do you want to release the call?", kConnectionCaption,
                     [this](ui::BoxAnswer answer) { Handle(ReleaseQuestionAnswered{answer}); });
}

void CallSession::On(const ReleaseQuestionAnswered& e) {
  if (e.answer != ui::BoxAnswer::Yes) return;
  // The peer may have ended the call while the question was open.
  ReleaseCall();
}

void CallSession::On(const CancelCommand&) {
  EndLookup();
  Stop(kNoAnswer);
  // The outcome stays Cancelled, and not None as EndAttemptDisplay would leave it, so that the
  // CallCancel that follows is logged as this side's.
  SetOutgoing(Outgoing::Cancelled);
  Stop(kCallingAnimation);
  // A CallAccept still brings the call up while the requests go out.
  KeepAnswerExpectedOnlyIf(attempt_.has_value());
}

void CallSession::On(const SendChatCommand& e) { chat_.Send(e.text); }

// Ending the phone ends its call for the peer too, who would otherwise stay "Connected" on a
// frozen picture, busy to everyone.
void CallSession::On(const ExitCommand&) {
  if (state_ == CallState::Connected) ports_.transport->SendCallRelease(PeerAt());
}

void CallSession::On(const TimerFired& e) {
  switch (e.id) {
    case kLiveTextTimer: chat_.OnTimer(); return;
    case kCallClock.id:
      ++callSeconds_;
      ports_.display->StatusChanged();
      return;
    case kCallingAnimation.id:
      Stop(kCallingAnimation);
      ports_.display->SetCallingText(AnimationText(callingPhase_));
      callingPhase_ = callingPhase_ == 0 ? 1 : callingPhase_ == 1 ? 2 : 0;
      Start(kCallingAnimation);
      return;
    case kNoAnswer.id: {
      Stop(kNoAnswer);
      ports_.transport->CloseControlConnection();
      EndAttemptDisplay();
      Log("outgoing", "missed", calleeName_);
      // EndAttemptDisplay has just set None; Unanswered replaces it so that the CallCancel that
      // follows is not logged a second time.
      SetOutgoing(Outgoing::Unanswered);
      KeepAnswerExpectedOnlyIf(false);
      // Name and number are copied now because the history is written from the box's callback,
      // when calleeName_ and peer_ may belong to another call.
      const std::u16string name = core::HistoryText(calleeName_, kCalleeNameCharacters);
      const std::u16string number = core::HistoryText(peer_.phoneNumber, kPhoneNumberCharacters);
      ports_.alerts->Inform(kNotAvailableText, std::string("Dial"),
                            [this, name, number] { ports_.journal->WriteHistory(name, number, "OU*"); });
      return;
    }
    case kIncomingNoAnswer.id:
      Stop(kIncomingNoAnswer);
      if (!prompt_) return;
      ports_.transport->CloseControlConnection();
      Log("incoming", "missed", prompt_->callerName);
      ports_.journal->WriteHistory(core::HistoryText(prompt_->callerName, prompt_->callerName.size()),
                                   core::HistoryText(prompt_->callerNumber, prompt_->callerNumber.size()), "IN*");
      // The stage is set before the window closes: the closing box answers through PromptAnswered,
      // which passes the stage on, and Unanswered keeps a refusal from being sent.
      prompt_->stage = Prompt::Stage::Unanswered;
      private_.WithdrawOffer();
      ports_.alerts->CloseWindow(kConnectionCaption);
      return;
    case kSetupRepeat.id: RepeatSetupMessage(); return;
    case kLookupRepeat.id: RepeatLookup(); return;
    case kHandshakeRepeatTimer: private_.Repeat(); return;
    default: break;
  }
  const auto delay = delays_.find(e.id);
  if (delay == delays_.end()) return;
  // Stopping the timer makes the delay fire once. The action is moved out because erase destroys
  // its entry, and it runs last since it may itself call After, as the refusal in AnswerIncoming
  // does.
  ports_.loop->StopTimer(e.id);
  const std::function<void()> action = std::move(delay->second);
  delays_.erase(delay);
  action();
}

}  // namespace call
