// Video packet transport: the peer's VideoData messages into the ReceiveRing, and out of it to the
// decoder stage.
//
// One producer, one consumer, no lock: StoreVideoData runs on the UDP receive thread, TakeNextFrame
// on the decoder filter's thread, which StoreVideoData wakes for each frame it stores. A slot is filled before the count of waiting frames is raised
// (release) and read only after the raised count is seen (acquire); the count is an atomic that both
// change. The frame last taken stays untouched until the next take, because it is decoded in place:
// a new frame that would overlap it, or a frame still waiting, is dropped.
//
//   peer --VideoData--> StoreVideoData --> [ring: 16 slots in 128 KiB, at most 4 waiting] --> TakeNextFrame --> decoder
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/units.h"
#include "protocol/wire_protocol.h"

namespace video {

inline constexpr size_t kReceiveRingBytes = 131072;
inline constexpr int kReceiveRingSlots = 16;
inline constexpr int kMaxPendingFrames = 4;
// While the chain of pictures stays broken the peer is asked again this often (milliseconds): an
// ask or the IDR picture it brings may itself be lost on the way.
inline constexpr core::Milliseconds kKeyframeAskIntervalMs{250};

// A frame in the ring: an EncodedFrame (4-byte length, NAL bytes) and the bytes actually stored,
// which may be fewer than the length announces.
struct StoredFrame {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct ReceiveRing {
  uint8_t* buffer = nullptr;  // kReceiveRingBytes: the network's encoded video buffer
  std::array<uint32_t, kReceiveRingSlots> slotOffset{};  // written by the producer before the count is raised
  std::array<uint32_t, kReceiveRingSlots> slotSize{};
  uint8_t writeIndex = 0;                                // producer only
  std::atomic<uint8_t> readIndex{0};                     // consumer writes, producer reads
  std::atomic<uint8_t> pendingCount{0};                  // both change
  uint32_t writeOffset = 0;                              // producer only
  uint16_t expectedSeq = 1;                              // producer only
  // The frame being decoded: [offset, end) packed as offset << 32 | end; 0 when none.
  std::atomic<uint64_t> inUse{0};
  // The chain of pictures to decode is broken (a gap, a dropped frame or a decoding error): the
  // peer is asked for an IDR picture, at most once an ask interval, until a frame with one is stored.
  std::atomic<bool> keyframeWanted{false};
  uint32_t lastKeyframeAsk = 0;  // producer only: the tick of the last ask
  bool asked = false;            // producer only
  // Raised after each stored frame, and by a consumer that stops: the decoding thread waits on it.
  std::atomic<uint32_t> arrivals{0};
};

// Wakes the thread waiting in WaitForArrivals. Any thread.
void WakeFrameConsumer(ReceiveRing& ring);
// Returns once ring.arrivals differs from seen (at once if it already does).
void WaitForArrivals(ReceiveRing& ring, uint32_t seen);

// The decoder met an error: the ring asks the peer for an IDR picture. The decoding thread.
void NoteDecodingError(ReceiveRing& ring);
// Whether an EncodedFrame's NAL units include an IDR slice.
bool CarriesIdr(const uint8_t* frame, size_t size);

// The sending side's answer to the peer's SeqMismatchReports: one IDR picture for each break the
// peer reports. A report whose received sequence number is not after the last IDR picture sent
// names a break that picture already mends (or repeats an earlier report), and asks for nothing.
// NoteSent runs on the camera's streaming thread, ReportCallsForKeyframe on the UDP receive thread.
class IdrRecord {
 public:
  void NoteSent(uint16_t sequence) { last_.store(sequence, std::memory_order_relaxed); }
  bool ReportCallsForKeyframe(uint16_t receivedSequence) const;

 private:
  static constexpr int32_t kNoneSent = -1;
  std::atomic<int32_t> last_{kNoneSent};  // a sequence number, or kNoneSent
};

// Sends the peer a SeqMismatchReport: the ring's way out.
using MismatchReporter = std::function<bool(uint16_t received, uint16_t expected)>;

// A VideoData message from the peer. Called on the UDP receive thread.
void StoreVideoData(ReceiveRing& ring, const protocol::MessageView& message, const MismatchReporter& report);

// The biggest coded picture a standard call stores: a quarter of the ring, so that the frames
// waiting and the one being decoded still fit beside it.
inline constexpr size_t kMaxStoredFrameBytes = kReceiveRingBytes / 4;

// A coded picture of a standard call (an EncodedFrame: the 4-byte length, then its NAL units),
// numbered in arrival order; a number skipped is a picture lost, which asks the peer for an IDR
// picture as a gap in VideoData does. Called on the one thread that produces for the ring.
void StoreEncodedFrame(ReceiveRing& ring, uint16_t sequence, std::span<const uint8_t> frame,
                       const MismatchReporter& report);

// The next waiting frame, or a frame with no data when none waits. Called on the decoding thread;
// the frame stays valid until the next call.
StoredFrame TakeNextFrame(ReceiveRing& ring);

}  // namespace video
