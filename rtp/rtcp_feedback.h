// What a peer's RTCP says to the sender of a video stream: that it wants a new IDR picture (PLI of
// RFC 4585, FIR of RFC 5104, and the older FIR of RFC 2032, RTCP type 192, which some phones still
// send), which packets it asks again (generic NACK), how the stream reaches it (the report block of
// a receiver or sender report, RFC 3550), and the highest rate it asks the stream to keep to (TMMBR
// of RFC 5104, or REMB), read from one compound RTCP packet.
//
// A packet is the peer's word: each part's length is checked against the bytes that came, the
// first part that does not fit ends the reading (what came before it counts), and only what names
// this phone's stream (its SSRC) counts. A FIR repeated with the same sequence number asks once,
// as RFC 5104 says.
//
// Plain values: the RTP receive thread owns each reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtp {

inline constexpr uint8_t kRtcpSenderReport = 200;
inline constexpr uint8_t kRtcpReceiverReport = 201;
inline constexpr uint8_t kRtcpTransportFeedback = 205;
inline constexpr uint8_t kRtcpPayloadFeedback = 206;
inline constexpr uint8_t kRtcpOldFir = 192;
// The most sequence numbers one packet's NACKs may ask for.
inline constexpr size_t kMaxNacked = 256;

// A report block about this phone's stream.
struct ReceptionReport {
  uint8_t fractionLost = 0;  // of 256, since the last report
  int32_t cumulativeLost = 0;
  uint32_t highestSequence = 0;  // extended
  uint32_t jitter = 0;           // in the stream's clock units
};

struct RtcpFeedback {
  bool keyframeRequested = false;
  std::vector<uint16_t> nacked;
  std::optional<ReceptionReport> report;
  std::optional<uint64_t> maxBitrateBps;  // TMMBR or REMB naming this stream; the lowest if several
  bool malformed = false;  // a part did not fit: the reading stopped there
};

class RtcpReader {
 public:
  explicit RtcpReader(uint32_t ownSsrc) : ownSsrc_(ownSsrc) {}

  RtcpFeedback Read(std::span<const uint8_t> compound);

 private:
  void ReadReports(std::span<const uint8_t> blocks, size_t count, RtcpFeedback& out) const;
  void ReadNacks(std::span<const uint8_t> part, RtcpFeedback& out) const;
  void ReadFir(std::span<const uint8_t> entries, RtcpFeedback& out);
  void ReadTmmbr(std::span<const uint8_t> entries, RtcpFeedback& out) const;
  void ReadRemb(std::span<const uint8_t> part, RtcpFeedback& out) const;

  uint32_t ownSsrc_;
  std::optional<uint8_t> lastFirSequence_;
};

}  // namespace rtp
