// Orvane's own messages, which any peer or server may send with any field value: the quality
// link's Capabilities and ReceiverReports driving the rate control, the encoder's target read
// between them, and the directory server's NumberHeld.
//
// Input: a sequence of (what, time step, message) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "core/process_state.h"
#include "net/directory_client.h"
#include "protocol/wire_protocol.h"
#include "video/quality_link.h"

namespace {

int g_numberChanges = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    video::SetQualityExtension(true);
    net::InstallNumberHeldHandler([](const std::string&) { ++g_numberChanges; });
    return true;
  }();
  (void)ready;
  FuzzedDataProvider input(data, size);
  video::StartQualityLink();
  uint32_t now = input.ConsumeIntegral<uint32_t>();
  uint16_t sequence = input.ConsumeIntegral<uint16_t>();
  while (input.remaining_bytes() > 0) {
    now += input.ConsumeIntegralInRange<uint32_t>(0, 2000);
    const std::vector<uint8_t> message = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    const protocol::MessageView view{message.data(), message.size()};
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: video::OnQualityMessage(view, now); break;
      case 1: video::NoteVideoDataArrived(sequence++, message.size(), now); break;
      case 2: video::NoteVideoDataSent(sequence, now); break;
      case 3: {
        const video::EncoderTarget target = video::CurrentEncoderTarget(input.ConsumeIntegralInRange<int>(0, 4096),
                                                                         input.ConsumeIntegralInRange<int>(0, 4096), now);
        if (target.kbps < 0 || target.rate <= 0 || target.width <= 0) __builtin_trap();
        break;
      }
      default: net::OnDirectoryProbeRsp(view); break;
    }
  }
  return 0;
}
