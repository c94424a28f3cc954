// A peer's RTCP as the RTP receive thread reads it: any compound packet, one after another into one
// reader, never reads past its bytes and never asks again more than the bound.
//
// Input: a sequence of (length, packet) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "rtp/rtcp_feedback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  rtp::RtcpReader reader(0x11223344);
  while (input.remaining_bytes() > 0) {
    const std::vector<uint8_t> packet = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 1500));
    const rtp::RtcpFeedback got = reader.Read(packet);
    if (got.nacked.size() > rtp::kMaxNacked) __builtin_trap();
  }
  return 0;
}
