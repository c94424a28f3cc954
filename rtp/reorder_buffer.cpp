#include "rtp/reorder_buffer.h"

namespace rtp {

void ReorderBuffer::Put(RtpPacket packet, std::chrono::milliseconds now) {
  if (!next_) next_ = packet.sequence;
  const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(packet.sequence - *next_));
  constexpr auto kWindow = static_cast<int16_t>(kReorderSlots);
  if (ahead < 0 && ahead > -kWindow) {
    ++dropped_;
    return;
  }
  if (ahead >= kWindow || ahead <= -kWindow) {
    // Far from what the buffer holds: the stream began again, and what it held is of before.
    for (Slot& slot : slots_) slot.packet.reset();
    dropped_ += held_;
    held_ = 0;
    next_ = packet.sequence;
  }
  Slot& slot = SlotOf(packet.sequence);
  if (slot.packet) {
    ++dropped_;
    return;
  }
  slot.arrived = now;
  slot.packet = std::move(packet);
  ++held_;
}

std::optional<RtpPacket> ReorderBuffer::Next(std::chrono::milliseconds now) {
  if (!next_ || held_ == 0) return std::nullopt;
  for (uint16_t step = 0; step < kReorderSlots; ++step) {
    const auto sequence = static_cast<uint16_t>(*next_ + step);
    Slot& slot = SlotOf(sequence);
    if (!slot.packet) continue;
    // The first packet held after the missing ones: they are given up once it has waited enough.
    if (step > 0 && now - slot.arrived < kReorderWait) return std::nullopt;
    givenUp_ += step;
    std::optional<RtpPacket> packet = std::move(slot.packet);
    slot.packet.reset();
    --held_;
    next_ = static_cast<uint16_t>(sequence + 1);
    return packet;
  }
  return std::nullopt;
}

}  // namespace rtp
