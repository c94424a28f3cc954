/*
 * Seals and opens one call's messages, with a key, an epoch and a lock for each direction. Seal
 * renews its key by elapsed time, then writes the prefix that both feeds the nonce and is
 * authenticated; Open reads that prefix, rules out seen counters, picks a key by epoch distance,
 * and changes its epoch and replay window only after the message has authenticated. Both
 * directions derive keys through NextEpochKey, so the two ends reach the same key for the same
 * epoch number. Where both locks are held at once, the send lock is taken first.
 */
#include "secure/sealed_channel.h"

#include <sodium.h>

#include <algorithm>

namespace secure {
namespace {

using namespace protocol;

// The key derivation takes exactly eight context bytes; the ninth holds the literal's closing
// zero. Both ends need the same text, or their keys part at the first renewal.
constexpr char kEpochContext[crypto_kdf_CONTEXTBYTES + 1] = "OrvNext1";

// A nonce must not repeat under one key. Bytes 0 to 7 hold the counter and 8 to 9 the epoch, low
// byte first, and the last two stay zero: counter 258 in epoch 1 starts 02 01 and has 01 00 at
// byte 8.
std::array<uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> Nonce(uint16_t epoch, uint64_t counter) {
  std::array<uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce{};
  for (size_t i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
  nonce[8] = static_cast<uint8_t>(epoch & 0xff);
  nonce[9] = static_cast<uint8_t>(epoch >> 8);
  return nonce;
}

void Wipe(CallKey& key) { sodium_memzero(key.data(), key.size()); }

// Opens with key; false when it does not open.
bool OpenWith(const CallKey& key, const uint8_t* sealed, size_t length, uint16_t epoch, uint64_t counter,
              uint8_t* out) {
  const auto nonce = Nonce(epoch, counter);
  unsigned long long opened = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, &opened, nullptr, sealed + private_call::kSealedPrefix,
                                                   length - private_call::kSealedPrefix, sealed,
                                                   private_call::kSealedPrefix, nonce.data(), key.data()) == 0;
}

}  // namespace

CallKey NextEpochKey(const CallKey& key, uint16_t nextEpoch) {
  CallKey next{};
  crypto_kdf_derive_from_key(next.data(), next.size(), nextEpoch, kEpochContext, key.data());
  return next;
}

SealedChannel::SealedChannel(uint16_t callValue, const CallKey& sendKey, const CallKey& receiveKey, uint32_t now)
    : callValue_(callValue) {
  StartSodium();
  core::MutexLock send(sendMutex_);
  core::MutexLock receive(receiveMutex_);
  sendKey_ = sendKey;
  epochStartTick_ = now;
  receiving_.key = receiveKey;
}

SealedChannel::~SealedChannel() {
  core::MutexLock send(sendMutex_);
  core::MutexLock receive(receiveMutex_);
  Wipe(sendKey_);
  Wipe(receiving_.key);
  Wipe(receiving_.previous);
}

size_t SealedChannel::Seal(const uint8_t* message, size_t size, uint8_t* out, size_t capacity, uint32_t now) {
  const size_t total = size + private_call::kSealOverhead;
  // Refused before the counter moves, so a message that does not fit uses up no counter.
  if (total > capacity || total > UINT16_MAX) return 0;
  core::MutexLock lock(sendMutex_);
  // At most one step a message: after a silence of several periods the next message still moves on
  // by one epoch, and the period starts again from now.
  if (core::SinceTick(epochStartTick_, now) >= kKeyRenewMs) {
    CallKey next = NextEpochKey(sendKey_, static_cast<uint16_t>(sendEpoch_ + 1));
    Wipe(sendKey_);
    sendKey_ = next;
    Wipe(next);
    ++sendEpoch_;
    epochStartTick_ = now;
  }
  // The first message carries 1. The count runs on across epochs, which lets the receiver keep one
  // replay window through a key change.
  const uint64_t counter = ++sendCounter_;
  WriteSealedPrefix(out, static_cast<uint16_t>(total), callValue_, sendEpoch_, counter);
  const auto nonce = Nonce(sendEpoch_, counter);
  unsigned long long sealedLength = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out + private_call::kSealedPrefix, &sealedLength, message, size, out,
                                            private_call::kSealedPrefix, nullptr, nonce.data(), sendKey_.data());
  ++sealed_;
  return total;
}

// Opened here means only "not seen yet". With highest 5000, counter 3977 is 1023 behind and still
// looked up, at bit 905 (word 14, bit 9), while 3976 is TooOld.
OpenOutcome SealedChannel::Check(const Receiving& r, uint64_t counter) const {
  if (!r.any || counter > r.highest) return OpenOutcome::Opened;
  if (r.highest - counter >= kReplayWindow) return OpenOutcome::TooOld;
  const uint64_t bit = counter % kReplayWindow;
  return (r.seen[bit / 64] >> (bit % 64)) & 1 ? OpenOutcome::Replayed : OpenOutcome::Opened;
}

