/*
 * Runs either side of the key agreement as a state machine that OnMessage drives. A constructor
 * fixes the ephemeral pair and its commitment; once the peer's ephemeral key is known, Agree
 * hashes the transcript, computes the shared secret and splits it into the call keys, the MAC keys
 * and the check code. peerHello_, agreed_, finished_ and failed_ record how far the call has come,
 * while lastSent_ holds the answer that a repeated message gets again. Agree needs peerHello_ to
 * be set, and the MAC methods need Agree to have run, because they use the transcript and keys it
 * leaves behind.
 */
#include "secure/handshake.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace secure {
namespace {

using namespace protocol;
using HelloBytes = std::array<uint8_t, private_call::kHelloLength>;

constexpr char kCommitDomain[] = "orvane-commit-1";
constexpr char kTranscriptDomain[] = "orvane-transcript-1";
constexpr char kKeyContext[crypto_kdf_CONTEXTBYTES + 1] = "OrvCall1";
constexpr char kCallerConfirmDomain[] = "orvane-confirm-caller-1";
constexpr char kCalleeConfirmDomain[] = "orvane-confirm-callee-1";
// Each number selects a separate subkey of one master key. Both phones must use the same numbers,
// or one side's send key would no longer be the other's receive key.
enum KeyId : uint64_t { kCallerToCallee = 1, kCalleeToCaller = 2, kCallerMac = 3, kCalleeMac = 4, kCheck = 5 };

// The caller makes its commitment with this and the callee recomputes it from the revealed key, so
// both must hash the same bytes: the domain without its terminating zero, then the key.
KeyBytes Commitment(const KeyBytes& ephemeral) {
  KeyBytes hash{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kCommitDomain), sizeof kCommitDomain - 1);
  crypto_generichash_update(&state, ephemeral.data(), ephemeral.size());
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

HelloBytes Whole(const MessageView& hello) {
  HelloBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = hello.Byte(i);
  return bytes;
}

// A number is hashed as a zero-padded field of fixed width, so two numbers in a row cannot run
// together: "12" then "3" differs from "1" then "23". At most the width less one byte is copied,
// so the last byte stays zero.
void HashNumber(crypto_generichash_state& state, const std::string& number) {
  std::array<uint8_t, setup::kPhoneNumberWidth> field{};
  std::memcpy(field.data(), number.data(), std::min(number.size(), field.size() - 1));
  crypto_generichash_update(&state, field.data(), field.size());
}

MessageView ViewOf(const HelloBytes& bytes) { return MessageView{bytes.data(), bytes.size()}; }

}  // namespace

CallSecrets::~CallSecrets() {
  sodium_memzero(sendKey.data(), sendKey.size());
  sodium_memzero(receiveKey.data(), receiveKey.size());
}

