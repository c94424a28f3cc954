// The call session: the one owner of the call's state, changed on one thread (the GUI thread)
// from typed events (call_events.h) that the receive threads, the timers, the boxes and the
// user's commands post to it.
//
// Threads and the two paths through them (docs/architecture.md has the whole drawing):
//
//   UDP receive thread --CallSetupReq--> ack sent at once --SetupRequestArrived--> session (GUI thread)
//       session --Prompt--> prompt thread (ring + "Connection" box) --PromptAnswered--> session
//       session --1 s later--> VideoHiddenState, CallAccept --> media graph built and started
//   camera streaming thread --> encoder stage --VideoData--> peer         (no session on this path)
//
// Placing a call: the LookupReq is asked again every half second, up to kLookupRepeats times, with
// the same header value, until the callee's phone has acknowledged the call or the server has
// answered otherwise; so a lost LookupReq or PeerInfo (this side's or the peer's, which the server
// sends again with this side's) costs half a second, not the call. On a path into a home that
// loses 30 % of the datagrams, all eight answers to one side are lost once in 15,000 dials (four
// were lost once in 120). A PeerInfo that repeats the last
// one (every field the same, within kRepeatedPeerInfoMs) is that attempt's: it changes nothing.
//
// State: one CallState (idle, calling, connected), named in the diagnostic log at each change.
// Beside it run the parts that overlap it as the two sides' messages cross, as they do between
// phones, each a state of its own with its own timer: the setup attempt (SetupAttempt: this
// side's repeated CallSetupReq, or the called side's CallSetupDummyReq), the repeated LookupReq
// (Lookup), the call placed as the person sees it (Outgoing: ringing, cancelled, unanswered), the
// incoming prompt (Prompt: a peer may call while this side calls it) and the answers on their way.
// What other threads need of it is published in the phone state: its PublishedCall (whose only
// writer this is), AwaitingAnswer() and MediaPeer().
//
// Calls only with whom the person chose: a message acts only from the peer the directory server
// named (its exact address and port; over a control connection its address), and only in the
// state it belongs to: CallAccept and CallReject while this side, the caller, waits for the answer;
// CallBusy and CalleeUnavailable then, or from the directory server in answer to a LookupReq;
// acknowledgements while the attempt repeats its message; chat while the call is up. The peer's
// pictures are taken only while this side waits for the answer, has answered Yes, or is in the
// call. The named peer is heard from its PeerInfo until its attempt or call has ended and
// kPeerInfoHoldMs have passed; from then on it is a stranger, whose datagrams the network drops.
//
// Two parts of the call are objects the session drives, each on its thread: the chat
// (call_chat.h: text as it is typed, or whole lines) and the privacy (private_call.h: the
// handshake, the sealing, the check, the peers' keys). The session tells them when the call comes
// up with whom and resets them for each peer; which message acts in which state stays its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "call/call_chat.h"
#include "call/call_events.h"
#include "call/call_ports.h"
#include "call/live_text.h"
#include "call/private_call.h"
#include "core/phone_state.h"
#include "secure/handshake.h"
#include "secure/peer_keys.h"

namespace call {

// Window timers of the call.
inline constexpr int IDT_CALL_CLOCK = 120;
inline constexpr int IDT_CALLING_ANIMATION = 123;
inline constexpr int IDT_NO_ANSWER = 173;
inline constexpr int IDT_INCOMING_NO_ANSWER = 174;
// The session's own: the setup attempt's repetitions, and one-shot delays from kFirstDelayTimer on.
inline constexpr int kSetupRepeatTimer = 200;
inline constexpr int kLookupRepeatTimer = 201;
inline constexpr int kFirstDelayTimer = 1000;

// The texts every kind of call shows: the prompt's caption and its length, and the box of a call
// that nobody took.
inline constexpr const char* kNotAvailableText = "User is not available. Please try again later.";
inline constexpr const char* kConnectionCaption = "Connection";
inline constexpr size_t kPromptCharacters = 99;

inline constexpr int kDialAttemptLimit = 10;
inline constexpr int kLookupRepeats = 7;
inline constexpr core::Milliseconds kRepeatedPeerInfoMs{10000};
// The call's timers, one for each purpose: the window timer's id and its period.
struct CallTimer {
  int id;
  core::Milliseconds period;
};
inline constexpr CallTimer kCallClock{IDT_CALL_CLOCK, core::Milliseconds{1000}};
inline constexpr CallTimer kCallingAnimation{IDT_CALLING_ANIMATION, core::Milliseconds{1000}};
inline constexpr CallTimer kNoAnswer{IDT_NO_ANSWER, core::Milliseconds{30000}};
inline constexpr CallTimer kIncomingNoAnswer{IDT_INCOMING_NO_ANSWER, core::Milliseconds{30000}};
inline constexpr CallTimer kSetupRepeat{kSetupRepeatTimer, core::Milliseconds{1000}};
inline constexpr CallTimer kLookupRepeat{kLookupRepeatTimer, core::Milliseconds{500}};
inline constexpr core::Milliseconds kAnswerDelayMs{1000};
inline constexpr core::Milliseconds kDeclinedCloseDelayMs{500};
// A request repeats an earlier one when its value and its caller's number match the last one
// handled within this time; a new attempt that happens to draw the same value is a new call.
inline constexpr core::Milliseconds kRepeatedRequestWindowMs{15000};
// How long a named peer is heard at least: longer than the caller's setup repetitions (ten seconds),
// so that the called side takes a request that a router held back for a while.
inline constexpr core::Milliseconds kPeerInfoHoldMs{15000};
// How long after a LookupReq the directory server's CallBusy or CalleeUnavailable is taken.
inline constexpr core::Milliseconds kServerAnswerMs{10000};
// The picture sizes a peer may announce; any other is taken as QCIF.
inline constexpr uint16_t kQcifWidth = 176, kQcifHeight = 144, kSmallWidth = 96, kSmallHeight = 80;


enum class CallState : uint8_t {
  Idle,       // no call, and no answer awaited
  Calling,    // this side called the named peer and waits for its answer
  Connected,  // the call's media runs and the clock counts
};
const char* CallStateName(CallState state);

class CallSession final : private PrivateCallSession {
 public:
  // The session publishes the call in the phone state and reads the phone's identity there.
  CallSession(core::PhoneState& phone, Ports ports);
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;

