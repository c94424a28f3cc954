#include "rtp/h264_payload.h"

#include <algorithm>
#include <array>

namespace rtp {
namespace {

constexpr std::array<uint8_t, 4> kStartCode = {0, 0, 0, 1};
constexpr uint8_t kForbiddenBit = 0x80;
constexpr uint8_t kNriBits = 0x60;
constexpr uint8_t kTypeBits = 0x1F;
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;
constexpr size_t kFuHeaderBytes = 2;     // the FU indicator and the FU header
constexpr size_t kStapSizeBytes = 2;     // before each NAL unit of a STAP-A
constexpr size_t kSmallestPayload = kFuHeaderBytes + 1;

uint8_t TypeOf(uint8_t header) { return header & kTypeBits; }

// Where the start code at or after from begins, and its length; stream.size() when there is none.
std::pair<size_t, size_t> NextStartCode(std::span<const uint8_t> stream, size_t from) {
  for (size_t i = from; i + 3 <= stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0) continue;
    if (stream[i + 2] == 1) return {i, 3};
    if (i + 4 <= stream.size() && stream[i + 2] == 0 && stream[i + 3] == 1) return {i, 4};
  }
  return {stream.size(), 0};
}

}  // namespace

std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> nals;
  auto [at, length] = NextStartCode(stream, 0);
  while (length > 0) {
    const size_t begin = at + length;
    const auto [next, nextLength] = NextStartCode(stream, begin);
    size_t end = next;
    // Zero bytes before the next start code trail the NAL unit; they are not part of it.
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) nals.push_back(stream.subspan(begin, end - begin));
    at = next;
    length = nextLength;
  }
  return nals;
}

bool Packetize(std::span<const uint8_t> accessUnit, size_t maxPayload, PacketizationMode mode, const PayloadSink& sink) {
  const std::vector<std::span<const uint8_t>> nals = SplitAnnexB(accessUnit);
  if (nals.empty()) return false;
  const size_t limit = std::clamp(maxPayload, kSmallestPayload, kMaxPayloadBytes);
  if (mode == PacketizationMode::SingleNalUnit &&
      std::any_of(nals.begin(), nals.end(), [limit](const auto& nal) { return nal.size() > limit; })) {
    return false;
  }
  std::array<uint8_t, kMaxPayloadBytes> fragment{};
  for (size_t i = 0; i < nals.size(); ++i) {
    const std::span<const uint8_t> nal = nals[i];
    const bool lastNal = i + 1 == nals.size();
    if (nal.size() <= limit) {
      sink(nal, lastNal);
      continue;
    }
    // FU-A: the NAL unit's header goes into the indicator (F and NRI) and each fragment's header
    // (type), and its other bytes are cut into pieces that fill the payloads.
    fragment[0] = static_cast<uint8_t>((nal[0] & (kForbiddenBit | kNriBits)) | kNalFuA);
    const std::span<const uint8_t> body = nal.subspan(1);
    const size_t piece = limit - kFuHeaderBytes;
    for (size_t offset = 0; offset < body.size(); offset += piece) {
      const size_t size = std::min(piece, body.size() - offset);
      const bool first = offset == 0, last = offset + size == body.size();
      fragment[1] = static_cast<uint8_t>((first ? kFuStart : 0) | (last ? kFuEnd : 0) | TypeOf(nal[0]));
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), size, fragment.begin() + kFuHeaderBytes);
      sink(std::span<const uint8_t>(fragment.data(), kFuHeaderBytes + size), lastNal && last);
    }
  }
  return true;
}

