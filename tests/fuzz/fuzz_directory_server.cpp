// orvane-directory's datagram handler with any datagrams from a handful of sources as time goes by:
// registration, lists, pairing, reports, the number check (key challenges and proofs, and key
// answers signed by the server's key), the relay, the budgets and the sweeps.
// Each input starts with two users registered (the first behind a router that changes its port,
// so that their pairing is relayed) and, when the input says so, paired.
//
// Input: whether to pair them, then a sequence of (source, time step, datagram) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "directory/directory_server.h"
#include "protocol/wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const secure::DeviceKey serverKey = secure::DeviceKey::FromSeed({7});
  FuzzedDataProvider input(data, size);
  directory::DirectoryServer server([](const std::string& line) {
    // Every line is printable: nothing from the network reaches the log raw.
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
  }, platform::Ipv4Endpoint{0, 8238}, 7);
  server.SignKeyAnswersWith(serverKey);
  const platform::Ipv4Endpoint sources[] = {
      {(203u << 24) | (113u << 8) | 1u, 8200},  {(203u << 24) | (113u << 8) | 1u, 40001},
      {(203u << 24) | (113u << 8) | 2u, 8200},  {(198u << 24) | (51u << 16) | (100u << 8) | 7u, 1234},
      {(192u << 24) | (168u << 16) | 1u, 8200}, {0, 0}};
  int64_t now = 1'000'000'000 + input.ConsumeIntegral<uint32_t>();
  const uint32_t reachedServer = (198u << 24) | (51u << 16) | (100u << 8) | 1u;
  for (const auto& [number, source] : {std::pair{"12063331111", sources[1]}, std::pair{"12063332222", sources[2]}}) {
    const protocol::OutgoingMessage k =
        protocol::BuildKeepAlive(1, {number, "192.168.1.10", "User", "4F52564E50433131313" + std::string(1, number[7]), false});
    server.Handle(k.bytes.data(), k.length, source, now, reachedServer);
  }
  if (input.ConsumeBool()) {
    const protocol::OutgoingMessage lookup = protocol::BuildLookupReq(1, "12063331111", "12063332222");
    server.Handle(lookup.bytes.data(), lookup.length, sources[1], now, reachedServer);
  }
  while (input.remaining_bytes() > 0) {
    const platform::Ipv4Endpoint from = sources[input.ConsumeIntegralInRange<size_t>(0, std::size(sources) - 1)];
    now += input.ConsumeIntegralInRange<int64_t>(0, 120'000);
    const std::vector<uint8_t> datagram = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 200));
    const uint32_t reached = input.ConsumeBool() ? reachedServer : 0;
    for (const directory::Datagram& d : server.Handle(datagram.data(), datagram.size(), from, now, reached)) {
      // Never more than five pages to one KeepAlive, nor a datagram larger than a VideoData.
      if (d.bytes.size() > protocol::kVideoMessageCapacity) __builtin_trap();
    }
  }
  return 0;
}
