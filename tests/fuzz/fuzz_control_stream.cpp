// A control connection's bytes in any pieces: the framing that cuts whole messages off the stream,
// and the control dispatch table they go to.
//
// Input: a sequence of pieces as the receive calls would return them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "core/phone_state.h"
#include "net/network.h"
#include "protocol/wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A phone's network, not started: its dispatch table with nobody to hand the call's messages to.
  static core::PhoneState& phone = *new core::PhoneState();
  static net::Network& network = *new net::Network(phone, net::NetworkConfig{});
  FuzzedDataProvider input(data, size);
  protocol::ControlStream stream(net::kControlReceiveBufferSize);
  const platform::Ipv4Endpoint peer{(198u << 24) | (51u << 16) | (100u << 8) | 9u, 51234};
  size_t dispatched = 0;
  while (input.remaining_bytes() > 0) {
    const std::vector<uint8_t> piece = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 4096));
    stream.Receive(piece.data(), piece.size(), [&](const protocol::MessageView& message) {
      // A whole message: its header says its length, and that is what was handed on.
      if (message.size < protocol::kHeaderLength || message.U16(protocol::kLengthOffset) != message.size) __builtin_trap();
      network.Receive().DispatchControlMessage(message, peer);
      ++dispatched;
    });
    if (stream.Buffered() > net::kControlReceiveBufferSize + 4096) __builtin_trap();
  }
  return 0;
}
