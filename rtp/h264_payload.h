// H.264 video over RTP: a coded picture into RTP payloads and RTP payloads back into a coded
// picture, as standard video phones carry it (RFC 6184).
//
//   encoder --access unit (Annex B)--> Packetize --payloads, marker on the last--> RTP
//   RTP --payload, sequence, timestamp, marker--> H264Depacketizer --access unit (Annex B)--> decoder
//
// Sent: each NAL unit that fits in one packet as a single NAL unit packet, and a bigger one as
// FU-A fragments (packetization mode 1); in mode 0 only single NAL unit packets may go, so a NAL
// unit bigger than a packet cannot be sent at all. Taken: single NAL unit packets, FU-A and STAP-A
// (which some phones send even in mode 1 for their parameter sets). An access unit ends with the
// packet that carries the marker bit, or when a packet of a later timestamp comes.
//
// A packet is the peer's word: every length in it is checked against the bytes that came, an
// access unit is bounded (kMaxAccessUnitBytes), and a lost packet, a fragment without its start or
// a packet this module does not take makes the access unit broken rather than passing on a picture
// with holes (the caller asks the peer for a new IDR picture).
//
// Plain values and no thread of its own: the camera's streaming thread packetizes, the RTP receive
// thread depacketizes, each with its own objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace rtp {

// How the SDP's packetization-mode names the two ways of sending.
enum class PacketizationMode : uint8_t {
  SingleNalUnit = 0,
  NonInterleaved = 1,
};

// NAL unit types that matter here.
inline constexpr uint8_t kNalIdrSlice = 5;
inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;
inline constexpr uint8_t kNalStapA = 24;
inline constexpr uint8_t kNalFuA = 28;

// The biggest RTP payload sent: an Ethernet MTU less the IP, UDP, RTP and SRTP headers, with room
// for an RTP header extension.
inline constexpr size_t kMaxPayloadBytes = 1200;
// The biggest access unit taken (a CIF IDR picture at a high rate is well under it).
inline constexpr size_t kMaxAccessUnitBytes = 512 * 1024;

// The NAL units of an Annex B stream (each after a three- or four-byte start code), without their
// start codes, as views into the stream; bytes before the first start code are no NAL unit.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> stream);

// One payload for the RTP layer; marker is set on the last payload of the access unit.
using PayloadSink = std::function<void(std::span<const uint8_t> payload, bool marker)>;

// Packetizes one access unit into payloads of at most maxPayload bytes (at most kMaxPayloadBytes,
// at least 3), in order. False, with nothing sent, when the access unit has no NAL unit or mode 0
// meets a NAL unit that does not fit in one payload.
bool Packetize(std::span<const uint8_t> accessUnit, size_t maxPayload, PacketizationMode mode, const PayloadSink& sink);

// An access unit put back together.
struct AccessUnit {
  std::vector<uint8_t> annexB;  // NAL units, each after a four-byte start code
  uint32_t timestamp = 0;
  bool idr = false;  // holds an IDR slice: a decoder may start from it
};

// What a packet finished.
struct Depacketized {
  // The access unit that ended, complete.
  std::optional<AccessUnit> complete;
  // An access unit ended broken (a packet lost, malformed or not taken): the decoder's chain of
  // pictures is broken until the next IDR picture.
  bool broken = false;
};

class H264Depacketizer {
 public:
  H264Depacketizer() = default;

  // One RTP packet of the stream, in sequence order (the jitter buffer's).
  Depacketized Take(uint16_t sequence, uint32_t timestamp, bool marker, std::span<const uint8_t> payload);

 private:
  void Begin(uint32_t timestamp);
  // Ends the current access unit into the result.
  void Finish(Depacketized& result);
  // Appends one NAL unit (its header byte first) after a start code; false when it would go beyond
  // the bound.
  bool AppendNal(std::span<const uint8_t> nal);
  bool TakeSingle(std::span<const uint8_t> payload);
  bool TakeStapA(std::span<const uint8_t> payload);
  bool TakeFuA(std::span<const uint8_t> payload);

  bool open_ = false;       // an access unit is being put together
  bool broken_ = false;     // the open one lost something
  bool inFragment_ = false;  // a FU-A's start was taken and its end is still to come
  uint16_t lastSequence_ = 0;
  bool haveSequence_ = false;
  AccessUnit current_;
};

}  // namespace rtp
