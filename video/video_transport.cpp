/*
 * Queues received pictures in a fixed ring for the decoder and tracks whether the chain of
 * pictures is still decodable. Both store functions pass through Admit, which checks numbering and
 * room, then validate their input and hand it to Keep, which copies the frame, publishes its slot
 * and wakes the consumer. TakeNextFrame hands slots out in the same order. Any failure sets
 * keyframeWanted, and only the storing thread turns that flag into reports, until a frame with an
 * IDR slice is stored.
 */
#include "video/video_transport.h"

#include <cstdio>
#include <cstring>

#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "platform/tick.h"

namespace video {
namespace {

uint64_t PackRegion(uint32_t offset, uint32_t end) { return (static_cast<uint64_t>(offset) << 32) | end; }

// Regions are half-open, so ones that merely touch do not overlap: [0, 16) and [16, 40) are
// disjoint. The first test makes an empty region, such as the 0 stored when nothing is being
// decoded, overlap nothing.
bool Overlaps(uint32_t offset, uint32_t end, uint64_t region) {
  const auto otherOffset = static_cast<uint32_t>(region >> 32);
  const auto otherEnd = static_cast<uint32_t>(region & 0xffffffffu);
  return otherOffset < otherEnd && offset < otherEnd && otherOffset < end;
}

// Asks for an IDR picture when the chain is broken, at most once an ask interval.
void AskForKeyframe(ReceiveRing& ring, uint16_t received, uint16_t expected, const MismatchReporter& report) {
  const uint32_t now = platform::TickCount();
  // The asked flag is needed because a tick of 0 in lastKeyframeAsk cannot tell "never asked" from
  // a real time.
  if (ring.asked && core::SinceTick(ring.lastKeyframeAsk, now) < kKeyframeAskIntervalMs) return;
  report(received, expected);
  ring.asked = true;
  ring.lastKeyframeAsk = now;
}

void BreakChain(ReceiveRing& ring) { ring.keyframeWanted.store(true, std::memory_order_relaxed); }

}  // namespace

// With 65535 last sent, a report for 1 differs by 2 and calls for a picture; with 10 last sent, a
// report for 8 differs by -2 and does not. An equal number does not either.
bool IdrRecord::ReportCallsForKeyframe(uint16_t receivedSequence) const {
  const int32_t last = last_.load(std::memory_order_relaxed);
  // Sequence numbers wrap: "after" means less than half the number space ahead.
  return last == kNoneSent || static_cast<int16_t>(static_cast<uint16_t>(receivedSequence - last)) > 0;
}

bool CarriesIdr(const uint8_t* frame, size_t size) {
  // The scan starts past the 4-byte length. A four-byte start code matches too, through its last
  // three bytes; a following 0x65 gives type 5, an IDR slice.
  for (size_t i = 4; i + 3 < size; ++i) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1f) == 5) return true;
  }
  return false;
}

// Only the flag is set here, since the ask fields belong to the producer; the report goes out when
// the next frame reaches Admit.
void NoteDecodingError(ReceiveRing& ring) { BreakChain(ring); }

void WakeFrameConsumer(ReceiveRing& ring) {
  ring.arrivals.fetch_add(1, std::memory_order_release);
  ring.arrivals.notify_all();
}

// The caller must read arrivals before it looks for a frame and pass that value as seen; read
// afterwards, a frame stored in between would go unnoticed and the thread could sleep on.
void WaitForArrivals(ReceiveRing& ring, uint32_t seen) { ring.arrivals.wait(seen, std::memory_order_acquire); }

