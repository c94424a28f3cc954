// Orvane's own messages, which any peer or server may send with any field value: the quality
// link's Capabilities and ReceiverReports driving the rate control, with the encoder's target read
// after each, the peer's LiveText through the receiver that shows it, and the directory server's
// NumberHeld.
//
// Input: a sequence of (time step, message) records; each message goes where its tag sends it
// (anything else counts as a VideoData of its size).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "call/live_text.h"
#include "core/phone_state.h"
#include "net/network.h"
#include "protocol/wire_protocol.h"
#include "video/quality_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A phone's network, not started: its directory client takes the server's messages.
  static core::PhoneState& phone = *new core::PhoneState();
  static net::Network& network = *[] {
    auto* made = new net::Network(phone, net::NetworkConfig{});
    made->Directory().SetHandlers({[](const std::string&) {}, nullptr});
    return made;
  }();
  FuzzedDataProvider input(data, size);
  video::QualityLink link(true, [](const protocol::OutgoingMessage&) { return true; });
  uint32_t now = input.ConsumeIntegral<uint32_t>();
  uint16_t sequence = input.ConsumeIntegral<uint16_t>();
  call::LiveTextReceiver liveText;
  while (input.remaining_bytes() > 0) {
    now += input.ConsumeIntegralInRange<uint32_t>(0, 2000);
    const std::vector<uint8_t> message = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 1100));
    const protocol::MessageView view{message.data(), message.size()};
    if (protocol::QualityKind(view) == protocol::quality::kLiveText) {
      if (const std::optional<protocol::LiveTextFields> fields = protocol::ParseLiveText(view)) {
        for (const call::LiveLine& line : liveText.Receive(*fields).finished) {
          if (line.text.size() > 4 * call::kLiveLineCharacters) __builtin_trap();
        }
        if (liveText.Live().size() > 4 * call::kLiveLineCharacters) __builtin_trap();
      }
    } else if (protocol::QualityKind(view) != 0) {
      link.OnMessage(view, now);
    } else if (protocol::NumberCheckKind(view) != 0) {
      network.Directory().OnDirectoryProbeRsp(view);
    } else {
      link.NoteVideoDataArrived(sequence++, message.size(), now);
    }
    link.NoteVideoDataSent(sequence, now);
    const video::EncoderTarget target = link.Target(640, 480, now);
    if (target.bitRate.value < 0 || target.rate <= 0 || target.width <= 0 || target.height <= 0) __builtin_trap();
  }
  return 0;
}
