// The phone's UDP receive path with any datagrams from the directory server, the peer or a
// stranger: the dispatch table and its checks, the replies, the receiver that turns call messages
// into the session's events, the session itself (over fakes) and the receive ring. Each input
// starts the session afresh in one of its states (idle, calling the peer, called by it, or in a
// call with it), so that every message meets every state.
//
// Input: the starting state, then a sequence of (sender, datagram, time step) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "call/call_session.h"
#include "call/session_receiver.h"
#include "core/phone_state.h"
#include "net/network.h"
#include "protocol/wire_protocol.h"
#include "tests/support/fake_call_ports.h"

namespace {

constexpr platform::Ipv4Endpoint kPeer{(198u << 24) | (51u << 16) | (100u << 8) | 9u, 40001};
constexpr platform::Ipv4Endpoint kStranger{(203u << 24) | (0u << 16) | (113u << 8) | 66u, 8200};

// One input's phone: a call session over fakes and its receiver.
struct Session {
  testing_support::FakeCallPorts ports;
  call::CallSession session{ports.phone, ports.Ports()};
  call::SessionReceiver receiver{session};
};

// The network hands what it receives to the session of the input being run.
class CurrentSession final : public net::ReceiveSink {
 public:
  void OnCallMessage(const protocol::MessageView& m, net::Transport t, platform::Ipv4Endpoint s) override {
    session->receiver.OnCallMessage(m, t, s);
  }
  void OnVideoData(const protocol::MessageView& m, platform::Ipv4Endpoint s) override { session->receiver.OnVideoData(m, s); }
  void OnSeqMismatchReport(const protocol::MessageView& m, net::Transport t, platform::Ipv4Endpoint s) override {
    session->receiver.OnSeqMismatchReport(m, t, s);
  }
  void OnProbeRsp(const protocol::MessageView& m, platform::Ipv4Endpoint s) override { session->receiver.OnProbeRsp(m, s); }
  Session* session = nullptr;
};

// The phone's network, up on a loopback address of its own, so that no reply a datagram asks for
// can leave this host. It lives as long as the fuzzer's process.
struct FuzzedPhone {
  FuzzedPhone() {
    network.Directory().AllocateOnlineDb();
    network.Start(&sink);
  }
  core::PhoneState state;
  CurrentSession sink;
  net::Network network{state, net::NetworkConfig{"127.0.0.250", net::MakeDirectoryServer("127.0.0.251", 8238), 0, 0, true}};
};

FuzzedPhone& Phone() {
  static FuzzedPhone& phone = *new FuzzedPhone();
  return phone;
}

void Run(Session& s, const call::Event& e) {
  s.session.Handle(e);
  s.ports.loop.RunPosted();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedPhone& phone = Phone();
  CurrentSession& network = phone.sink;
  net::Endpoints& endpoints = phone.network.Receive();
  const net::DirectoryServer& server = phone.network.Config().directory;
  const platform::Ipv4Endpoint directory{server.parsedAddress, server.port};
  FuzzedDataProvider input(data, size);
  Session s;
  network.session = &s;
  // The receive thread names the peer of a PeerInfo as it arrives; the session's fake network does not.
  endpoints.HearPeer(kPeer);
  const protocol::PeerInfoFields info{false, "12063335678", "Bob", 9, "198.51.100.9", 40001, "203.0.113.7", 8200};
  const call::Origin fromPeer{net::Transport::Udp, kPeer, false};
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 1: Run(s, call::PeerInfoArrived{{true, info.peerPhoneNumber, info.peerUserName, 9, info.peerIp, info.peerPort,
                                          info.ownPublicIp, info.ownPublicPort}});
      break;
    case 2: Run(s, call::PeerInfoArrived{info}); break;
    case 3:
      Run(s, call::PeerInfoArrived{{true, info.peerPhoneNumber, info.peerUserName, 9, info.peerIp, info.peerPort,
                                    info.ownPublicIp, info.ownPublicPort}});
      Run(s, call::CallAcceptArrived{protocol::SetupBody{"12063335678", "198.51.100.9", 40001, "Bob", 1005, 176, 144}, fromPeer});
      break;
    default: break;
  }
  while (input.remaining_bytes() > 0) {
    const uint8_t who = input.ConsumeIntegralInRange<uint8_t>(0, 2);
    const std::vector<uint8_t> datagram = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600));
    const platform::Ipv4Endpoint from = who == 0 ? directory : who == 1 ? kPeer : kStranger;
    endpoints.DispatchUdpDatagram(protocol::MessageView{datagram.data(), datagram.size()}, from);
    s.ports.loop.RunPosted();
    if (input.ConsumeBool()) s.ports.loop.Advance(input.ConsumeIntegralInRange<int>(0, 40'000), s.session);
  }
  network.session = nullptr;
  endpoints.StopHearingPeer(endpoints.HeardPeer());
  return 0;
}
