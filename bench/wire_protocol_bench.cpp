// The cost of building the messages that the camera's streaming thread and the call session
// make most often: a VideoData of a typical picture, and a setup request.
#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/wire_protocol.h"

namespace {

void BM_BuildVideoData(benchmark::State& state) {
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<uint8_t> buffer(protocol::kVideoMessageCapacity);
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::BuildVideoData(buffer.data(), buffer.size(), frame.data(), 7, frame.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 30 kbit/s at 12 pictures a second is about 300 bytes a picture; an IDR picture a few kilobytes.
BENCHMARK(BM_BuildVideoData)->Arg(300)->Arg(4000)->Arg(32762);

void BM_BuildCallSetupReq(benchmark::State& state) {
  const protocol::SetupFields alice{"5551234", "203.0.113.7", 40000, "Alice Signer", 1005};
  for (auto _ : state) benchmark::DoNotOptimize(protocol::BuildCallSetupReq(1234, alice));
}
BENCHMARK(BM_BuildCallSetupReq);

}  // namespace