namespace {

// The frame's number against the one expected, and room among the frames waiting; false when the
// frame cannot be stored (the peer is asked for an IDR picture).
bool Admit(ReceiveRing& ring, uint16_t sequence, const MismatchReporter& report, uint16_t& expected) {
  expected = ring.expectedSeq;
  if (sequence != expected) {
    report(sequence, expected);
    ring.asked = true;
    ring.lastKeyframeAsk = platform::TickCount();
    // Counting resumes from the frame that came: if 7 was expected and 9 arrives, 10 is expected
    // next, so one gap is reported once.
    ring.expectedSeq = sequence;
    BreakChain(ring);
  }
  ++ring.expectedSeq;
  // While the chain stays broken the peer is asked again each ask interval.
  if (ring.keyframeWanted.load(std::memory_order_relaxed)) AskForKeyframe(ring, sequence, expected, report);

  const uint8_t pending = ring.pendingCount.load(std::memory_order_acquire);
  if (pending >= kMaxPendingFrames) {
    core::DiagnosticLog("[Rx] VideoData %u dropped: %u frames wait for the decoder\n", sequence, pending);
    BreakChain(ring);
    AskForKeyframe(ring, sequence, expected, report);
    return false;
  }
  return true;
}

// Copies an EncodedFrame of size bytes into the ring, where it overwrites nothing still needed.
void Keep(ReceiveRing& ring, uint16_t sequence, uint16_t expected, const uint8_t* frame, uint32_t size,
          const MismatchReporter& report) {
  // Read before inUse: a frame taken in between is then checked twice rather than missed.
  const uint8_t pending = ring.pendingCount.load(std::memory_order_acquire);
  uint32_t offset = ring.writeOffset;
  // A frame is kept in one piece, so one that does not fit before the buffer's end starts again at
  // 0.
  if (offset + size > kReceiveRingBytes) offset = 0;
  const uint32_t end = offset + size;
  // Frames still waiting and the frame being decoded are never overwritten.
  bool clear = !Overlaps(offset, end, ring.inUse.load(std::memory_order_acquire));
  for (int k = 1; clear && k <= pending; ++k) {
    // Walks back from the newest slot; adding the slot count keeps the index from going negative,
    // so writeIndex 1 with k = 2 gives slot 15.
    const size_t slot = static_cast<size_t>((ring.writeIndex + kReceiveRingSlots - k) % kReceiveRingSlots);
    clear = !Overlaps(offset, end, PackRegion(ring.slotOffset[slot], ring.slotOffset[slot] + ring.slotSize[slot]));
  }
  if (!clear) {
    core::DiagnosticLog("[Rx] VideoData %u dropped: its %u bytes would overwrite a frame not yet decoded\n", sequence,
                       size);
    BreakChain(ring);
    AskForKeyframe(ring, sequence, expected, report);
    return;
  }

  std::memcpy(ring.buffer + offset, frame, size);
  if (CarriesIdr(ring.buffer + offset, size)) {
    ring.keyframeWanted.store(false, std::memory_order_relaxed);
    ring.asked = false;
  }
  ring.slotOffset[ring.writeIndex] = offset;
  ring.slotSize[ring.writeIndex] = size;
  ring.writeIndex = static_cast<uint8_t>((ring.writeIndex + 1) % kReceiveRingSlots);
  // The next offset stays a multiple of 4 and lies 1 to 4 bytes past this frame: 14 bytes stored
  // at 0 give 8 + 8 = 16.
  ring.writeOffset = offset + ((size - 4) & ~3u) + 8;
  // Raised only after the slot and bytes are written, as this publishes them to the consumer.
  ring.pendingCount.fetch_add(1, std::memory_order_acq_rel);
  WakeFrameConsumer(ring);
}

}  // namespace

void StoreVideoData(ReceiveRing& ring, const protocol::MessageView& message, const MismatchReporter& report) {
  const uint16_t total = message.U16(protocol::kLengthOffset);
  const uint16_t sequence = message.Value();
  uint16_t expected = 0;
  if (!Admit(ring, sequence, report, expected)) return;
  if (total < protocol::kHeaderLength + 4 || total > message.size || ring.buffer == nullptr) {
    core::DiagnosticLog("[Rx] VideoData %u dropped: length field %u, %zu bytes received\n", sequence, total,
                       message.size);
    BreakChain(ring);
    AskForKeyframe(ring, sequence, expected, report);
    return;
  }
  const uint32_t payload = total - 10u;
  if (payload == 0) {
    core::PostNotice(core::NoticeKind::VideoDataLengthZero);
    return;
  }
  const uint32_t announced = (static_cast<uint32_t>(message.Byte(6)) << 24) | (message.Byte(7) << 16) |
                             (message.Byte(8) << 8) | message.Byte(9);
  // A mismatch is only notified: the frame is still stored, sized by the bytes that came, with the
  // announced length left in its first four.
  if (payload != announced) {
    char lengths[32];
    std::snprintf(lengths, sizeof lengths, "(%d,%d)", static_cast<int>(payload), static_cast<int>(announced));
    core::PostNotice(core::NoticeKind::VideoDataLengthMismatch, lengths);
  }
  Keep(ring, sequence, expected, message.data + protocol::kHeaderLength, payload + 4, report);
}

void StoreEncodedFrame(ReceiveRing& ring, uint16_t sequence, std::span<const uint8_t> frame,
                       const MismatchReporter& report) {
  uint16_t expected = 0;
  if (!Admit(ring, sequence, report, expected)) return;
  if (frame.size() <= 4 || frame.size() > kMaxStoredFrameBytes || ring.buffer == nullptr) {
    core::DiagnosticLog("[Rx] coded picture %u dropped: %zu bytes\n", sequence, frame.size());
    BreakChain(ring);
    AskForKeyframe(ring, sequence, expected, report);
    return;
  }
  Keep(ring, sequence, expected, frame.data(), static_cast<uint32_t>(frame.size()), report);
}

StoredFrame TakeNextFrame(ReceiveRing& ring) {
  if (ring.pendingCount.load(std::memory_order_acquire) == 0) {
    ring.inUse.store(0, std::memory_order_release);
    return {};
  }
  const uint8_t index = ring.readIndex.load(std::memory_order_relaxed);
  const uint32_t offset = ring.slotOffset[index];
  const uint32_t size = ring.slotSize[index];
  // Marked in use before the count drops, so the producer always sees the frame as waiting, in use
  // or both, and never as free space.
  ring.inUse.store(PackRegion(offset, offset + size), std::memory_order_release);
  ring.readIndex.store(static_cast<uint8_t>((index + 1) % kReceiveRingSlots), std::memory_order_relaxed);
  ring.pendingCount.fetch_sub(1, std::memory_order_acq_rel);
  return StoredFrame{ring.buffer + offset, size};
}

}  // namespace video
