// Text as it is typed: what it costs on the wire and on the receiving side.
//
// BM_LiveTextOnTheWire: a person types for a minute (simulated time) at the given keys a second,
// finishing a line with Enter every 40 characters; the sender's LiveText datagrams and their bytes a
// second, counted as the wire carries them (with the IP and UDP headers, and sealed as in a
// private call).
// BM_LiveTextReceive: one LiveText as the receive thread parses it and the GUI thread shows it, for
// a message that carries a short live line and for the largest one (three long lines).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "call/live_text.h"
#include "protocol/wire_protocol.h"

namespace {

constexpr double kIpAndUdpHeaders = 28;

void BM_LiveTextOnTheWire(benchmark::State& state) {
  const int keysPerSecond = static_cast<int>(state.range(0));
  const int64_t keyPeriodMs = 1000 / keysPerSecond;
  double datagrams = 0, bytes = 0;
  const int64_t durationMs = 60'000;
  for (auto _ : state) {
    call::LiveTextSender sender;
    std::u16string line;
    datagrams = bytes = 0;
    int64_t nextKeyMs = 0;
    for (int64_t now = 0; now < durationMs; now += 5) {
      if (now >= nextKeyMs) {
        nextKeyMs += keyPeriodMs;
        line += static_cast<char16_t>(u'a' + line.size() % 26);
        sender.Edited(line);
        if (line.size() == 40) {
          sender.Finish();
          line.clear();
        }
      }
      if (std::optional<protocol::OutgoingMessage> m = sender.Due(now)) {
        ++datagrams;
        bytes += m->length + protocol::private_call::kSealOverhead + kIpAndUdpHeaders;
        benchmark::DoNotOptimize(m->bytes.data());
      }
    }
  }
  state.counters["datagrams_per_s"] = datagrams / (durationMs / 1000.0);
  state.counters["wire_bytes_per_s"] = bytes / (durationMs / 1000.0);
  state.counters["wire_kbit_per_s"] = bytes * 8 / 1000 / (durationMs / 1000.0);
}
BENCHMARK(BM_LiveTextOnTheWire)->ArgName("keys_per_s")->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_LiveTextReceive(benchmark::State& state) {
  const bool largest = state.range(0) != 0;
  const std::string text = largest ? std::string(330, 'x') : std::string("meet me at the clin");
  // The messages of a conversation, each newer than the last, made before the clock runs.
  std::vector<protocol::OutgoingMessage> messages;
  for (uint16_t sequence = 0; sequence < 4096; ++sequence) {
    const uint16_t line = static_cast<uint16_t>(sequence / 2 + 2);
    protocol::LiveTextFields fields{sequence, {protocol::LiveTextRecord{line, false, text}}};
    if (largest) {
      fields.records.push_back({static_cast<uint16_t>(line - 1), true, text});
      fields.records.push_back({static_cast<uint16_t>(line - 2), true, text});
    }
    messages.push_back(protocol::BuildLiveText(fields));
  }
  auto receiver = std::make_unique<call::LiveTextReceiver>();
  size_t next = 0;
  for (auto _ : state) {
    if (next == messages.size()) {
      next = 0;
      receiver = std::make_unique<call::LiveTextReceiver>();
    }
    const std::optional<protocol::LiveTextFields> parsed = protocol::ParseLiveText(messages[next++].View());
    benchmark::DoNotOptimize(receiver->Receive(*parsed));
  }
  state.counters["message_bytes"] = messages.front().length;
}
BENCHMARK(BM_LiveTextReceive)->ArgName("largest")->Arg(0)->Arg(1);

}  // namespace
