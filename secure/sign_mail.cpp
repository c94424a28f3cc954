/*
 * Turns a recorded video into one sealed run of bytes and back. SealSignMail seals a fresh stream
 * key to the recipient, then pushes the envelope, the video and the signature through one stream
 * while hashing the plain bytes. OpenSignMail walks the same layout in the same order, hashes what
 * it opens, and sets opened only once the signature holds. EncodeSignMailEnvelope and
 * DecodeEnvelope must agree on every offset, and a change to the order of chunks or of hashing has
 * to be made on both sides.
 */
#include "secure/sign_mail.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace secure {
namespace {

constexpr size_t kSealedKeyWidth = crypto_box_SEALBYTES + crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr size_t kStreamHeaderWidth = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr size_t kChunkTagWidth = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr size_t kEnvelopeWidth = kSignMailEnvelopeWidth;
constexpr size_t kNumberWidth = kSignMailNumberWidth;
constexpr size_t kSignatureWidth = 64;

// Ties the sum written out in the header to libsodium's own widths: 8 + 80 + 24 + 133 + 81 = 326
// bytes. OpenSignMail compares whole sizes with it, so a mismatch would turn every message away.
static_assert(kSealFixedOverhead == sizeof kSealedMagic + kSealedKeyWidth + kStreamHeaderWidth +
                                        (kChunkTagWidth + kEnvelopeWidth) + (kChunkTagWidth + kSignatureWidth));
static_assert(kSealOverheadPerChunk == kChunkTagWidth);

// Written byte by byte, so the layout does not depend on the processor's byte order. Bytes of
// value beyond width are dropped.
void PutLe(uint8_t* at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}

// Needs kEnvelopeWidth readable bytes. A number that fills all 16 places has no closing zero,
// which is why strnlen bounds it. The last field, the identifier, runs from 100 to 116, the
// envelope's end.
SignMailEnvelope DecodeEnvelope(const uint8_t* bytes, uint64_t* videoSize) {
  SignMailEnvelope envelope;
  const auto* number = reinterpret_cast<const char*>(bytes);
  envelope.senderNumber.assign(number, strnlen(number, kNumberWidth));
  std::memcpy(envelope.senderKey.data(), bytes + 16, 32);
  std::memcpy(envelope.recipientKey.data(), bytes + 48, 32);
  envelope.recordedUnixMs = static_cast<int64_t>(GetLe(bytes + 80, 8));
  envelope.durationMs = static_cast<uint32_t>(GetLe(bytes + 88, 4));
  *videoSize = GetLe(bytes + 92, 8);
  std::memcpy(envelope.messageId.data(), bytes + 100, kSignMailIdWidth);
  return envelope;
}

// Appends one sealed chunk.
void PushChunk(crypto_secretstream_xchacha20poly1305_state& state, const uint8_t* plain, size_t size, uint8_t tag,
               std::vector<uint8_t>& out) {
  // The write position is kept as an offset because resize may move the buffer; for the same
  // reason plain must not point into out.
  const size_t at = out.size();
  out.resize(at + size + kChunkTagWidth);
  crypto_secretstream_xchacha20poly1305_push(&state, out.data() + at, nullptr, plain, size, nullptr, 0, tag);
}

// Reads the sealed stream one chunk at a time, every read bounded by what is left.
class ChunkReader {
 public:
  // The starting position must not be beyond size, or the subtraction in Next would wrap.
  // OpenSignMail starts at 112, after it has made sure of at least 326 bytes.
  ChunkReader(const uint8_t* data, size_t size, size_t at) : data_(data), size_(size), at_(at) {}
  // The next chunk, of plainSize bytes, opened into plain; false when it is cut or changed.
  bool Next(crypto_secretstream_xchacha20poly1305_state& state, size_t plainSize, std::vector<uint8_t>& plain,
            uint8_t* tag) {
    const size_t sealedSize = plainSize + kChunkTagWidth;
    if (size_ - at_ < sealedSize) return false;
    plain.resize(plainSize);
    const bool opened = crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), nullptr, tag, data_ + at_,
                                                                   sealedSize, nullptr, 0) == 0;
    // Moves on even when the chunk did not open, so a caller has to stop at the first false.
    at_ += sealedSize;
    return opened;
  }
  bool AtEnd() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_;
};

