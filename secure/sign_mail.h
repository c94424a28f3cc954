// A sign mail as it is stored and carried: the recorded video sealed to the recipient's device key
// so that only the recipient's phone can open it (the mail server and anybody on the way see
// bytes that tell nothing but their length), and signed by the sender's device key so that the
// recipient knows who recorded it.
//
// Layout: kSealedMagic, the stream's key sealed to the recipient (crypto_box_seal of a fresh
// XChaCha20-Poly1305 secretstream key, to the X25519 form of the recipient's Ed25519 key), the
// stream's header, then the sealed chunks, one after another: the envelope (SignMailEnvelope:
// sender's number and key, recipient's key, when it was recorded, how long it is, how many video
// bytes follow, and the message's own identifier, drawn when it is sealed), the video in chunks of kSealChunk bytes (the last one shorter), and a final chunk
// holding the sender's signature over the hash of the envelope and the video. No length travels in
// clear (the envelope gives the video's, and so every chunk's), and the magic holds no zero byte,
// so nothing of the file but its size is other than random bytes. A message cut short, lengthened,
// reordered, or whose signature is not its envelope's sender's does not open.
//
// Plain functions without shared state; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace secure {

inline constexpr const char kSealedMagic[8] = {'O', 'R', 'V', 'S', 'M', 'A', 'I', 'L'};
inline constexpr size_t kSealChunk = 64 * 1024;
// What sealing adds to the video, beside kSealOverheadPerChunk for each chunk of it.
inline constexpr size_t kSealFixedOverhead = 8 + 80 + 24 + (17 + 116) + (17 + 64);  // 116: the envelope
inline constexpr size_t kSignMailIdWidth = 16;
using SignMailId = std::array<uint8_t, kSignMailIdWidth>;
inline constexpr size_t kSealOverheadPerChunk = 17;
inline constexpr const char* kSignMailDomain = "orvane-signmail-1";

struct SignMailEnvelope {
  std::string senderNumber;  // digits, at most 15
  protocol::KeyBytes senderKey{};
  protocol::KeyBytes recipientKey{};
  int64_t recordedUnixMs = 0;
  uint32_t durationMs = 0;
  // Random, inside the seal: the recipient knows a message delivered again under another name.
  SignMailId messageId{};
};

// The envelope's bytes as the first sealed chunk holds them: the sender's number (kSignMailNumberWidth,
// zero-padded), its key, the recipient's key, the time recorded, the length, the video's size and
// the message's identifier, numbers little-endian.
inline constexpr size_t kSignMailEnvelopeWidth = 116, kSignMailNumberWidth = 16;
std::array<uint8_t, kSignMailEnvelopeWidth> EncodeSignMailEnvelope(const SignMailEnvelope& envelope, uint64_t videoSize);

// The video sealed to the envelope's recipient and signed by the sender, whose key the envelope's
// senderKey is taken from, under a fresh messageId; empty when the recipient's key is not a usable
// key.
std::vector<uint8_t> SealSignMail(const DeviceKey& sender, SignMailEnvelope envelope, const uint8_t* video,
                                  size_t videoSize);

struct OpenedSignMail {
  bool opened = false;
  std::string problem;  // why it did not open
  SignMailEnvelope envelope;
  std::vector<uint8_t> video;
};
// The message opened with the recipient's key: its envelope and video, only when it is whole, was
// sealed to this key and carries its sender's signature. The caller still checks that the
// envelope's sender key is the one the directory binds to the sender's number.
OpenedSignMail OpenSignMail(const DeviceKey& recipient, const uint8_t* sealed, size_t size);

}  // namespace secure
