// A call's privacy, which the call session drives: the handshake with an Orvane peer, the sealing
// of the call's messages once the keys are agreed (or their hold while the handshake runs with a
// number that made private calls here before), what the person is told of it, the check, and which
// key the book of peers' keys remembers.
//
// The caller begins the handshake with its request; the called side with the first Commit from the
// caller while its prompt is open (one handshake a prompt), bound to the Commit's own value, which
// a relay leaves alone. The peer's key is stored on first use, and a changed one only when the
// person goes on with it or the check matches; checks that differ put the number's earlier entry
// back.
//
// The session's thread only (the GUI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "call/call_events.h"
#include "call/call_ports.h"
#include "core/phone_state.h"
#include "core/units.h"
#include "secure/handshake.h"
#include "secure/peer_keys.h"

namespace call {

// The handshake's repetitions: the caller's Commit, and then its Reveal, go again every
// kHandshakeRepeatMs until answered, at most kHandshakeRepeats times each (a phone that makes no
// private calls gets no more than that of them); a call that comes up before the handshake has
// finished waits kHandshakeWaitMs for it, and then goes on as an ordinary call.
inline constexpr int kHandshakeRepeatTimer = 202;
inline constexpr core::Milliseconds kHandshakeRepeatMs{250};
inline constexpr int kHandshakeRepeats = 8;
inline constexpr core::Milliseconds kHandshakeWaitMs{500};
// The caption of the boxes about a call's privacy.
inline constexpr const char* kPrivacyCaption = "Private Call";

// What the person is told of the call's privacy.
enum class Privacy : uint8_t {
  None,              // no call, or an ordinary call with a phone that makes none private
  Private,           // sealed; the key not checked by the person
  PrivateChecked,    // sealed with the key the person checked in an earlier call
  NotPrivate,        // a peer that made private calls, or began the handshake, and this call is not private
};
struct CallPrivacy {
  Privacy privacy = Privacy::None;
  secure::CheckCode check;
  bool keyChanged = false;  // private with another key than this number's earlier calls
};
// The status line's words for it ("" for None).
const char* PrivacyText(Privacy privacy);

// What the privacy needs of the session that drives it.
class PrivateCallSession {
 public:
  // Whether the call is up.
  virtual bool CallUp() const = 0;
  // The peer the directory server named: its number, where its messages go, its exact endpoint.
  virtual const std::string& PeerNumber() const = 0;
  virtual PeerAddress PeerAt() const = 0;
  virtual platform::Ipv4Endpoint PeerEndpoint() const = 0;
  // Runs the action once after the delay, on the session's thread.
  virtual void After(core::Milliseconds delay, std::function<void()> action) = 0;
  // Asks the person the question; the answer comes back to the session.
  virtual void AskPrivacyQuestion(PrivacyQuestion question, const char* text) = 0;

 protected:
  ~PrivateCallSession() = default;
};

class PrivateCall {
 public:
  PrivateCall(const core::OwnIdentity& own, const Ports& ports, PrivateCallSession& session)
      : own_(own), ports_(ports), session_(session) {}

  // The named peer's number made private calls here before (and this phone makes them): the call's
  // messages are held back from now on, until they can be sealed or the person says to go on.
  void HoldIfKnownPeer();
  // Holds until the person agrees to go on in clear.
  bool HeldUntilAgreed() const { return holdUntilAgreed_; }

  // The caller's handshake, for the call of this request's value.
  void BeginAsCaller(uint16_t callValue) { Begin(secure::Role::Caller, callValue); }
  // The prompt whose caller may begin a handshake (one a prompt); none once answered No or closed.
  void OfferToCaller(uint32_t promptId) { callerMayBegin_ = promptId; }
  void WithdrawOffer() { callerMayBegin_.reset(); }
  // A handshake message from the named peer; calleeMayBegin: this side is the called one and the
  // call is not up yet.
  void OnMessage(const protocol::MessageView& message, bool calleeMayBegin);
  // kHandshakeRepeatTimer expired.
  void Repeat();

  // The call is up, or the handshake finished while it was: what the person is told of its privacy.
  void Judge();
  // The person compared the check.
  void CheckCompared(bool same);
  // The person said No to a question: go on (with the changed key, or without privacy).
  void GoOn(PrivacyQuestion question);

  // No call, no handshake: everything in clear, nothing shown.
  void Reset();
  const CallPrivacy& Shown() const { return privacy_; }

 private:
  void Begin(secure::Role role, uint16_t callValue);
  // The handshake did not finish in time, or failed: the call's messages go in clear, or, with a
  // number that was private before, stay held back until the person says to go on.
  void GiveUp();
  bool KnownPeer() const;
  // Stores the finished handshake's key as the number's, checked or not.
  void StoreCallKey(bool checked);
  void Show(CallPrivacy privacy);

  const core::OwnIdentity& own_;
  const Ports& ports_;
  PrivateCallSession& session_;
  std::optional<secure::Handshake> handshake_;
  int repeatsLeft_ = 0;
  std::optional<uint32_t> callerMayBegin_;
  // The call's messages are held back until the handshake finishes or the person agrees to clear.
  bool holdUntilAgreed_ = false;
  // The number's entry in the book before this call, and whether this call changed it.
  std::optional<secure::PeerKey> keyBefore_;
  bool keyStoredInCall_ = false;
  bool judged_ = false;
  CallPrivacy privacy_;
};

}  // namespace call
