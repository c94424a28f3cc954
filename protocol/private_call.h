// A private call's messages between two Orvane phones (tag "ORVP"): the handshake's Commit, Key,
// Reveal and Confirm, and the Sealed message every call message travels in afterwards. Their
// layouts, builders and parsers. Any thread, any program.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/message.h"

namespace protocol {

// Orvane's own messages for a private call between two Orvane phones, in ProbeRsp-typed
// datagrams too: the tag "ORVP", a version and a kind. The caller commits to its ephemeral key
// (Commit), the callee answers with its own (Key), the caller reveals its key and confirms
// (Reveal), the callee confirms (Confirm); from then on every call message between the two
// travels inside a Sealed one. Header value 0.
namespace private_call {
inline constexpr const char* kTagText = "ORVP";
inline constexpr uint8_t kVersionNumber = 1;
enum Kind : uint8_t { kCommit = 1, kKey = 2, kReveal = 3, kConfirm = 4, kSealed = 5 };
inline constexpr size_t kKeyWidth = 32, kMacWidth = 32, kSignatureWidth = 64;
// Every kind: the call's value (the CallSetupReq's header value) that the message belongs to.
inline constexpr size_t kCallValue = 12;
// Commit and Key: what the sender can do, its device identifier and its device's signing key, then
// the commitment to the caller's ephemeral key (Commit) or the callee's ephemeral key (Key).
inline constexpr size_t kFlags = 14, kDeviceId = 16, kDeviceIdWidth = 21, kDeviceKey = 40, kKeyOrCommitment = 72;
inline constexpr size_t kHelloLength = 104;
inline constexpr uint16_t kCanSeal = 1, kCanQuality = 2;
// Reveal: the caller's ephemeral key and its confirmation; Confirm: the callee's confirmation.
inline constexpr size_t kRevealKey = 16, kRevealMac = 48, kRevealSignature = 80, kRevealLength = 144;
inline constexpr size_t kConfirmMac = 16, kConfirmSignature = 48, kConfirmLength = 112;
// Sealed: the key's epoch and the sender's counter in clear, then the sealed message (its own
// header and body) and the 16-byte tag. The first kSealedPrefix bytes are authenticated with it.
inline constexpr size_t kEpoch = 14, kCounter = 16, kSealedPrefix = 24, kSealTag = 16;
inline constexpr size_t kSealOverhead = kSealedPrefix + kSealTag;
}  // namespace private_call

// The handshake of a private call (see namespace private_call).
using KeyBytes = std::array<uint8_t, private_call::kKeyWidth>;
using MacBytes = std::array<uint8_t, private_call::kMacWidth>;
using SignatureBytes = std::array<uint8_t, private_call::kSignatureWidth>;
struct HelloFields {
  uint16_t callValue = 0;
  uint16_t flags = 0;
  std::string deviceIdHex;
  KeyBytes deviceKey{};
  KeyBytes keyOrCommitment{};
  bool operator==(const HelloFields&) const = default;
};
struct RevealFields {
  uint16_t callValue = 0;
  KeyBytes ephemeralKey{};
  MacBytes mac{};
  SignatureBytes signature{};
  bool operator==(const RevealFields&) const = default;
};
struct ConfirmFields {
  uint16_t callValue = 0;
  MacBytes mac{};
  SignatureBytes signature{};
  bool operator==(const ConfirmFields&) const = default;
};
// kind: kCommit or kKey.
OutgoingMessage BuildHello(uint8_t kind, const HelloFields& fields);
OutgoingMessage BuildReveal(const RevealFields& fields);
OutgoingMessage BuildConfirm(const ConfirmFields& fields);
// Writes a Sealed message's clear prefix (header with the whole length, tag, kind, value, epoch,
// counter) at the front of buffer, whose first totalLength bytes it will be.
void WriteSealedPrefix(uint8_t* buffer, uint16_t totalLength, uint16_t callValue, uint16_t epoch, uint64_t counter);

// Which private-call message a ProbeRsp-typed datagram is: 0 when it is none (Sealed needs its
// prefix and a tag at least).
uint8_t PrivateCallKind(const MessageView& message);
HelloFields ParseHello(const MessageView& message);
RevealFields ParseReveal(const MessageView& message);
ConfirmFields ParseConfirm(const MessageView& message);
struct SealedPrefix {
  uint16_t callValue = 0;
  uint16_t epoch = 0;
  uint64_t counter = 0;
};
SealedPrefix ParseSealedPrefix(const MessageView& message);

}  // namespace protocol