  // Any thread: the event is handled on the session's thread, in the order posted.
  void Post(Event event);
  // The session's thread.
  void Handle(const Event& event);

  // The session's thread: what the window shows.
  CallState State() const { return state_; }
  bool CallUp() const override { return state_ == CallState::Connected; }
  bool GraphRunning() const { return state_ == CallState::Connected; }
  int CallSeconds() const { return callSeconds_; }
  const std::string& PeerDisplayName() const { return peerDisplayName_; }
  uint16_t PeerVideoWidth() const { return peerVideoWidth_; }
  uint16_t PeerVideoHeight() const { return peerVideoHeight_; }
  bool CallingIndicatorShown() const { return outgoing_ == Outgoing::Ringing; }
  // The peer acknowledged the setup attempt that still runs.
  bool AttemptAcknowledged() const { return attempt_ && attempt_->stage == SetupStage::Acknowledged; }
  const std::string& CalleeName() const { return calleeName_; }
  const CallPrivacy& PrivacyShown() const { return private_.Shown(); }

  // Any thread: this side waits for the answer to its call, so the peer's first pictures mean
  // that the answer was lost (the receive thread then posts PeerPicturesArrived).
  bool AwaitingAnswer() const { return awaitingAnswer_.load(std::memory_order_relaxed); }
  // Any thread: the exact endpoint whose pictures and quality messages count now, packed
  // (net::PackEndpoint); 0 while none do.
  uint64_t MediaPeer() const { return mediaPeer_.load(std::memory_order_relaxed); }

 private:
  // The peer of the last PeerInfo.
  struct Peer {
    std::string phoneNumber;
    std::string userName;
    std::string ip;
    uint16_t port = 0;
    uint16_t serverValue = 0;
  };
  // The setup attempt of the last PeerInfo: the caller's CallSetupReq or the called side's
  // CallSetupDummyReq, sent once a second until the peer acknowledges it or kDialAttemptLimit
  // repetitions are used. Its stage is the dial state that the call report gives.
  enum class SetupStage : uint8_t { Sending = 1, Acknowledged = 2 };
  struct SetupAttempt {
    uint16_t value = 0;
    SetupStage stage = SetupStage::Sending;
    int repetitionsLeft = 0;
  };
  // The call this side places, as the person sees it, until its outcome is logged.
  enum class Outgoing : uint8_t {
    None,        // no call placed, or it was answered
    Ringing,     // the calling indicator shows: the callee's answer is awaited
    Cancelled,   // the person gave it up: the CallCancel that follows is logged as theirs
    Unanswered,  // the no-answer timer gave it up and logged it: the CallCancel that follows is not
  };
  // The open incoming prompt.
  struct Prompt {
    enum class Stage : uint8_t {
      Open,        // waits for the person's answer
      Unanswered,  // the incoming no-answer timer closes it: no answer goes back
    };
    uint32_t id = 0;
    std::string callerName;
    std::string callerNumber;
    Stage stage = Stage::Open;
  };

  void On(const PeerInfoArrived& e);
  void On(const SetupRequestArrived& e);
  void On(const CallAcceptArrived& e);
  void On(const CallRejectArrived& e);
  void On(const CallBusyArrived& e);
  void On(const CalleeUnavailableArrived& e);
  void On(const SetupAcknowledged& e);
  void On(const CallReleaseArrived& e);
  void On(const VideoHiddenStateArrived& e);
  void On(const CallCancelArrived& e);
  void On(const PeerPicturesArrived& e);
  void On(const HandshakeMessageArrived& e);
  void On(const CheckCompared& e);
  void On(const ChatTextArrived& e);
  void On(const PeerTakesLiveText& e);
  void On(const LiveTextArrived& e);
  void On(const ChatInputEdited& e);
  void On(const PlaceCall& e);
  void On(const ReleaseCommand& e);
  void On(const CancelCommand& e);
  void On(const SendChatCommand& e);
  void On(const ExitCommand& e);
  void On(const PromptAnswered& e);
  void On(const ReleaseQuestionAnswered& e);
  void On(const PrivacyQuestionAnswered& e);
  void On(const TimerFired& e);

