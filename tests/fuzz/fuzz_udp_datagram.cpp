// The phone's UDP receive path with any datagrams from the directory server, the peer or a
// stranger: the dispatch table and its checks, the replies, the receiver that turns call messages
// into the session's events, the session itself (over fakes) and the receive ring.
//
// Input: a sequence of (sender, datagram) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "call/call_session.h"
#include "call/session_receiver.h"
#include "core/process_state.h"
#include "net/directory_client.h"
#include "net/endpoints.h"
#include "protocol/wire_protocol.h"
#include "tests/support/fake_call_ports.h"

namespace {

constexpr platform::Ipv4Endpoint kPeer{(198u << 24) | (51u << 16) | (100u << 8) | 9u, 40001};
constexpr platform::Ipv4Endpoint kStranger{(203u << 24) | (0u << 16) | (113u << 8) | 66u, 8200};

// A phone whose network is up on a loopback address of its own (so that no reply a datagram asks
// for can leave this host), with its call session over fakes.
struct Phone {
  Phone() {
    setenv("ORVANE_BIND_ADDRESS", "127.0.0.250", 1);
    setenv("ORVANE_DIRECTORY_ADDRESS", "127.0.0.251", 1);
    setenv("ORVANE_DIRECTORY_PORT", "8238", 1);
    net::AllocateOnlineDb();
    net::StartNetwork(0, 0, &receiver);
  }
  testing_support::FakeCallPorts ports;
  call::CallSession session{ports.Ports()};
  call::SessionReceiver receiver{session};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Phone& phone = *new Phone();
  static const platform::Ipv4Endpoint directory{net::TheDirectoryServer().parsedAddress, net::TheDirectoryServer().port};
  FuzzedDataProvider input(data, size);
  net::HearPeer(kPeer);
  while (input.remaining_bytes() > 0) {
    const uint8_t who = input.ConsumeIntegralInRange<uint8_t>(0, 2);
    const std::vector<uint8_t> datagram = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600));
    const platform::Ipv4Endpoint from = who == 0 ? directory : who == 1 ? kPeer : kStranger;
    net::DispatchUdpDatagram(protocol::MessageView{datagram.data(), datagram.size()}, from);
    phone.ports.loop.RunPosted();
    if (input.ConsumeBool()) phone.ports.loop.Advance(input.ConsumeIntegralInRange<int>(0, 40'000), phone.session);
  }
  return 0;
}
