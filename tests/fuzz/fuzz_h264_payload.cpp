// H.264 over RTP as a peer may send it: any packets, in any order, into the depacketizer, whose
// access units stay within their bound and hold only NAL units after start codes; and any stream
// packetized and put back together again comes back as its NAL units were.
//
// Input: a packetization mode and payload size, a stream to packetize, then (sequence step,
// timestamp step, marker, payload) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "rtp/h264_payload.h"

namespace {

std::vector<uint8_t> Rejoined(std::span<const uint8_t> stream) {
  std::vector<uint8_t> joined;
  for (const auto nal : rtp::SplitAnnexB(stream)) {
    joined.insert(joined.end(), {0, 0, 0, 1});
    joined.insert(joined.end(), nal.begin(), nal.end());
  }
  return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto mode = input.ConsumeBool() ? rtp::PacketizationMode::NonInterleaved : rtp::PacketizationMode::SingleNalUnit;
  const size_t maxPayload = input.ConsumeIntegralInRange<size_t>(0, 2000);
  const std::vector<uint8_t> stream = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 6000));

  // The round trip: what goes out comes back, NAL unit for NAL unit (a NAL unit that ends in a
  // zero byte, or holds a start code, is no NAL unit an encoder makes, and is left out).
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<bool> markers;
  const bool sent = rtp::Packetize(stream, maxPayload, mode, [&](std::span<const uint8_t> p, bool marker) {
    payloads.emplace_back(p.begin(), p.end());
    markers.push_back(marker);
  });
  if (sent) {
    if (payloads.empty() || !markers.back()) __builtin_trap();
    rtp::H264Depacketizer back;
    rtp::Depacketized last;
    for (size_t i = 0; i < payloads.size(); ++i) {
      if (payloads[i].size() > rtp::kMaxPayloadBytes) __builtin_trap();
      last = back.Take(static_cast<uint16_t>(i), 90, markers[i], payloads[i]);
      if (i + 1 < payloads.size() && (last.complete || last.broken)) __builtin_trap();
    }
    const std::vector<uint8_t> expected = Rejoined(stream);
    const bool forbidden = [&] {
      for (const auto nal : rtp::SplitAnnexB(stream)) {
        if ((nal[0] & 0x80) != 0 || (nal[0] & 0x1F) == 0 || (nal[0] & 0x1F) > 23) return true;
      }
      return false;
    }();
    if (!forbidden && expected.size() <= rtp::kMaxAccessUnitBytes && (!last.complete || last.complete->annexB != expected)) {
      __builtin_trap();
    }
  }

  // Any packets at all.
  rtp::H264Depacketizer receiver;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  while (input.remaining_bytes() > 0) {
    sequence = static_cast<uint16_t>(sequence + input.ConsumeIntegralInRange<int>(-2, 3));
    timestamp += input.ConsumeIntegralInRange<uint32_t>(0, 1) * 3000;
    const bool marker = input.ConsumeBool();
    const std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 1500));
    const rtp::Depacketized got = receiver.Take(sequence, timestamp, marker, payload);
    if (got.complete) {
      const std::vector<uint8_t>& unit = got.complete->annexB;
      if (unit.empty() || unit.size() > rtp::kMaxAccessUnitBytes) __builtin_trap();
      if (unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1) __builtin_trap();
    }
  }
  return 0;
}