  // PrivateCallSession: what the call's privacy asks of the session.
  const std::string& PeerNumber() const override;
  PeerAddress PeerAt() const override { return PeerAddress{peer_.ip, peer_.port}; }
  platform::Ipv4Endpoint PeerEndpoint() const override;
  void After(core::Milliseconds delay, std::function<void()> action) override;
  void AskPrivacyQuestion(PrivacyQuestion question, const char* text) override;
  // Ends the call for both sides, as the person asked.
  void ReleaseCall();
  void StartAttempt();
  void RepeatLookup();
  // The call placed is answered: no more LookupReq.
  void EndLookup();
  void RepeatSetupMessage();
  void FinishAttempt();
  void SendSetupMessage();
  void AnswerIncoming(ui::BoxAnswer answer, Prompt::Stage stage);
  void CallConnected();
  void EndCall();
  void EndAttemptDisplay();
  // After CallAccept, CallReject, CallBusy or CalleeUnavailable over UDP.
  void EndOutgoingAttempt();
  // Moves the outgoing call on; the calling indicator shows while it rings.
  void SetOutgoing(Outgoing next);
  void TakePeerPictureSize(const protocol::SetupBody& body);
  void Warn(const std::string& text, const std::string& caption);
  void Log(const char* direction, const char* outcome, const std::string& name);
  void PublishPeer();
  // Changes the state, names the change in the diagnostic log and publishes what other threads read.
  void EnterState(CallState next);
  void RefreshAwaitingAnswer();
  // Whose pictures count: the peer while the call is up, this side waits for the answer, or has
  // just said Yes.
  void PublishMedia(bool answeredYes = false);
  // Whether the message came from the named peer.
  bool FromPeer(const Origin& from) const;
  // Whether it is the directory server's answer to this side's LookupReq.
  bool FromServerAnswer(const Origin& from) const;
  // Notes a message that acts in no state this side is in (at most a line a second).
  void Ignore(const char* what, const Origin& from);
  // Stops hearing the named peer once nothing of its attempt or call is left.
  void ReleasePeerIfDone();
  // Leaves Calling unless the answer may still come (from the PeerInfo until the answer, the
  // no-answer timer, or the end of the repetitions after Cancel), then settles the gate and hold.
  void KeepAnswerExpectedOnlyIf(bool stillPossible);
  void Start(const CallTimer& timer);
  void Stop(const CallTimer& timer);
  protocol::SetupFields Self() const;

  core::PhoneState& phone_;
  Ports ports_;

  // The LookupReq of the call this side places, while it may be asked again.
  struct Lookup {
    std::string number;
    uint16_t value = 0;
    int repeatsLeft = 0;
  };
  std::optional<Lookup> lookup_;
  std::optional<protocol::PeerInfoFields> lastPeerInfo_;
  int64_t lastPeerInfoAtMs_ = 0;

  Peer peer_;
  platform::Ipv4Endpoint peerAt_;  // the named peer while it is heard; address 0 after
  std::optional<int64_t> peerNamedAtMs_;
  std::optional<int64_t> lookupSentAtMs_;
  int64_t lastIgnoredNoteMs_ = INT64_MIN;
  CallState state_ = CallState::Idle;
  bool initiator_ = false;
  // While its messages repeat.
  std::optional<SetupAttempt> attempt_;
  // Requests answered whose answers go out a second later.
  int answersOnTheirWay_ = 0;
  uint16_t videoFormatCode_ = 0;
  // Incoming requests.
  uint16_t lastRequestSeq_ = 0;
  std::string lastRequestCaller_;
  std::optional<int64_t> lastRequestAtMs_;
  std::optional<Prompt> prompt_;
  uint32_t promptsShown_ = 0;
  // The call.
  int32_t callSeconds_ = 0;
  std::string peerDisplayName_;
  uint16_t peerVideoWidth_ = 0;
  uint16_t peerVideoHeight_ = 0;
  // The outgoing attempt's display and outcome.
  std::string calleeName_;
  Outgoing outgoing_ = Outgoing::None;
  int32_t callingPhase_ = 0;

  uint32_t callsConnected_ = 0;

  // The call's chat: text as it is typed with a peer that takes it, whole lines with any other.
  CallChat chat_;
  // The call's privacy: the handshake, the sealing, the check and the peers' keys.
  PrivateCall private_;

  std::map<int, std::function<void()>> delays_;
  int nextDelay_ = kFirstDelayTimer;
  std::atomic<bool> awaitingAnswer_{false};
  std::atomic<uint64_t> mediaPeer_{0};
};

}  // namespace call
