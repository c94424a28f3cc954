// The small jitter buffer of an RTP stream: packets that the path delivered out of order are put
// back in sequence order before the payload's reader sees them. A packet that is missing is waited
// for a short time after a later one came (kReorderWait), then given up, so that the reader sees the
// gap and the picture it broke is asked for again; a repeated or late packet is dropped.
//
//   RTP receive thread --Put--> [at most kReorderSlots packets, by sequence number] --Next--> reader
//
// A stream that jumps far from where it was (a sender that started again) starts the buffer again. Plain
// values: one receive thread owns each buffer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rtp {

inline constexpr std::chrono::milliseconds kReorderWait{40};
inline constexpr size_t kReorderSlots = 64;

struct RtpPacket {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  uint8_t payloadType = 0;
  std::vector<uint8_t> payload;
};

class ReorderBuffer {
 public:
  // A packet as it came, at now (the receive thread's clock).
  void Put(RtpPacket packet, std::chrono::milliseconds now);
  // The next packet in sequence order, if it is here, or once the ones missing before a later
  // packet have been waited for long enough.
  std::optional<RtpPacket> Next(std::chrono::milliseconds now);
  // Packets given up as lost, and dropped as repeated or late, so far.
  uint64_t GivenUp() const { return givenUp_; }
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Slot {
    std::optional<RtpPacket> packet;
    std::chrono::milliseconds arrived{0};
  };
  Slot& SlotOf(uint16_t sequence) { return slots_[sequence % kReorderSlots]; }

  std::array<Slot, kReorderSlots> slots_{};
  std::optional<uint16_t> next_;  // the sequence number the reader gets next
  size_t held_ = 0;
  uint64_t givenUp_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace rtp