// The stream's state holds its key: wiped whatever way the function leaves.
struct StreamState {
  crypto_secretstream_xchacha20poly1305_state state;
  StreamState() = default;
  // No copies, so there is a single state to wipe.
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
  ~StreamState() { sodium_memzero(&state, sizeof state); }
};

}  // namespace

// The array starts as zeros, which pads a short number; one longer than 16 characters is cut. A
// time before 1970 survives the cast to unsigned and back.
std::array<uint8_t, kSignMailEnvelopeWidth> EncodeSignMailEnvelope(const SignMailEnvelope& envelope, uint64_t videoSize) {
  std::array<uint8_t, kEnvelopeWidth> bytes{};
  std::memcpy(bytes.data(), envelope.senderNumber.data(), std::min(envelope.senderNumber.size(), kNumberWidth));
  std::memcpy(bytes.data() + 16, envelope.senderKey.data(), 32);
  std::memcpy(bytes.data() + 48, envelope.recipientKey.data(), 32);
  PutLe(bytes.data() + 80, static_cast<uint64_t>(envelope.recordedUnixMs), 8);
  PutLe(bytes.data() + 88, envelope.durationMs, 4);
  PutLe(bytes.data() + 92, videoSize, 8);
  std::memcpy(bytes.data() + 100, envelope.messageId.data(), kSignMailIdWidth);
  return bytes;
}

// The envelope is taken by value, so the key and identifier filled in here do not reach the
// caller's own. An empty video is allowed: it gives no video chunks and a result of 326 bytes.
std::vector<uint8_t> SealSignMail(const DeviceKey& sender, SignMailEnvelope envelope, const uint8_t* video,
                                  size_t videoSize) {
  if (!StartSodium()) return {};
  envelope.senderKey = sender.PublicKey();
  randombytes_buf(envelope.messageId.data(), envelope.messageId.size());
  std::array<uint8_t, crypto_box_PUBLICKEYBYTES> boxKey{};
  // Sealing needs an X25519 key while a device key is an Ed25519 one. A key that cannot be
  // converted ends the work before any stream key is drawn.
  if (crypto_sign_ed25519_pk_to_curve25519(boxKey.data(), envelope.recipientKey.data()) != 0) return {};

  std::array<uint8_t, crypto_secretstream_xchacha20poly1305_KEYBYTES> streamKey{};
  crypto_secretstream_xchacha20poly1305_keygen(streamKey.data());
  // Rounds up: 70000 bytes make 2 chunks, so the reserved size is 326 + 70000 + 34 = 70360,
  // exactly what the pushes below fill.
  const size_t chunks = (videoSize + kSealChunk - 1) / kSealChunk;
  std::vector<uint8_t> out(sizeof kSealedMagic + kSealedKeyWidth + kStreamHeaderWidth);
  out.reserve(kSealFixedOverhead + videoSize + chunks * kSealOverheadPerChunk);
  std::memcpy(out.data(), kSealedMagic, sizeof kSealedMagic);
  crypto_box_seal(out.data() + sizeof kSealedMagic, streamKey.data(), streamKey.size(), boxKey.data());
  StreamState stream;
  crypto_secretstream_xchacha20poly1305_state& state = stream.state;
  crypto_secretstream_xchacha20poly1305_init_push(&state, out.data() + sizeof kSealedMagic + kSealedKeyWidth,
                                                  streamKey.data());
  // The stream's state carries its own key material from here on, so this copy has done its work.
  sodium_memzero(streamKey.data(), streamKey.size());

  const auto envelopeBytes = EncodeSignMailEnvelope(envelope, videoSize);
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES);
  // The envelope is hashed with the video, so the signature also binds the recipient, the time and
  // the identifier: the video cannot be put under another envelope and keep its signature.
  crypto_generichash_update(&hash, envelopeBytes.data(), envelopeBytes.size());
  PushChunk(state, envelopeBytes.data(), envelopeBytes.size(), 0, out);
  for (size_t at = 0; at < videoSize; at += kSealChunk) {
    const size_t size = std::min(kSealChunk, videoSize - at);
    crypto_generichash_update(&hash, video + at, size);
    PushChunk(state, video + at, size, 0, out);
  }
  std::array<uint8_t, crypto_generichash_BYTES> digest{};
  crypto_generichash_final(&hash, digest.data(), digest.size());
  const protocol::SignatureBytes signature = sender.Sign(kSignMailDomain, digest.data(), digest.size());
  PushChunk(state, signature.data(), signature.size(), crypto_secretstream_xchacha20poly1305_TAG_FINAL, out);
  return out;
}

