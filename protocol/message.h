// Every message's frame: the six-byte header (magic 0x11, type, little-endian total length,
// little-endian value) and the types of the base call protocol's messages, a received message's
// view and an outgoing message's buffer. Builders fill a buffer cleared to zero; readers take bytes
// beyond the end of a message as zero. Plain values without any shared state: any thread, any
// program.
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

#include "core/wide_text.h"

namespace protocol {

inline constexpr uint8_t kMessageMagic = 0x11;
inline constexpr size_t kHeaderLength = 6;
inline constexpr size_t kSmallMessageCapacity = 1024;
inline constexpr size_t kVideoMessageCapacity = 32768;
inline constexpr size_t kMaxVideoFrameBytes = kVideoMessageCapacity - kHeaderLength;  // 32762

enum MessageType : uint8_t {
  kCallSetupReq = 1,
  kCallAccept = 2,
  kCallReject = 3,
  kCallBusy = 4,
  kCalleeUnavailable = 5,
  kCallSetupReqAck = 6,
  kCallSetupDummyReq = 7,
  kCallSetupDummyRsp = 8,
  kCallRelease = 17,
  kSeqMismatchReport = 33,
  kProbeReq = 34,
  kProbeRsp = 35,
  kVideoData = 49,
  kChatText = 50,
  kVideoHiddenState = 51,
  kCallCancel = 52,
  kKeepAlive = 65,
  kOnlineListPage = 66,
  kLookupReq = 67,
  kPeerInfo = 68,
  kCallReport = 69,
};

// Header field offsets.
inline constexpr size_t kMagicOffset = 0;
inline constexpr size_t kTypeOffset = 1;
inline constexpr size_t kLengthOffset = 2;
inline constexpr size_t kValueOffset = 4;

// A received message: a view of its bytes. Reads past the end give zero.
struct MessageView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  uint8_t Byte(size_t offset) const { return offset < size ? data[offset] : 0; }
  uint16_t U16(size_t offset) const {
    return static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
  }
  uint8_t Type() const { return Byte(kTypeOffset); }
  uint16_t Value() const { return U16(kValueOffset); }
  // Up to the terminator, at most width - 1 characters.
  std::string Text(size_t offset, size_t width) const;
  // The UTF-16LE text from offset up to its terminator or the end of the message.
  std::u16string WideText(size_t offset) const;
};

void WriteHeader(uint8_t* message, uint8_t type, uint16_t totalLength, uint16_t value);

// An outgoing message of at most Capacity bytes, cleared to zero when made. Writes past the
// capacity are cut.
template <size_t Capacity>
struct BasicOutgoingMessage {
  std::array<uint8_t, Capacity> bytes{};
  uint16_t length = 0;

  BasicOutgoingMessage(uint8_t type, uint16_t totalLength, uint16_t value) : length(totalLength) {
    WriteHeader(bytes.data(), type, totalLength, value);
  }
  void PutU16(size_t offset, uint16_t v) {
    if (offset + 2 > bytes.size()) return;
    bytes[offset] = static_cast<uint8_t>(v & 0xff);
    bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  // The text and a terminator, at most width - 1 bytes cut between two characters; the field is
  // already zero.
  void PutText(size_t offset, size_t width, std::string_view text) {
    if (width == 0) return;
    text = core::Utf8Field(text, width - 1);
    PutBytes(offset, width - 1, text.data(), text.size());
  }
  // Exactly min(size, width) bytes, without a terminator.
  void PutBytes(size_t offset, size_t width, const void* source, size_t size) {
    if (offset >= bytes.size()) return;
    const size_t count = std::min({width, size, bytes.size() - offset});
    if (count > 0) std::memcpy(bytes.data() + offset, source, count);
  }
  MessageView View() const& { return MessageView{bytes.data(), std::min<size_t>(length, Capacity)}; }
  MessageView View() const&& = delete;  // a view must not outlive its message
};

using OutgoingMessage = BasicOutgoingMessage<kSmallMessageCapacity>;

}  // namespace protocol
