// The sealing of one private call's messages: each whole call message (its header and body) travels
// inside a Sealed message, ChaCha20-Poly1305 with the key of its direction, the nonce made of the
// key's epoch and the sender's counter, which travel in clear in the authenticated prefix. What does
// not open is dropped and counted, never handed on; a counter is marked seen only once its message
// opened, so a forged copy cannot shut out the real one. The receiver takes at most kReplayWindow
// counters behind the newest, each once.
//
// The keys move on (each the hash of the last, which is then wiped) every kKeyRenewMs, so a key taken
// from memory later opens nothing older; the receiver follows the sender's epoch when a message of
// the next one opens, and keeps the previous key for what is still on its way, kPreviousKeyHoldMs
// at most. No copy of a key outlives its use.
//
// Threads: any thread seals (the camera's streaming thread its VideoData, the GUI thread chat and
// control, the UDP receive thread reports); the UDP receive thread opens. Sending and receiving each
// have a lock of their own, held only for the arithmetic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/mutex.h"
#include "core/units.h"
#include "protocol/wire_protocol.h"
#include "secure/handshake.h"

namespace secure {

inline constexpr uint64_t kReplayWindow = 1024;
inline constexpr core::Milliseconds kKeyRenewMs{30 * 60 * 1000};
inline constexpr core::Milliseconds kPreviousKeyHoldMs{5000};
// How many epochs ahead of its own a receiver follows (a sender silent for a whole epoch).
inline constexpr uint16_t kEpochsAhead = 2;

enum class OpenOutcome : uint8_t {
  Opened,
  Forged,    // does not open with this call's keys: changed on the way, or not from the peer
  Replayed,  // opened before
  TooOld,    // behind the replay window
  TooLarge,  // opens to more than the receiver's buffer
};

struct OpenResult {
  OpenOutcome outcome = OpenOutcome::Forged;
  size_t size = 0;  // the opened message's length when Opened
};

struct ChannelCounts {
  uint64_t sealed = 0, opened = 0, forged = 0, replayed = 0, tooOld = 0;
};

class SealedChannel {
 public:
  SealedChannel(uint16_t callValue, const CallKey& sendKey, const CallKey& receiveKey, uint32_t now);
  ~SealedChannel();
  SealedChannel(const SealedChannel&) = delete;
  SealedChannel& operator=(const SealedChannel&) = delete;

  // Any thread: seals the whole message (size bytes) into out; the sealed length, or 0 when out is
  // smaller than size + kSealOverhead or the result would not fit a message's length field.
  size_t Seal(const uint8_t* message, size_t size, uint8_t* out, size_t capacity, uint32_t now);
  // UDP receive thread: opens a Sealed message (PrivateCallKind kSealed) into out; now is the
  // millisecond tick, as for Seal.
  OpenResult Open(const protocol::MessageView& sealed, uint8_t* out, size_t capacity, uint32_t now);
  // Any thread.
  ChannelCounts Counts() const;
  uint16_t CallValue() const { return callValue_; }

 private:
  struct Receiving {
    uint16_t epoch = 0;
    CallKey key{};
    bool hasPrevious = false;
    CallKey previous{};
    uint32_t previousSinceTick = 0;
    bool any = false;
    uint64_t highest = 0;
    std::array<uint64_t, kReplayWindow / 64> seen{};  // bit (counter % kReplayWindow)
  };
  OpenOutcome Check(const Receiving& r, uint64_t counter) const;
  // Counts a message that did not open.
  OpenResult Dropped(OpenOutcome outcome) REQUIRES(receiveMutex_);

  const uint16_t callValue_;
  mutable core::Mutex sendMutex_;
  uint16_t sendEpoch_ GUARDED_BY(sendMutex_) = 0;
  CallKey sendKey_ GUARDED_BY(sendMutex_){};
  uint64_t sendCounter_ GUARDED_BY(sendMutex_) = 0;
  uint32_t epochStartTick_ GUARDED_BY(sendMutex_) = 0;
  uint64_t sealed_ GUARDED_BY(sendMutex_) = 0;
  mutable core::Mutex receiveMutex_;
  Receiving receiving_ GUARDED_BY(receiveMutex_);
  ChannelCounts counts_ GUARDED_BY(receiveMutex_);
};

// The key of the epoch after this one.
CallKey NextEpochKey(const CallKey& key, uint16_t nextEpoch);

}  // namespace secure
