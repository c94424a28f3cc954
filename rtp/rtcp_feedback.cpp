#include "rtp/rtcp_feedback.h"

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

uint32_t Be32(std::span<const uint8_t> at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3];
}
uint16_t Be16(std::span<const uint8_t> at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

RtcpFeedback RtcpReader::Read(std::span<const uint8_t> compound) {
  RtcpFeedback out;
  while (!compound.empty()) {
    if (compound.size() < kHeaderBytes || (compound[0] >> 6) != 2) {
      out.malformed = true;
      break;
    }
    const size_t size = (static_cast<size_t>(Be16(compound.subspan(2))) + 1) * 4;
    if (size > compound.size()) {
      out.malformed = true;
      break;
    }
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
        if (count == kGenericNack) ReadNacks(body, out);
        break;
      case kRtcpPayloadFeedback:
        // The sender's SSRC, the media source's SSRC, then the feedback's own entries.
        if (body.size() < 2 * kSsrcBytes) {
          out.malformed = true;
        } else if (count == kPictureLoss && Be32(body.subspan(kSsrcBytes)) == ownSsrc_) {
          out.keyframeRequested = true;
        } else if (count == kFullIntraRequest) {
          ReadFir(body.subspan(2 * kSsrcBytes), out);
        }
        break;
      case kRtcpOldFir:
        if (body.size() >= kSsrcBytes && Be32(body) == ownSsrc_) out.keyframeRequested = true;
        break;
      default: break;
    }
    if (out.malformed) break;
    compound = compound.subspan(size);
  }
  return out;
}

void RtcpReader::ReadReports(std::span<const uint8_t> blocks, size_t count, RtcpFeedback& out) const {
  for (size_t i = 0; i < count; ++i) {
    if (blocks.size() < kReportBlockBytes) {
      out.malformed = true;
      return;
    }
    if (Be32(blocks) == ownSsrc_) {
      ReceptionReport report;
      report.fractionLost = blocks[4];
      // Twenty-four bits, signed.
      const uint32_t lost = static_cast<uint32_t>(blocks[5]) << 16 | static_cast<uint32_t>(blocks[6]) << 8 | blocks[7];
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
    const uint16_t first = Be16(entries), following = Be16(entries.subspan(2));
    for (int bit = -1; bit < 16 && out.nacked.size() < kMaxNacked; ++bit) {
      if (bit < 0 || (following >> bit & 1) != 0) out.nacked.push_back(static_cast<uint16_t>(first + 1 + bit));
    }
  }
}

void RtcpReader::ReadFir(std::span<const uint8_t> entries, RtcpFeedback& out) {
  for (; entries.size() >= kFirEntryBytes; entries = entries.subspan(kFirEntryBytes)) {
    if (Be32(entries) != ownSsrc_) continue;
    const uint8_t sequence = entries[4];
    if (lastFirSequence_ != sequence) out.keyframeRequested = true;
    lastFirSequence_ = sequence;
  }
}

}  // namespace rtp