OpenResult SealedChannel::Dropped(OpenOutcome outcome) {
  if (outcome == OpenOutcome::Forged || outcome == OpenOutcome::TooLarge) ++counts_.forged;
  if (outcome == OpenOutcome::Replayed) ++counts_.replayed;
  if (outcome == OpenOutcome::TooOld) ++counts_.tooOld;
  return {outcome, 0};
}

OpenResult SealedChannel::Open(const MessageView& sealed, uint8_t* out, size_t capacity, uint32_t now) {
  const size_t length = std::min<size_t>(sealed.size, sealed.U16(kLengthOffset));
  const SealedPrefix prefix = ParseSealedPrefix(sealed);
  core::MutexLock lock(receiveMutex_);
  Receiving& r = receiving_;
  if (r.hasPrevious && core::SinceTick(r.previousSinceTick, now) >= kPreviousKeyHoldMs) {
    Wipe(r.previous);
    r.hasPrevious = false;
  }
  // The length test also keeps the subtraction below from wrapping.
  if (length < private_call::kSealOverhead || prefix.callValue != callValue_) return Dropped(OpenOutcome::Forged);
  const size_t openedSize = length - private_call::kSealOverhead;
  if (openedSize > capacity) return Dropped(OpenOutcome::TooLarge);
  if (const OpenOutcome seen = Check(r, prefix.counter); seen != OpenOutcome::Opened) return Dropped(seen);

  // The 16-bit difference wraps on purpose: at epoch 7, a message of epoch 9 gives 2 and one of
  // epoch 6 gives 65535, the previous key's case. A distance no branch takes ends as Forged.
  const uint16_t ahead = static_cast<uint16_t>(prefix.epoch - r.epoch);
  bool opened = false;
  if (ahead == 0) {
    opened = OpenWith(r.key, sealed.data, length, prefix.epoch, prefix.counter, out);
  } else if (ahead == UINT16_MAX) {
    opened = r.hasPrevious && OpenWith(r.previous, sealed.data, length, prefix.epoch, prefix.counter, out);
  } else if (ahead <= kEpochsAhead) {
    // The sender has moved on: follow it only when the message opens with its epoch's key.
    CallKey before = r.key;
    CallKey candidate = NextEpochKey(before, static_cast<uint16_t>(r.epoch + 1));
    // Keeps before one epoch behind candidate. From epoch 4 to 6 the loop runs once and leaves key
    // 5 in before, the next previous key, and key 6 in candidate.
    for (uint16_t step = 1; step < ahead; ++step) {
      Wipe(before);
      before = candidate;
      candidate = NextEpochKey(before, static_cast<uint16_t>(r.epoch + step + 1));
    }
    opened = OpenWith(candidate, sealed.data, length, prefix.epoch, prefix.counter, out);
    if (opened) {
      Wipe(r.previous);
      r.previous = before;
      r.hasPrevious = true;
      r.previousSinceTick = now;
      Wipe(r.key);
      r.key = candidate;
      r.epoch = prefix.epoch;
    }
    Wipe(before);
    Wipe(candidate);
  }
  if (!opened) return Dropped(OpenOutcome::Forged);

  if (!r.any || prefix.counter > r.highest) {
    const uint64_t shift = r.any ? prefix.counter - r.highest : kReplayWindow;
    if (shift >= kReplayWindow) {
      r.seen.fill(0);
    } else {
      // The slots of the counters passed over may still hold marks from one window earlier: going
      // from 2000 to 2003 clears those of 2001 to 2003, last used by 977 to 979. Left set, they
      // would make late messages look replayed.
      for (uint64_t c = r.highest + 1; c <= prefix.counter; ++c) {
        const uint64_t bit = c % kReplayWindow;
        r.seen[bit / 64] &= ~(uint64_t{1} << (bit % 64));
      }
    }
    r.highest = prefix.counter;
    r.any = true;
  }
  const uint64_t bit = prefix.counter % kReplayWindow;
  r.seen[bit / 64] |= uint64_t{1} << (bit % 64);
  ++counts_.opened;
  return {OpenOutcome::Opened, openedSize};
}

// The locks are taken one after the other, so sealed may be slightly newer than the other counts.
ChannelCounts SealedChannel::Counts() const {
  ChannelCounts counts;
  {
    core::MutexLock lock(receiveMutex_);
    counts = counts_;
  }
  core::MutexLock lock(sendMutex_);
  counts.sealed = sealed_;
  return counts;
}

}  // namespace secure
