// H.264 over RTP on the streaming and receive threads: the cost of packetizing an access unit into
// 1200-byte payloads and of putting it together again, for a CIF IDR picture and a P picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rtp/h264_payload.h"

namespace {

// An access unit of NAL units of these sizes after four-byte start codes, with no start code inside.
std::vector<uint8_t> AccessUnit(const std::vector<size_t>& sizes) {
  std::vector<uint8_t> unit;
  for (size_t size : sizes) {
    unit.insert(unit.end(), {0, 0, 0, 1, 0x65});
    for (size_t i = 1; i < size; ++i) unit.push_back(static_cast<uint8_t>(1 + i % 250));
  }
  return unit;
}

void RoundTrip(benchmark::State& state, const std::vector<uint8_t>& unit) {
  rtp::H264Depacketizer receiver;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  size_t payloads = 0;
  for (auto _ : state) {
    timestamp += 3600;
    rtp::Packetize(unit, rtp::kMaxPayloadBytes, rtp::PacketizationMode::NonInterleaved,
                   [&](std::span<const uint8_t> payload, bool marker) {
                     ++payloads;
                     benchmark::DoNotOptimize(receiver.Take(sequence++, timestamp, marker, payload));
                   });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * unit.size()));
  state.counters["payloads"] = benchmark::Counter(static_cast<double>(payloads), benchmark::Counter::kAvgIterations);
}

void BM_IdrPictureCif(benchmark::State& state) { RoundTrip(state, AccessUnit({12, 4, 30000})); }
void BM_PPictureCif(benchmark::State& state) { RoundTrip(state, AccessUnit({3000})); }
BENCHMARK(BM_IdrPictureCif);
BENCHMARK(BM_PPictureCif);

}  // namespace
