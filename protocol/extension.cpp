/*
 * Builds and recognises the frame that the extension protocols share, and moves their wider
 * integers as little-endian 16-bit pieces. A protocol's builder starts from ExtensionMessage and
 * adds its fields; its receiver asks ExtensionKind before any parser runs.
 */
#include "protocol/extension.h"

#include <algorithm>
#include <cstring>

namespace protocol {

OutgoingMessage ExtensionMessage(const char* tag, uint8_t version, uint8_t kind, uint16_t length) {
  OutgoingMessage m(kProbeRsp, length, 0);
  m.PutBytes(quality::kTag, quality::kTagWidth, tag, quality::kTagWidth);
  m.bytes[quality::kVersion] = version;
  m.bytes[quality::kKind] = kind;
  return m;
}

uint8_t ExtensionKind(const MessageView& message, const char* tag, uint8_t version, size_t (*lengthOf)(uint8_t kind)) {
  // The size test comes first because memcmp reads the raw bytes, without the bound that Byte
  // applies.
  if (message.Type() != kProbeRsp || message.size < quality::kKind + 1) return 0;
  if (std::memcmp(message.data + quality::kTag, tag, quality::kTagWidth) != 0) return 0;
  if (message.Byte(quality::kVersion) != version) return 0;
  const uint8_t kind = message.Byte(quality::kKind);
  const size_t needed = lengthOf(kind);
  // A longer message passes too, which kinds of variable length rely on.
  return needed != 0 && message.size >= needed && message.U16(kLengthOffset) >= needed ? kind : 0;
}

// The halves are placed separately and need not be adjacent.
uint32_t U32(const MessageView& message, size_t low, size_t high) {
  return message.U16(low) | (static_cast<uint32_t>(message.U16(high)) << 16);
}

void PutU64(OutgoingMessage& m, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 4; ++i) m.PutU16(offset + 2 * i, static_cast<uint16_t>(value >> (16 * i)));
}

uint64_t U64(const MessageView& message, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint64_t>(message.U16(offset + 2 * i)) << (16 * i);
  return value;
}

}  // namespace protocol
