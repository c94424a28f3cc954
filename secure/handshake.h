// The handshake of a private call between two Orvane phones: fresh X25519 keys for this call,
// agreed in four of Orvane's own messages while the call is set up.
//
//   caller                                   callee
//   Commit (hello, hash of ephemeral key) -->
//                                        <-- Key (hello, ephemeral key)
//   Reveal (ephemeral key, confirmation) -->
//                                        <-- Confirm (confirmation)
//
// The caller commits to its key before it sees the callee's, so a man in the middle cannot search
// for keys that give both sides the same check: it gets one guess in 2^30. The transcript hash
// covers the call's value, both numbers as each side knows them, and the Commit and Key whole
// (device identifiers, device keys and what each side can do) and the caller's ephemeral key; the
// call's keys, one for each direction, and the check come from it and the shared secret. Each side
// confirms with a MAC over the transcript, signed with its device key. Ephemeral secrets and the
// shared secret are wiped as soon as the keys are derived.
//
// One owner (the call session's thread); no shared state. A message that does not fit the step
// changes nothing; a repeated one is answered again with the same answer (the path loses datagrams).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/wire_protocol.h"
#include "secure/check_code.h"
#include "secure/device_key.h"

namespace secure {

inline constexpr size_t kCallKeyWidth = 32;
using CallKey = std::array<uint8_t, kCallKeyWidth>;

enum class Role : uint8_t { Caller, Callee };

// What each side knows of the call before the handshake.
struct CallBinding {
  Role role = Role::Caller;
  uint16_t callValue = 0;
  std::string ownNumber;
  std::string peerNumber;
  std::string ownDeviceIdHex;
  uint16_t ownFlags = protocol::private_call::kCanSeal;
};

// What the handshake agreed.
struct CallSecrets {
  CallKey sendKey{};
  CallKey receiveKey{};
  CheckCode check;
  protocol::KeyBytes peerDeviceKey{};
  std::string peerDeviceIdHex;
  uint16_t peerFlags = 0;
  std::array<uint8_t, 32> transcript{};
  ~CallSecrets();
};

enum class HandshakeOutcome : uint8_t {
  Ignored,   // not this call's, not this step's, or a repeat with nothing to answer
  Answered,  // reply holds the answer (a repeat gets the same one)
  Finished,  // the keys are agreed (reply, if any, is the last message to send)
  Failed,    // the peer's confirmation, commitment or key is false: the handshake is over
};

struct HandshakeStep {
  HandshakeOutcome outcome = HandshakeOutcome::Ignored;
  std::optional<protocol::OutgoingMessage> reply;
};

class Handshake {
 public:
  // The ephemeral key is drawn here.
  Handshake(const DeviceKey& deviceKey, CallBinding binding);
  // The same with a given ephemeral secret (known-answer tests).
  Handshake(const DeviceKey& deviceKey, CallBinding binding, const CallKey& ephemeralSecret);
  ~Handshake();
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // The caller's Commit; none for the callee.
  std::optional<protocol::OutgoingMessage> Start() const;
  // A private-call message (Commit, Key, Reveal or Confirm) from the call's peer.
  HandshakeStep OnMessage(const protocol::MessageView& message);
  // What to send again while the peer has not answered: the Commit, or the Reveal; none else.
  std::optional<protocol::OutgoingMessage> Repeat() const;

  // Whether the peer has taken part: the callee sent its Key, the caller its Commit.
  bool PeerAnswered() const { return peerHello_.has_value(); }
  bool Finished() const { return finished_; }
  bool Failed() const { return failed_; }
  // Valid once Finished (the call's keys until ForgetCallKeys).
  const CallSecrets& Secrets() const { return secrets_; }
  // Wipes the call's two keys once the sealed channel has its own copies: a key taken from memory
  // later must not open the call's first epoch. The check and the peer's key stay.
  void ForgetCallKeys();
  const CallBinding& Binding() const { return binding_; }

 private:
  protocol::OutgoingMessage Hello(uint8_t kind) const;
  bool Agree(const protocol::KeyBytes& peerEphemeral);
  protocol::MacBytes OwnMac() const;
  bool PeerConfirmationHolds(const protocol::MacBytes& mac, const protocol::SignatureBytes& signature) const;
  HandshakeStep Fail();
  // The confirmations are done: their keys go.
  void WipeMacKeys();

  const DeviceKey deviceKey_;
  const CallBinding binding_;
  CallKey ephemeralSecret_{};
  protocol::KeyBytes ephemeralPublic_{};
  protocol::KeyBytes commitment_{};
  // The peer's hello (its Commit or Key), whole, and the commitment the caller made.
  std::optional<std::array<uint8_t, protocol::private_call::kHelloLength>> peerHello_;
  protocol::KeyBytes peerCommitment_{};
  std::optional<protocol::OutgoingMessage> lastSent_;
  CallKey ownMacKey_{};
  CallKey peerMacKey_{};
  CallSecrets secrets_;
  bool agreed_ = false;
  bool finished_ = false;
  bool failed_ = false;
};

// The derivation on its own (known-answer tests): transcript hash from the call's value, the
// caller's and callee's numbers, the Commit and the Key whole and the caller's ephemeral key.
std::array<uint8_t, 32> TranscriptHash(uint16_t callValue, const std::string& callerNumber,
                                       const std::string& calleeNumber, const protocol::MessageView& commit,
                                       const protocol::MessageView& key, const protocol::KeyBytes& callerEphemeral);

}  // namespace secure