Depacketized H264Depacketizer::Take(uint16_t sequence, uint32_t timestamp, bool marker, std::span<const uint8_t> payload) {
  Depacketized result;
  bool gap = false;
  if (haveSequence_) {
    const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - lastSequence_));
    // A packet that repeats or comes after a later one was the jitter buffer's to drop: it is not
    // taken a second time, nor out of order.
    if (ahead <= 0) return result;
    gap = ahead != 1;
  }
  haveSequence_ = true;
  lastSequence_ = sequence;
  // A lost packet belongs to the open access unit: when this packet starts a later one, the lost
  // one held the open one's end (its marker). With none open (the one before ended with its
  // marker, so it was whole), it belonged to this one.
  if (open_ && timestamp != current_.timestamp) {
    if (gap) broken_ = true;
    gap = false;
    Finish(result);
  }
  if (!open_) Begin(timestamp);
  if (gap) broken_ = true;

  bool taken = false;
  if (!payload.empty() && (payload[0] & kForbiddenBit) == 0) {
    const uint8_t type = TypeOf(payload[0]);
    if (type >= 1 && type <= 23) {
      taken = TakeSingle(payload);
    } else if (type == kNalStapA) {
      taken = TakeStapA(payload);
    } else if (type == kNalFuA) {
      taken = TakeFuA(payload);
    }
  }
  if (!taken) broken_ = true;
  if (marker) Finish(result);
  return result;
}

void H264Depacketizer::Begin(uint32_t timestamp) {
  open_ = true;
  broken_ = false;
  inFragment_ = false;
  current_ = AccessUnit{};
  current_.timestamp = timestamp;
}

void H264Depacketizer::Finish(Depacketized& result) {
  if (!open_) return;
  if (broken_ || inFragment_ || current_.annexB.empty()) {
    result.broken = true;
  } else {
    result.complete = std::move(current_);
  }
  open_ = false;
  current_ = AccessUnit{};
}

bool H264Depacketizer::AppendNal(std::span<const uint8_t> nal) {
  if (nal.empty() || (nal[0] & kForbiddenBit) != 0) return false;
  if (current_.annexB.size() + kStartCode.size() + nal.size() > kMaxAccessUnitBytes) return false;
  current_.annexB.insert(current_.annexB.end(), kStartCode.begin(), kStartCode.end());
  current_.annexB.insert(current_.annexB.end(), nal.begin(), nal.end());
  if (TypeOf(nal[0]) == kNalIdrSlice) current_.idr = true;
  return true;
}

bool H264Depacketizer::TakeSingle(std::span<const uint8_t> payload) {
  // A fragment that was still open lost its end.
  if (inFragment_) return false;
  return AppendNal(payload);
}

bool H264Depacketizer::TakeStapA(std::span<const uint8_t> payload) {
  if (inFragment_) return false;
  std::span<const uint8_t> rest = payload.subspan(1);
  if (rest.empty()) return false;
  while (!rest.empty()) {
    if (rest.size() < kStapSizeBytes) return false;
    const size_t size = static_cast<size_t>(rest[0]) << 8 | rest[1];
    rest = rest.subspan(kStapSizeBytes);
    if (size == 0 || size > rest.size()) return false;
    const std::span<const uint8_t> nal = rest.first(size);
    const uint8_t type = TypeOf(nal[0]);
    if (type < 1 || type > 23 || !AppendNal(nal)) return false;
    rest = rest.subspan(size);
  }
  return true;
}

bool H264Depacketizer::TakeFuA(std::span<const uint8_t> payload) {
  if (payload.size() < kFuHeaderBytes) return false;
  const uint8_t fu = payload[1];
  const bool start = (fu & kFuStart) != 0, end = (fu & kFuEnd) != 0;
  const uint8_t type = TypeOf(fu);
  if ((start && end) || type < 1 || type > 23) return false;
  const std::span<const uint8_t> body = payload.subspan(kFuHeaderBytes);
  if (start) {
    if (inFragment_) return false;
    const uint8_t header = static_cast<uint8_t>((payload[0] & (kForbiddenBit | kNriBits)) | type);
    std::array<uint8_t, 1> headerByte{header};
    if (!AppendNal(headerByte)) return false;
    inFragment_ = true;
  } else if (!inFragment_) {
    return false;
  }
  if (current_.annexB.size() + body.size() > kMaxAccessUnitBytes) return false;
  current_.annexB.insert(current_.annexB.end(), body.begin(), body.end());
  if (end) inFragment_ = false;
  return true;
}

}  // namespace rtp
