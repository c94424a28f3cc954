/*
 * Reads text out of received messages and writes the six-byte header in front of outgoing ones.
 */
#include "protocol/message.h"

#include <algorithm>
#include <cstring>

namespace protocol {

std::string MessageView::Text(size_t offset, size_t width) const {
  std::string text;
  // The last byte of the field is never read as text, so a width of 0 or 1 gives an empty string.
  for (size_t i = 0; i + 1 < width; ++i) {
    const uint8_t c = Byte(offset + i);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::u16string MessageView::WideText(size_t offset) const {
  std::u16string text;
  // An odd byte at the end is dropped.
  for (size_t i = offset; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(U16(i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Checks no bounds: message must have room for kHeaderLength bytes.
void WriteHeader(uint8_t* message, uint8_t type, uint16_t totalLength, uint16_t value) {
  message[kMagicOffset] = kMessageMagic;
  message[kTypeOffset] = type;
  message[kLengthOffset] = static_cast<uint8_t>(totalLength & 0xff);
  message[kLengthOffset + 1] = static_cast<uint8_t>(totalLength >> 8);
  message[kValueOffset] = static_cast<uint8_t>(value & 0xff);
  message[kValueOffset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace protocol