std::array<uint8_t, 32> TranscriptHash(uint16_t callValue, const std::string& callerNumber,
                                       const std::string& calleeNumber, const MessageView& commit,
                                       const MessageView& key, const KeyBytes& callerEphemeral) {
  StartSodium();
  std::array<uint8_t, 32> hash{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(kTranscriptDomain), sizeof kTranscriptDomain - 1);
  // The low byte goes first whatever the machine's own order: 0x1234 is hashed as 0x34, 0x12. Both
  // phones must feed the same two bytes.
  const uint8_t value[2] = {static_cast<uint8_t>(callValue & 0xff), static_cast<uint8_t>(callValue >> 8)};
  crypto_generichash_update(&state, value, sizeof value);
  HashNumber(state, callerNumber);
  HashNumber(state, calleeNumber);
  const HelloBytes commitBytes = Whole(commit), keyBytes = Whole(key);
  crypto_generichash_update(&state, commitBytes.data(), commitBytes.size());
  crypto_generichash_update(&state, keyBytes.data(), keyBytes.size());
  crypto_generichash_update(&state, callerEphemeral.data(), callerEphemeral.size());
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

Handshake::Handshake(const DeviceKey& deviceKey, CallBinding binding)
    : deviceKey_(deviceKey), binding_(std::move(binding)) {
  StartSodium();
  randombytes_buf(ephemeralSecret_.data(), ephemeralSecret_.size());
  // The order matters: the public key comes from the secret, and the commitment from the public
  // key.
  crypto_scalarmult_base(ephemeralPublic_.data(), ephemeralSecret_.data());
  commitment_ = Commitment(ephemeralPublic_);
}

Handshake::Handshake(const DeviceKey& deviceKey, CallBinding binding, const CallKey& ephemeralSecret)
    : deviceKey_(deviceKey), binding_(std::move(binding)), ephemeralSecret_(ephemeralSecret) {
  StartSodium();
  crypto_scalarmult_base(ephemeralPublic_.data(), ephemeralSecret_.data());
  commitment_ = Commitment(ephemeralPublic_);
}

Handshake::~Handshake() {
  // Agree wipes this secret itself; the wipe here covers a handshake that ends before it gets that
  // far.
  sodium_memzero(ephemeralSecret_.data(), ephemeralSecret_.size());
  sodium_memzero(ownMacKey_.data(), ownMacKey_.size());
  sodium_memzero(peerMacKey_.data(), peerMacKey_.size());
}

// Uses only values fixed at construction, so a later call passes the same fields again. Agree
// relies on this when it rebuilds its own hello for the transcript instead of keeping the one
// sent.
OutgoingMessage Handshake::Hello(uint8_t kind) const {
  HelloFields fields;
  fields.callValue = binding_.callValue;
  fields.flags = binding_.ownFlags;
  fields.deviceIdHex = binding_.ownDeviceIdHex;
  fields.deviceKey = deviceKey_.PublicKey();
  fields.keyOrCommitment = kind == private_call::kCommit ? commitment_ : ephemeralPublic_;
  return BuildHello(kind, fields);
}

std::optional<OutgoingMessage> Handshake::Start() const {
  if (binding_.role != Role::Caller) return std::nullopt;
  return Hello(private_call::kCommit);
}

std::optional<OutgoingMessage> Handshake::Repeat() const {
  if (binding_.role != Role::Caller || finished_ || failed_) return std::nullopt;
  // For the caller, agreed_ means the Key has been handled, so lastSent_ is the Reveal.
  if (agreed_) return lastSent_;
  return Hello(private_call::kCommit);
}

// Can run only once for a handshake, as it uses up the ephemeral secret. False means that no keys
// were derived.
bool Handshake::Agree(const KeyBytes& peerEphemeral) {
  const bool caller = binding_.role == Role::Caller;
  const OutgoingMessage ownHello = Hello(caller ? private_call::kCommit : private_call::kKey);
  const HelloBytes& peerBytes = *peerHello_;
  // Both phones must hash in the same order, so the role decides which hello and number goes
  // first. If the caller is 100 and the callee 200, the caller takes its own number first and the
  // callee its peer's, and both hash 100, then 200.
  const MessageView commit = caller ? ownHello.View() : ViewOf(peerBytes);
  const MessageView key = caller ? ViewOf(peerBytes) : ownHello.View();
  const KeyBytes& callerEphemeral = caller ? ephemeralPublic_ : peerEphemeral;
  const std::string& callerNumber = caller ? binding_.ownNumber : binding_.peerNumber;
  const std::string& calleeNumber = caller ? binding_.peerNumber : binding_.ownNumber;
  secrets_.transcript = TranscriptHash(binding_.callValue, callerNumber, calleeNumber, commit, key, callerEphemeral);

  std::array<uint8_t, crypto_scalarmult_BYTES> shared{};
  // crypto_scalarmult fails when the peer's key leads to an all-zero result, which would not
  // depend on our secret. The secret is wiped before the result is looked at, so it is gone on
  // both paths.
  const bool sharedOk = crypto_scalarmult(shared.data(), ephemeralSecret_.data(), peerEphemeral.data()) == 0;
  sodium_memzero(ephemeralSecret_.data(), ephemeralSecret_.size());
  if (!sharedOk) return false;
  std::array<uint8_t, crypto_kdf_KEYBYTES> master{};
  // The shared secret is the hash's key and the transcript its message, so phones that differ in a
  // number, a hello or the call value end up with different masters and their confirmations fail.
  crypto_generichash(master.data(), master.size(), secrets_.transcript.data(), secrets_.transcript.size(),
                     shared.data(), shared.size());
  sodium_memzero(shared.data(), shared.size());
  const auto derive = [&](CallKey& out, KeyId id) {
    crypto_kdf_derive_from_key(out.data(), out.size(), id, kKeyContext, master.data());
  };
  // The roles mirror each other: the caller sends with subkey 1 and the callee receives with
  // subkey 1, and the reverse holds for subkey 2. The MAC keys are crossed in the same way.
  derive(secrets_.sendKey, caller ? kCallerToCallee : kCalleeToCaller);
  derive(secrets_.receiveKey, caller ? kCalleeToCaller : kCallerToCallee);
  derive(ownMacKey_, caller ? kCallerMac : kCalleeMac);
  derive(peerMacKey_, caller ? kCalleeMac : kCallerMac);
  std::array<uint8_t, crypto_kdf_BYTES_MIN> checkBytes{};
  crypto_kdf_derive_from_key(checkBytes.data(), checkBytes.size(), kCheck, kKeyContext, master.data());
  sodium_memzero(master.data(), master.size());
  secrets_.check = CheckCodeFrom(checkBytes);

  const HelloFields peer = ParseHello(ViewOf(peerBytes));
  // These are only the peer's claims until PeerConfirmationHolds succeeds, and that check needs
  // peerDeviceKey from here.
  secrets_.peerDeviceKey = peer.deviceKey;
  secrets_.peerDeviceIdHex = peer.deviceIdHex;
  secrets_.peerFlags = peer.flags;
  agreed_ = true;
  return true;
}

namespace {

// The confirmation's signed bytes: the transcript, then the MAC.
std::array<uint8_t, 64> ConfirmedBytes(const std::array<uint8_t, 32>& transcript, const MacBytes& mac) {
  std::array<uint8_t, 64> bytes{};
  std::copy(transcript.begin(), transcript.end(), bytes.begin());
  std::copy(mac.begin(), mac.end(), bytes.begin() + 32);
  return bytes;
}

}  // namespace

// Must be called after Agree and before WipeMacKeys, while ownMacKey_ holds the derived key.
MacBytes Handshake::OwnMac() const {
  MacBytes mac{};
  crypto_auth_hmacsha512256(mac.data(), secrets_.transcript.data(), secrets_.transcript.size(), ownMacKey_.data());
  return mac;
}

// The MAC shows that the peer derived the same keys, and the signature ties it to the device key
// from its hello. Both the MAC key and the domain are those of the other role, so a side's own
// confirmation sent back to it does not pass.
bool Handshake::PeerConfirmationHolds(const MacBytes& mac, const SignatureBytes& signature) const {
  if (crypto_auth_hmacsha512256_verify(mac.data(), secrets_.transcript.data(), secrets_.transcript.size(),
                                       peerMacKey_.data()) != 0) {
    return false;
  }
  const char* domain = binding_.role == Role::Caller ? kCalleeConfirmDomain : kCallerConfirmDomain;
  const std::array<uint8_t, 64> bytes = ConfirmedBytes(secrets_.transcript, mac);
  return Verify(secrets_.peerDeviceKey, signature, domain, bytes.data(), bytes.size());
}

// The end is final: failed_ makes OnMessage ignore whatever follows and Repeat return nothing.
HandshakeStep Handshake::Fail() {
  failed_ = true;
  lastSent_.reset();
  WipeMacKeys();
  ForgetCallKeys();
  return {HandshakeOutcome::Failed, std::nullopt};
}

void Handshake::WipeMacKeys() {
  sodium_memzero(ownMacKey_.data(), ownMacKey_.size());
  sodium_memzero(peerMacKey_.data(), peerMacKey_.size());
}

void Handshake::ForgetCallKeys() {
  sodium_memzero(secrets_.sendKey.data(), secrets_.sendKey.size());
  sodium_memzero(secrets_.receiveKey.data(), secrets_.receiveKey.size());
}

HandshakeStep Handshake::OnMessage(const MessageView& message) {
  const uint8_t kind = PrivateCallKind(message);
  if (kind == 0 || kind == private_call::kSealed || failed_) return {};
  if (message.U16(private_call::kCallValue) != binding_.callValue) return {};
  const bool caller = binding_.role == Role::Caller;
  // Reports Answered even when the handshake has finished, so Finished is returned only once. With
  // lastSent_ empty, the message is ignored.
  const auto again = [&]() -> HandshakeStep {
    return lastSent_ ? HandshakeStep{HandshakeOutcome::Answered, lastSent_} : HandshakeStep{};
  };
  const auto sameHello = [&]() { return peerHello_ && *peerHello_ == Whole(message); };

  if (!caller && kind == private_call::kCommit) {
    // The first Commit binds the callee: a different one is dropped, and only an exact copy is
    // answered again.
    if (peerHello_) return sameHello() ? again() : HandshakeStep{};
    peerHello_ = Whole(message);
    peerCommitment_ = ParseHello(message).keyOrCommitment;
    lastSent_ = Hello(private_call::kKey);
    return {HandshakeOutcome::Answered, lastSent_};
  }
  if (!caller && kind == private_call::kReveal) {
    if (!peerHello_) return {};
    // A Reveal after the finish may mean that the Confirm was lost, so the stored Confirm is
    // returned. The Reveal is not checked again, since the MAC keys are already wiped.
    if (agreed_) return finished_ ? again() : HandshakeStep{};
    const RevealFields reveal = ParseReveal(message);
    const KeyBytes committed = Commitment(reveal.ephemeralKey);
    // Must come before Agree, which spends the ephemeral secret and takes the revealed key into
    // the transcript as the caller's.
    if (sodium_memcmp(committed.data(), peerCommitment_.data(), committed.size()) != 0) return Fail();
    if (!Agree(reveal.ephemeralKey) || !PeerConfirmationHolds(reveal.mac, reveal.signature)) return Fail();
    ConfirmFields confirm;
    confirm.callValue = binding_.callValue;
    confirm.mac = OwnMac();
    const std::array<uint8_t, 64> bytes = ConfirmedBytes(secrets_.transcript, confirm.mac);
    confirm.signature = deviceKey_.Sign(kCalleeConfirmDomain, bytes.data(), bytes.size());
    lastSent_ = BuildConfirm(confirm);
    finished_ = true;
    // Only now, since the check of the Reveal and OwnMac both needed these keys.
    WipeMacKeys();
    return {HandshakeOutcome::Finished, lastSent_};
  }
  if (caller && kind == private_call::kKey) {
    // A repeated Key gets the Reveal again until the Confirm is accepted; after that lastSent_ is
    // empty and the repeat is ignored.
    if (peerHello_) return sameHello() ? again() : HandshakeStep{};
    peerHello_ = Whole(message);
    if (!Agree(ParseHello(message).keyOrCommitment)) return Fail();
    RevealFields reveal;
    reveal.callValue = binding_.callValue;
    reveal.ephemeralKey = ephemeralPublic_;
    reveal.mac = OwnMac();
    const std::array<uint8_t, 64> bytes = ConfirmedBytes(secrets_.transcript, reveal.mac);
    reveal.signature = deviceKey_.Sign(kCallerConfirmDomain, bytes.data(), bytes.size());
    lastSent_ = BuildReveal(reveal);
    return {HandshakeOutcome::Answered, lastSent_};
  }
  if (caller && kind == private_call::kConfirm) {
    // A Confirm counts only between the Reveal and the finish; earlier there are no MAC keys to
    // check it with, and later they are wiped.
    if (!agreed_ || finished_) return {};
    const ConfirmFields confirm = ParseConfirm(message);
    if (!PeerConfirmationHolds(confirm.mac, confirm.signature)) return Fail();
    finished_ = true;
    lastSent_.reset();
    WipeMacKeys();
    return {HandshakeOutcome::Finished, std::nullopt};
  }
  // Reached by a kind that belongs to the other role, such as a Commit that arrives at the caller.
  return {};
}

}  // namespace secure
