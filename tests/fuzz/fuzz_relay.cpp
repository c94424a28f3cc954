// The relay's pass and rewrite with any datagrams from its two ends and from strangers: nothing
// reaches anyone but the other end, and a setup message passed on is whole and names the relay.
//
// Input: a sequence of (sender, time step, datagram) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "directory/relay.h"
#include "protocol/wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const platform::Ipv4Endpoint a{(203u << 24) | (113u << 8) | 1u, 40001}, b{(203u << 24) | (113u << 8) | 2u, 8200};
  const platform::Ipv4Endpoint stranger{(203u << 24) | (113u << 8) | 1u, 40002};
  const platform::Ipv4Endpoint relay{(198u << 24) | (51u << 16) | (100u << 8) | 1u, 8238};
  directory::RelayTable relays(input.ConsumeIntegral<uint64_t>());
  int64_t now = 1'000'000;
  relays.Open(a, relay, b, relay, now);
  std::vector<directory::Datagram> out;
  while (input.remaining_bytes() > 0) {
    const int who = input.ConsumeIntegralInRange<int>(0, 2);
    const platform::Ipv4Endpoint from = who == 0 ? a : who == 1 ? b : stranger;
    now += input.ConsumeIntegralInRange<int64_t>(0, 70'000);
    const std::vector<uint8_t> datagram = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    out.clear();
    relays.Pass(datagram.data(), datagram.size(), from, now, out);
    for (const directory::Datagram& d : out) {
      const bool toA = d.destination.address == a.address && d.destination.port == a.port;
      const bool toB = d.destination.address == b.address && d.destination.port == b.port;
      if (!toA && !toB) __builtin_trap();
      if (who == 2) __builtin_trap();
      const uint8_t type = d.bytes.size() > 1 ? d.bytes[1] : 0;
      const bool setup = type == protocol::kCallSetupReq || type == protocol::kCallAccept || type == protocol::kCallReject ||
                         type == protocol::kCallSetupReqAck || type == protocol::kCallSetupDummyReq ||
                         type == protocol::kCallSetupDummyRsp;
      if (setup && (d.bytes.size() < directory::RelayTable::kSetupLength ||
                    std::memcmp(d.bytes.data() + protocol::setup::kPublicIp, "198.51.100.1", 13) != 0)) {
        __builtin_trap();
      }
    }
    if (input.ConsumeIntegralInRange<int>(0, 50) == 0) relays.Sweep(now);
  }
  return 0;
}
