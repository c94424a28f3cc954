/*
 * Turns the private call's handshake messages into bytes and back, and handles the clear prefix of
 * sealed ones. Received datagrams go through PrivateCallKind first, which picks the parser; the
 * parsers themselves check nothing. Keys, MACs and signatures are only copied here, so computing
 * and verifying them is left to the caller.
 */
#include "protocol/private_call.h"

#include <algorithm>
#include <cstring>

#include "protocol/extension.h"

namespace protocol {

namespace {

OutgoingMessage PrivateCallMessage(uint8_t kind, uint16_t length, uint16_t callValue) {
  OutgoingMessage m = ExtensionMessage(private_call::kTagText, private_call::kVersionNumber, kind, length);
  m.PutU16(private_call::kCallValue, callValue);
  return m;
}

}  // namespace

// Commit and Key share one layout, and only the kind byte tells what the last field means. The
// kind is written as given, without a check.
OutgoingMessage BuildHello(uint8_t kind, const HelloFields& fields) {
  using namespace private_call;
  OutgoingMessage m = PrivateCallMessage(kind, kHelloLength, fields.callValue);
  m.PutU16(kFlags, fields.flags);
  // At most 20 characters are kept. The field ends at byte 37, so the three bytes up to the key at
  // 40 stay zero.
  m.PutText(kDeviceId, kDeviceIdWidth, fields.deviceIdHex);
  m.PutBytes(kDeviceKey, kKeyWidth, fields.deviceKey.data(), fields.deviceKey.size());
  m.PutBytes(kKeyOrCommitment, kKeyWidth, fields.keyOrCommitment.data(), fields.keyOrCommitment.size());
  return m;
}

OutgoingMessage BuildReveal(const RevealFields& fields) {
  using namespace private_call;
  OutgoingMessage m = PrivateCallMessage(kReveal, kRevealLength, fields.callValue);
  m.PutBytes(kRevealKey, kKeyWidth, fields.ephemeralKey.data(), fields.ephemeralKey.size());
  m.PutBytes(kRevealMac, kMacWidth, fields.mac.data(), fields.mac.size());
  m.PutBytes(kRevealSignature, kSignatureWidth, fields.signature.data(), fields.signature.size());
  return m;
}

OutgoingMessage BuildConfirm(const ConfirmFields& fields) {
  using namespace private_call;
  OutgoingMessage m = PrivateCallMessage(kConfirm, kConfirmLength, fields.callValue);
  m.PutBytes(kConfirmMac, kMacWidth, fields.mac.data(), fields.mac.size());
  m.PutBytes(kConfirmSignature, kSignatureWidth, fields.signature.data(), fields.signature.size());
  return m;
}

// Writes into the caller's buffer without a bound check, so it must hold at least kSealedPrefix
// (24) bytes. The sealed body and its tag are not touched. Since the prefix is authenticated with
// the body, totalLength has to be the final length, tag included.
void WriteSealedPrefix(uint8_t* buffer, uint16_t totalLength, uint16_t callValue, uint16_t epoch, uint64_t counter) {
  using namespace private_call;
  WriteHeader(buffer, kProbeRsp, totalLength, 0);
  std::memcpy(buffer + quality::kTag, kTagText, quality::kTagWidth);
  buffer[quality::kVersion] = kVersionNumber;
  buffer[quality::kKind] = kSealed;
  const auto put16 = [&](size_t offset, uint16_t v) {
    buffer[offset] = static_cast<uint8_t>(v & 0xff);
    buffer[offset + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(kCallValue, callValue);
  put16(kEpoch, epoch);
  // Lowest byte first: a counter of 0x0102 is stored as 02 01 and six zeros. ParseSealedPrefix
  // undoes this.
  for (size_t i = 0; i < 8; ++i) buffer[kCounter + i] = static_cast<uint8_t>(counter >> (8 * i));
}

uint8_t PrivateCallKind(const MessageView& message) {
  return ExtensionKind(message, private_call::kTagText, private_call::kVersionNumber, [](uint8_t kind) -> size_t {
    using namespace private_call;
    switch (kind) {
      case kCommit:
      case kKey: return kHelloLength;
      case kReveal: return kRevealLength;
      case kConfirm: return kConfirmLength;
      // A minimum, not an exact length: 24 bytes of prefix, 16 of tag and the 6-byte header of the
      // message inside make 46.
      case kSealed: return kSealOverhead + kHeaderLength;
      default: return 0;
    }
  });
}

// Bytes missing from a short message read as zero, so the result means something only after
// PrivateCallKind gave kCommit or kKey. The kind is not part of the fields; the caller has to keep
// it.
HelloFields ParseHello(const MessageView& message) {
  using namespace private_call;
  HelloFields f;
  f.callValue = message.U16(kCallValue);
  f.flags = message.U16(kFlags);
  f.deviceIdHex = message.Text(kDeviceId, kDeviceIdWidth);
  f.deviceKey = BytesAt<kKeyWidth>(message, kDeviceKey);
  f.keyOrCommitment = BytesAt<kKeyWidth>(message, kKeyOrCommitment);
  return f;
}

RevealFields ParseReveal(const MessageView& message) {
  using namespace private_call;
  // Values go to the fields by position. The key and the MAC are both arrays of 32 bytes, so
  // swapping them would still compile.
  return {message.U16(kCallValue), BytesAt<kKeyWidth>(message, kRevealKey), BytesAt<kMacWidth>(message, kRevealMac),
          BytesAt<kSignatureWidth>(message, kRevealSignature)};
}

ConfirmFields ParseConfirm(const MessageView& message) {
  using namespace private_call;
  return {message.U16(kCallValue), BytesAt<kMacWidth>(message, kConfirmMac),
          BytesAt<kSignatureWidth>(message, kConfirmSignature)};
}

// The prefix travels in clear, so these values are only the sender's claim until the tag has been
// verified.
SealedPrefix ParseSealedPrefix(const MessageView& message) {
  using namespace private_call;
  uint64_t counter = 0;
  for (size_t i = 0; i < 8; ++i) counter |= static_cast<uint64_t>(message.Byte(kCounter + i)) << (8 * i);
  return {message.U16(kCallValue), message.U16(kEpoch), counter};
}

}  // namespace protocol
