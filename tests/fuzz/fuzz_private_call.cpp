// The private call's messages, which the peer, or anyone on the path, may send with any bytes: a
// callee that has answered a real Commit and a caller that has a real Key each take the input as
// their peer's next message, and a call's sealed channel opens it. Whatever comes, nothing reads
// outside the message, a handshake never both finishes and fails, and what the channel seals opens
// again to itself.
//
// Input: a sequence of (where, message) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "protocol/wire_protocol.h"
#include "secure/handshake.h"
#include "secure/sealed_channel.h"

namespace {

std::array<uint8_t, 32> Filled(uint8_t first) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

secure::CallBinding Binding(secure::Role role, const char* own, const char* peer) {
  secure::CallBinding b;
  b.role = role;
  b.callValue = 0x1234;
  b.ownNumber = own;
  b.peerNumber = peer;
  b.ownDeviceIdHex = role == secure::Role::Caller ? "A1A1A1A1A1A1A1A1A1A1" : "B2B2B2B2B2B2B2B2B2B2";
  return b;
}

void Check(const secure::Handshake& h) {
  if (h.Finished() && h.Failed()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const secure::DeviceKey aliceKey = secure::DeviceKey::FromSeed(Filled(1));
  static const secure::DeviceKey bobKey = secure::DeviceKey::FromSeed(Filled(2));
  secure::Handshake caller(aliceKey, Binding(secure::Role::Caller, "1001", "2002"), Filled(10));
  secure::Handshake callee(bobKey, Binding(secure::Role::Callee, "2002", "1001"), Filled(20));
  const protocol::OutgoingMessage commit = *caller.Start();
  const secure::HandshakeStep key = callee.OnMessage(commit.View());
  caller.OnMessage(key.reply->View());
  secure::CallKey one{}, two{};
  one.fill(1);
  two.fill(2);
  secure::SealedChannel channel(0x1234, one, two, 0);
  secure::SealedChannel mirror(0x1234, two, one, 0);
  std::vector<uint8_t> opened(protocol::kVideoMessageCapacity);
  std::vector<uint8_t> sealed(protocol::kVideoMessageCapacity + protocol::private_call::kSealOverhead);

  FuzzedDataProvider input(data, size);
  uint32_t now = 0;
  while (input.remaining_bytes() > 0) {
    const int where = input.ConsumeIntegralInRange<int>(0, 3);
    const std::vector<uint8_t> message = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 256));
    const protocol::MessageView view{message.data(), message.size()};
    switch (where) {
      case 0: callee.OnMessage(view); break;
      case 1: caller.OnMessage(view); break;
      case 2:
        if (protocol::PrivateCallKind(view) == protocol::private_call::kSealed) {
          mirror.Open(view, opened.data(), opened.size(), now);
        }
        break;
      default: {
        now += 600000;
        const size_t n = channel.Seal(message.data(), message.size(), sealed.data(), sealed.size(), now);
        const protocol::MessageView sealedView{sealed.data(), n};
        const secure::OpenResult result = mirror.Open(sealedView, opened.data(), opened.size(), now);
        if (n == 0 || result.outcome != secure::OpenOutcome::Opened || result.size != message.size() ||
            !std::equal(message.begin(), message.end(), opened.begin())) {
          __builtin_trap();
        }
        break;
      }
    }
    Check(caller);
    Check(callee);
  }
  return 0;
}
