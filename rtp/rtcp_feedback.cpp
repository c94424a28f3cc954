/*
 * Walks a compound RTCP packet part by part and gathers what it says about the stream of ownSsrc_
 * into one RtcpFeedback. Read checks a part's header and length, then hands the body to the method
 * for its type, which adds to that same result. The malformed flag, wherever it is set, ends the
 * walk, while findings made before it stay. Between packets the reader remembers just the last FIR
 * sequence number, so one reader must serve the stream for as long as it lasts.
 */
#include "rtp/rtcp_feedback.h"

#include <cstdint>

namespace rtp {
namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kSsrcBytes = 4;
constexpr size_t kSenderInfoBytes = 20;
constexpr size_t kReportBlockBytes = 24;
constexpr size_t kNackEntryBytes = 4;
constexpr size_t kFirEntryBytes = 8;
constexpr uint8_t kGenericNack = 1;
constexpr uint8_t kPictureLoss = 1;
constexpr uint8_t kFullIntraRequest = 4;
constexpr uint8_t kTmmbr = 3;                // RTPFB: temporary maximum media stream bit rate request
constexpr uint8_t kApplicationFeedback = 15;  // PSFB: REMB among others, named by its four letters
constexpr size_t kTmmbrEntryBytes = 8;

// mantissa x 2^exponent, held within 64 bits.
uint64_t Scaled(uint32_t mantissa, uint32_t exponent) {
  // Answered before the exponent is looked at, so that zero with a large exponent stays zero and
  // does not become UINT64_MAX.
  if (mantissa == 0) return 0;
  // The mantissas passed in have at most 18 bits, so a shift of 39 needs 57 bits and fits. For
  // example, 250000 with exponent 2 gives 1000000.
  return exponent >= 40 ? UINT64_MAX : static_cast<uint64_t>(mantissa) << exponent;
}

// TMMBR and REMB both end here, so the order of the parts in a packet does not change the result.
void KeepLowest(std::optional<uint64_t>& kept, uint64_t bitsPerSecond) {
  if (!kept || bitsPerSecond < *kept) kept = bitsPerSecond;
}

// The caller must have checked that four bytes are there: indexing a span does not promise a
// bounds check.
uint32_t Be32(std::span<const uint8_t> at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3];
}
uint16_t Be16(std::span<const uint8_t> at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

RtcpFeedback RtcpReader::Read(std::span<const uint8_t> compound) {
  RtcpFeedback out;
  while (!compound.empty()) {
    // The size test comes first because the version bits and the length field are read from these
    // four bytes.
    if (compound.size() < kHeaderBytes || (compound[0] >> 6) != 2) {
      out.malformed = true;
      break;
    }
    // The length field counts 32-bit words less one: 2 means (2 + 1) * 4 = 12 bytes. Even 0 gives
    // 4, so the loop moves forward with every part.
    const size_t size = (static_cast<size_t>(Be16(compound.subspan(2))) + 1) * 4;
    if (size > compound.size()) {
      out.malformed = true;
      break;
    }
    // The low five bits are a number of report blocks in the two reports, but the message format
    // in the two feedback types.
    const uint8_t count = compound[0] & 0x1F, type = compound[1];
    const std::span<const uint8_t> body = compound.subspan(kHeaderBytes, size - kHeaderBytes);
    switch (type) {
      case kRtcpSenderReport:
        if (body.size() < kSsrcBytes + kSenderInfoBytes) {
          out.malformed = true;
        } else {
          ReadReports(body.subspan(kSsrcBytes + kSenderInfoBytes), count, out);
        }
        break;
      case kRtcpReceiverReport:
        if (body.size() < kSsrcBytes) {
          out.malformed = true;
        } else {
          ReadReports(body.subspan(kSsrcBytes), count, out);
        }
        break;
      case kRtcpTransportFeedback:
        // ReadNacks checks its own length; ReadTmmbr gets its entries already cut out, so the
        // length must be checked before that cut.
        if (count == kGenericNack) ReadNacks(body, out);
        if (count == kTmmbr) {
          if (body.size() < 2 * kSsrcBytes) {
            out.malformed = true;
          } else {
            ReadTmmbr(body.subspan(2 * kSsrcBytes), out);
          }
        }
        break;
      case kRtcpPayloadFeedback:
        // The sender's SSRC, the media source's SSRC, then the feedback's own entries.
        if (body.size() < 2 * kSsrcBytes) {
          out.malformed = true;
        } else if (count == kPictureLoss && Be32(body.subspan(kSsrcBytes)) == ownSsrc_) {
          out.keyframeRequested = true;
        } else if (count == kFullIntraRequest) {
          // A FIR names its targets in its entries, so the media source's SSRC is not compared
          // here as it is for a picture loss.
          ReadFir(body.subspan(2 * kSsrcBytes), out);
        } else if (count == kApplicationFeedback) {
          ReadRemb(body.subspan(2 * kSsrcBytes), out);
        }
        break;
      case kRtcpOldFir:
        // A body too short for an SSRC is passed over here without marking the packet malformed.
        if (body.size() >= kSsrcBytes && Be32(body) == ownSsrc_) out.keyframeRequested = true;
        break;
      default: break;
    }
    // The breaks above leave just the switch, so the flag has to be tested again to leave the
    // loop.
    if (out.malformed) break;
    compound = compound.subspan(size);
  }
  return out;
}

void RtcpReader::ReadReports(std::span<const uint8_t> blocks, size_t count, RtcpFeedback& out) const {
  for (size_t i = 0; i < count; ++i) {
    // Checked block by block, because the count is the peer's claim; a report found before the
    // missing block is kept. If several blocks name this stream, the last one stays.
    if (blocks.size() < kReportBlockBytes) {
      out.malformed = true;
      return;
    }
    if (Be32(blocks) == ownSsrc_) {
      ReceptionReport report;
      report.fractionLost = blocks[4];
      // Twenty-four bits, signed.
      const uint32_t lost = static_cast<uint32_t>(blocks[5]) << 16 | static_cast<uint32_t>(blocks[6]) << 8 | blocks[7];
      // Sign extension by hand: 0xFFFFFF is 16777215, less 16777216 gives -1. The total can be
      // negative when duplicates arrive.
      report.cumulativeLost = (lost & 0x800000) != 0 ? static_cast<int32_t>(lost) - 0x1000000 : static_cast<int32_t>(lost);
      report.highestSequence = Be32(blocks.subspan(8));
      report.jitter = Be32(blocks.subspan(12));
      out.report = report;
    }
    blocks = blocks.subspan(kReportBlockBytes);
  }
}

void RtcpReader::ReadNacks(std::span<const uint8_t> part, RtcpFeedback& out) const {
  if (part.size() < 2 * kSsrcBytes) {
    out.malformed = true;
    return;
  }
  if (Be32(part.subspan(kSsrcBytes)) != ownSsrc_) return;
  for (std::span<const uint8_t> entries = part.subspan(2 * kSsrcBytes); entries.size() >= kNackEntryBytes;
       entries = entries.subspan(kNackEntryBytes)) {
    // An entry is one sequence number and a mask of the sixteen after it. With first 100 and
    // following 0x0005 the loop adds 100, 101 and 103; the cast wraps 65535 + 1 to 0.
    const uint16_t first = Be16(entries), following = Be16(entries.subspan(2));
    // Bit -1 stands for first itself and is tested before the shift, which must not get a negative
    // count. The size limit holds across all entries and all NACK parts of the packet.
    for (int bit = -1; bit < 16 && out.nacked.size() < kMaxNacked; ++bit) {
      if (bit < 0 || (following >> bit & 1) != 0) out.nacked.push_back(static_cast<uint16_t>(first + 1 + bit));
    }
  }
}

void RtcpReader::ReadFir(std::span<const uint8_t> entries, RtcpFeedback& out) {
  for (; entries.size() >= kFirEntryBytes; entries = entries.subspan(kFirEntryBytes)) {
    if (Be32(entries) != ownSsrc_) continue;
    const uint8_t sequence = entries[4];
    // An empty optional differs from any number, so the first FIR asks. Sequences 7, 7, 8 ask at
    // the first 7 and at 8.
    if (lastFirSequence_ != sequence) out.keyframeRequested = true;
    lastFirSequence_ = sequence;
  }
}

void RtcpReader::ReadTmmbr(std::span<const uint8_t> entries, RtcpFeedback& out) const {
  for (; entries.size() >= kTmmbrEntryBytes; entries = entries.subspan(kTmmbrEntryBytes)) {
    if (Be32(entries) != ownSsrc_) continue;
    // Six bits of exponent, seventeen of mantissa, nine of overhead.
    const uint32_t word = Be32(entries.subspan(kSsrcBytes));
    KeepLowest(out.maxBitrateBps, Scaled(word >> 9 & 0x1FFFF, word >> 26));
  }
}

void RtcpReader::ReadRemb(std::span<const uint8_t> part, RtcpFeedback& out) const {
  // "REMB", the count of SSRCs, six bits of exponent and eighteen of mantissa, then the SSRCs.
  if (part.size() < 8 || part[0] != 'R' || part[1] != 'E' || part[2] != 'M' || part[3] != 'B') return;
  // At most 255, so the size computed from it cannot overflow.
  const size_t sources = part[4];
  if (part.size() < 8 + sources * kSsrcBytes) {
    out.malformed = true;
    return;
  }
  // The top byte of this word is the count of SSRCs again; the masks below remove it from the
  // exponent and the mantissa.
  const uint32_t word = Be32(part.subspan(4));
  for (size_t i = 0; i < sources; ++i) {
    if (Be32(part.subspan(8 + i * kSsrcBytes)) == ownSsrc_) {
      KeepLowest(out.maxBitrateBps, Scaled(word & 0x3FFFF, word >> 18 & 0x3F));
      // The one rate applies to all the SSRCs listed, so a second match would add nothing.
      return;
    }
  }
}

}  // namespace rtp
