/*
 * Runs the private handshake beside a call, decides what the call's privacy is, and keeps the
 * peer's key for later calls. Begin creates the handshake, OnMessage and the repeat timer drive
 * it, and its outcome seals the call's messages, releases them in clear or leaves them held. Judge
 * gives one verdict a call, once the call is up and the handshake has ended or run out of time.
 * Answers from the person come back through GoOn and CheckCompared. Reset returns everything to
 * the state before a call.
 */
#include "call/private_call.h"

#include <algorithm>

#include "core/diagnostic_log.h"

namespace call {
namespace {

constexpr const char* kDowngradeText =
    "This call is not private, but your earlier calls with this number were. Someone between you may be "
    "stripping the privacy.\n\nDo you want to end the call?";
constexpr const char* kKeyChangedText =
    "This number's phone has another key than in your earlier calls: a new computer, or someone between you. "
    "Compare the pictures with the other person before you say anything private.\n\nDo you want to end the call?";
constexpr const char* kNotFinishedText = "This call could not be made private. It goes on as an ordinary call.";
constexpr const char* kChecksDifferText =
    "The pictures differ: someone may be between you and can see this call.\n\nDo you want to end the call?";

}  // namespace

const char* PrivacyText(Privacy privacy) {
  switch (privacy) {
    case Privacy::None: return "";
    case Privacy::Private: return "Private, not checked";
    case Privacy::PrivateChecked: return "Private, checked";
    case Privacy::NotPrivate: return "Not private";
  }
  return "";
}

void PrivateCall::HoldIfKnownPeer() {
  // The flag outlives the hold itself: while it is set, a failed or abandoned handshake doesn't
  // release messages in clear, and GiveUp reads it as a sign that earlier calls were private.
  holdUntilAgreed_ = KnownPeer();
  if (holdUntilAgreed_) ports_.transport->HoldCallMessages(session_.PeerEndpoint());
}

void PrivateCall::Begin(secure::Role role, uint16_t callValue) {
  const PrivateCalls* own = ports_.privateCalls;
  // Without a device key no handshake exists, and Judge later treats the call as one that was
  // given up.
  if (own == nullptr || own->deviceKey == nullptr) return;
  secure::CallBinding binding;
  binding.role = role;
  binding.callValue = callValue;
  binding.ownNumber = own_.phoneNumber.Get();
  binding.peerNumber = session_.PeerNumber();
  binding.ownDeviceIdHex = own->deviceIdHex;
  binding.ownFlags = protocol::private_call::kCanSeal | protocol::private_call::kCanQuality;
  // The binding is moved into the handshake; later code reads it back through Binding(). Any
  // earlier handshake is replaced.
  handshake_.emplace(*own->deviceKey, std::move(binding));
  judged_ = false;
  // The repeat timer starts only if this side has an opening message to send.
  if (const std::optional<protocol::OutgoingMessage> commit = handshake_->Start()) {
    ports_.transport->SendHandshakeMessage(session_.PeerAt(), *commit);
    repeatsLeft_ = kHandshakeRepeats;
    ports_.loop->StartTimer(kHandshakeRepeatTimer, kHandshakeRepeatMs);
  }
}

void PrivateCall::Repeat() {
  const std::optional<protocol::OutgoingMessage> again = handshake_ ? handshake_->Repeat() : std::nullopt;
  // The count falls only when there is something to send. With 3 left, three ticks send and the
  // fourth stops the timer.
  if (!again || repeatsLeft_-- <= 0) {
    ports_.loop->StopTimer(kHandshakeRepeatTimer);
    return;
  }
  ports_.transport->SendHandshakeMessage(session_.PeerAt(), *again);
}

void PrivateCall::OnMessage(const protocol::MessageView& message, bool calleeMayBegin) {
  // The called side begins with the first Commit from the caller while its prompt is open or just
  // answered Yes, and binds the Commit's own value: a relay rewrites the request's header value,
  // never the Commit. One handshake a prompt: a caller who could begin again with every request
  // would get a guess at the check each time.
  if (protocol::PrivateCallKind(message) == protocol::private_call::kCommit && calleeMayBegin && callerMayBegin_) {
    callerMayBegin_.reset();
    Begin(secure::Role::Callee, message.U16(protocol::private_call::kCallValue));
  }
  if (!handshake_) return;
  // Read before the message is processed, because processing can change it. Only the first answer
  // holds messages and refills the repeats; a duplicate would otherwise keep the repetition going.
  const bool answeredBefore = handshake_->PeerAnswered();
  const secure::HandshakeStep step = handshake_->OnMessage(message);
  if (step.reply) ports_.transport->SendHandshakeMessage(session_.PeerAt(), *step.reply);
  switch (step.outcome) {
    case secure::HandshakeOutcome::Ignored: return;
    case secure::HandshakeOutcome::Answered:
      // The peer makes private calls: nothing of the call goes in clear while the handshake runs,
      // and the caller's Reveal gets its own repetitions.
      if (!answeredBefore) {
        ports_.transport->HoldCallMessages(session_.PeerEndpoint());
        repeatsLeft_ = kHandshakeRepeats;
      }
      return;
    case secure::HandshakeOutcome::Finished: {
      ports_.loop->StopTimer(kHandshakeRepeatTimer);
      // This refers to secrets inside the handshake, so the channel must get its keys before
      // ForgetCallKeys. The handshake itself stays, as Judge and StoreCallKey still need the
      // peer's device key.
      const secure::CallSecrets& secrets = handshake_->Secrets();
      ports_.transport->SealCallMessages(session_.PeerEndpoint(), handshake_->Binding().callValue, secrets.sendKey,
                                         secrets.receiveKey);
      handshake_->ForgetCallKeys();
      holdUntilAgreed_ = false;  // sealed: nothing is held back any more
      core::DiagnosticLog("[call] the call with %s is private: the peer's key %s\n", session_.PeerNumber().c_str(),
                          secure::KeyPrint(secrets.peerDeviceKey).c_str());
      // If the call is not up yet, the verdict is left for a later Judge.
      if (session_.CallUp()) Judge();
      return;
    }
    case secure::HandshakeOutcome::Failed:
      ports_.loop->StopTimer(kHandshakeRepeatTimer);
      core::DiagnosticLog("[call] the private handshake with %s failed: its confirmation or key is false\n",
                          session_.PeerNumber().c_str());
      // For a number with earlier private calls the messages stay held until the person chooses to
      // go on in GoOn.
      if (!holdUntilAgreed_) ports_.transport->SendCallMessagesInClear();
      if (session_.CallUp()) Judge();
      return;
  }
}

void PrivateCall::Judge() {
  const PrivateCalls* own = ports_.privateCalls;
  // Safe to call from several places: once judged_ is set, further calls do nothing.
  if (own == nullptr || judged_ || !session_.CallUp()) return;
  if (handshake_ && !handshake_->Finished() && !handshake_->Failed()) {
    // The call came up first: the handshake gets a moment more, then the call goes on without it.
    const uint16_t value = handshake_->Binding().callValue;
    // judged_ stays false during the wait, so a handshake that finishes in time is still judged
    // from OnMessage. The call value is captured so that a late callback doesn't give up a
    // different call's handshake.
    session_.After(kHandshakeWaitMs, [this, value] {
      if (handshake_ && handshake_->Binding().callValue == value && !handshake_->Finished()) GiveUp();
    });
    return;
  }
  if (!handshake_ || handshake_->Failed()) {
    GiveUp();
    return;
  }
  judged_ = true;
  const secure::CallSecrets& secrets = handshake_->Secrets();
  CallPrivacy privacy;
  privacy.check = secrets.check;
  // Without a key book the standing stays New: the call shows as private but unchecked, and
  // nothing is stored.
  secure::KeyStanding standing = secure::KeyStanding::New;
  keyBefore_.reset();
  keyStoredInCall_ = false;
  if (own->peerKeys != nullptr) {
    standing = own->peerKeys->StandingOf(session_.PeerNumber(), secrets.peerDeviceKey);
    // The old entry must be read before StoreCallKey writes, or CheckCompared would restore this
    // call's own key.
    keyBefore_ = own->peerKeys->EntryOf(session_.PeerNumber());
    // A first key is taken on trust, so that a later call without privacy is noticed; a changed one
    // only when the person says to go on with it or the check matches.
    if (standing == secure::KeyStanding::New) StoreCallKey(false);
  }
  privacy.privacy = standing == secure::KeyStanding::Checked ? Privacy::PrivateChecked : Privacy::Private;
  privacy.keyChanged = standing == secure::KeyStanding::Changed;
  Show(privacy);
  if (privacy.keyChanged) session_.AskPrivacyQuestion(PrivacyQuestion::KeyChanged, kKeyChangedText);
}

void PrivateCall::StoreCallKey(bool checked) {
  secure::PeerKeyBook* book = ports_.privateCalls != nullptr ? ports_.privateCalls->peerKeys : nullptr;
  // Only a finished handshake has a key worth storing; a missing book makes this a no-op, and
  // keyStoredInCall_ then stays false.
  if (book == nullptr || !handshake_ || !handshake_->Finished()) return;
  const protocol::KeyBytes& key = handshake_->Secrets().peerDeviceKey;
  if (checked) {
    book->MarkChecked(session_.PeerNumber(), key);
  } else {
    book->Remember(session_.PeerNumber(), key);
  }
  keyStoredInCall_ = true;
}

void PrivateCall::GoOn(PrivacyQuestion question) {
  if (question == PrivacyQuestion::KeyChanged) {
    // The new key is remembered as unchecked; only a matching check marks it as checked.
    StoreCallKey(false);
    core::DiagnosticLog("[call] the person goes on with %s's new key\n", session_.PeerNumber().c_str());
  } else if (question == PrivacyQuestion::Downgrade && holdUntilAgreed_) {
    holdUntilAgreed_ = false;
    ports_.transport->SendCallMessagesInClear();
    core::DiagnosticLog("[call] the person goes on with %s without privacy\n", session_.PeerNumber().c_str());
  }
}

bool PrivateCall::KnownPeer() const {
  const PrivateCalls* own = ports_.privateCalls;
  // An own device key is required as well: without it Begin makes no handshake, so messages held
  // for this number could not be released by an agreement.
  return own != nullptr && own->deviceKey != nullptr && own->peerKeys != nullptr &&
         own->peerKeys->WasPrivate(session_.PeerNumber());
}

void PrivateCall::GiveUp() {
  // Must be read before the reset below, which destroys the answer.
  const bool peerBegan = handshake_ && handshake_->PeerAnswered();
  handshake_.reset();
  ports_.loop->StopTimer(kHandshakeRepeatTimer);
  if (!holdUntilAgreed_) ports_.transport->SendCallMessagesInClear();
  if (!session_.CallUp() || judged_) return;
  judged_ = true;
  // Three cases follow. A hold still in place asks the downgrade question, a peer that answered
  // but didn't finish gets a notice, and a peer that did neither gets no message at all.
  const bool wasPrivate = holdUntilAgreed_;
  if (!wasPrivate && !peerBegan) return;  // a phone that makes no private calls: an ordinary call
  core::DiagnosticLog("[call] the call with %s is not private%s\n", session_.PeerNumber().c_str(),
                      wasPrivate ? ", though earlier calls were" : ": the handshake did not finish");
  Show(CallPrivacy{Privacy::NotPrivate, {}, false});
  if (wasPrivate) {
    session_.AskPrivacyQuestion(PrivacyQuestion::Downgrade, kDowngradeText);
  } else {
    ports_.alerts->Inform(kNotFinishedText, std::string(kPrivacyCaption), nullptr);
  }
}

void PrivateCall::Reset() {
  // Taken before the fields are cleared. It keeps a repeated Reset, or one after a call without
  // any privacy state, from touching the transport and the display; the timer is stopped either
  // way.
  const bool wasRunning = handshake_.has_value() || privacy_.privacy != Privacy::None || holdUntilAgreed_;
  handshake_.reset();
  callerMayBegin_.reset();
  holdUntilAgreed_ = false;
  keyBefore_.reset();
  keyStoredInCall_ = false;
  judged_ = false;
  ports_.loop->StopTimer(kHandshakeRepeatTimer);
  if (!wasRunning) return;
  ports_.transport->SendCallMessagesInClear();
  Show(CallPrivacy{});
}

void PrivateCall::Show(CallPrivacy privacy) {
  // Stored before the display is told, so that a display reading the state back finds the new one.
  privacy_ = privacy;
  ports_.display->PrivacyChanged();
}

void PrivateCall::CheckCompared(bool same) {
  const PrivateCalls* own = ports_.privateCalls;
  if (!session_.CallUp() || !handshake_ || !handshake_->Finished() || own == nullptr) return;
  if (!same) {
    // Someone is between the two: whatever this call stored goes back to what the number had.
    if (keyStoredInCall_ && own->peerKeys != nullptr) own->peerKeys->Restore(session_.PeerNumber(), keyBefore_);
    // Cleared so that a second report of a difference doesn't restore again. The call is not ended
    // here; that is left to the answer.
    keyStoredInCall_ = false;
    session_.AskPrivacyQuestion(PrivacyQuestion::ChecksDiffer, kChecksDifferText);
    return;
  }
  // A match overrides a changed key: the new key is stored as checked and the warning flag goes,
  // while the copied state keeps the check itself.
  StoreCallKey(true);
  CallPrivacy checked = privacy_;
  checked.privacy = Privacy::PrivateChecked;
  checked.keyChanged = false;
  Show(checked);
}

}  // namespace call
