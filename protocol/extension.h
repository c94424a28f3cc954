// The frame that Orvane's own messages share, whatever their protocol: a ProbeRsp header, a tag
// of four letters, a version and a kind (the offsets are the quality link's), and the readers and
// writers of wider fields they use. For the protocols' own sources; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/message.h"
#include "protocol/quality.h"

namespace protocol {

// A message of this protocol's tag, version and kind, of length bytes.
OutgoingMessage ExtensionMessage(const char* tag, uint8_t version, uint8_t kind, uint16_t length);
// The kind of an extension message with this tag and version, when the message holds the whole
// length of its kind (lengthOf gives 0 for an unknown kind); else 0.
uint8_t ExtensionKind(const MessageView& message, const char* tag, uint8_t version, size_t (*lengthOf)(uint8_t kind));

template <size_t N>
std::array<uint8_t, N> BytesAt(const MessageView& message, size_t offset) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = message.Byte(offset + i);
  return bytes;
}
// A 32-bit field whose halves lie at low and high.
uint32_t U32(const MessageView& message, size_t low, size_t high);
void PutU64(OutgoingMessage& m, size_t offset, uint64_t value);
uint64_t U64(const MessageView& message, size_t offset);

}  // namespace protocol
