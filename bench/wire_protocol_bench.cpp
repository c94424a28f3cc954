// The cost of building the messages that the camera's streaming thread and the receive thread
// make most often: a VideoData of a typical picture, and reading a setup reply.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/process_state.h"
#include "net/wire_protocol.h"

namespace {

void BM_BuildVideoData(benchmark::State& state) {
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<uint8_t> buffer(net::kVideoMessageCapacity);
  for (auto _ : state) {
    benchmark::DoNotOptimize(net::BuildVideoData(buffer.data(), buffer.size(), frame.data(), 7, frame.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 30 kbit/s at 12 pictures a second is about 300 bytes a picture; an IDR picture a few kilobytes.
BENCHMARK(BM_BuildVideoData)->Arg(300)->Arg(4000)->Arg(32762);

void BM_BuildCallSetupReq(benchmark::State& state) {
  g_ownPhoneNumber.Set("5551234");
  g_ownUserName.Set("Alice Signer");
  g_ownPublicIp.Set("203.0.113.7");
  for (auto _ : state) benchmark::DoNotOptimize(net::BuildCallSetupReq(1234));
}
BENCHMARK(BM_BuildCallSetupReq);

}  // namespace