OpenedSignMail OpenSignMail(const DeviceKey& recipient, const uint8_t* sealed, size_t size) {
  OpenedSignMail result;
  const size_t headerEnd = sizeof kSealedMagic + kSealedKeyWidth + kStreamHeaderWidth;
  // The size is tested before the magic is compared, and it covers the sealed key and stream
  // header read below without further checks.
  if (!StartSodium() || size < kSealFixedOverhead || std::memcmp(sealed, kSealedMagic, sizeof kSealedMagic) != 0) {
    result.problem = "not a sealed sign mail";
    return result;
  }
  std::array<uint8_t, crypto_secretstream_xchacha20poly1305_KEYBYTES> streamKey{};
  if (!recipient.OpenSealed(sealed + sizeof kSealedMagic, kSealedKeyWidth, streamKey.data())) {
    result.problem = "sealed to another key";
    return result;
  }
  StreamState stream;
  crypto_secretstream_xchacha20poly1305_state& state = stream.state;
  const bool started = crypto_secretstream_xchacha20poly1305_init_pull(
                           &state, sealed + sizeof kSealedMagic + kSealedKeyWidth, streamKey.data()) == 0;
  sodium_memzero(streamKey.data(), streamKey.size());
  ChunkReader reader(sealed, size, headerEnd);
  std::vector<uint8_t> plain;
  uint8_t tag = 0;
  if (!started || !reader.Next(state, kEnvelopeWidth, plain, &tag) || tag != 0) {
    result.problem = "its envelope is damaged";
    return result;
  }
  uint64_t videoSize = 0;
  result.envelope = DecodeEnvelope(plain.data(), &videoSize);
  // The whole message's size follows from the video's, so a lying envelope asks for no more memory
  // than the message holds.
  const uint64_t chunks = (videoSize + kSealChunk - 1) / kSealChunk;
  // Comparing videoSize with size first matters: a stated size near the top of 64 bits would wrap
  // the sum after it. The recipient test refuses a signed message that somebody who could open it
  // has sealed again to another person's key.
  if (videoSize > size || kSealFixedOverhead + videoSize + chunks * kSealOverheadPerChunk != size ||
      result.envelope.recipientKey != recipient.PublicKey()) {
    result.problem = "its envelope is not for this key";
    return result;
  }
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES);
  crypto_generichash_update(&hash, plain.data(), plain.size());
  result.video.reserve(videoSize);
  while (result.video.size() < videoSize) {
    // The stated size alone sets each chunk's length: a 70000 byte video is read as 65536 and then
    // 4464 bytes.
    const size_t want = std::min<uint64_t>(kSealChunk, videoSize - result.video.size());
    if (!reader.Next(state, want, plain, &tag) || tag != 0) {
      result.problem = "its video is cut or changed";
      // Bytes already opened are dropped, as the signature over them was never checked. The
      // envelope stays filled in on this and the later failures, so callers must test opened
      // before using it.
      result.video.clear();
      return result;
    }
    crypto_generichash_update(&hash, plain.data(), plain.size());
    result.video.insert(result.video.end(), plain.begin(), plain.end());
  }
  protocol::SignatureBytes signature{};
  // The final tag shows that the sender ended the stream here, and AtEnd that nothing was added
  // behind it.
  if (!reader.Next(state, signature.size(), plain, &tag) || tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL ||
      !reader.AtEnd()) {
    result.problem = "its end is cut or changed";
    result.video.clear();
    return result;
  }
  std::copy(plain.begin(), plain.end(), signature.begin());
  std::array<uint8_t, crypto_generichash_BYTES> digest{};
  crypto_generichash_final(&hash, digest.data(), digest.size());
  // Must use the same domain and the same hash order as SealSignMail. The key comes from the
  // envelope itself, so this proves who holds that key, not whose number it is.
  if (!Verify(result.envelope.senderKey, signature, kSignMailDomain, digest.data(), digest.size())) {
    result.problem = "its signature is not its sender's";
    result.video.clear();
    return result;
  }
  result.opened = true;
  return result;
}

}  // namespace secure
