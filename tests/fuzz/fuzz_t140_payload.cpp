// Text as it is typed over RTP as a peer may send it: any packets, in any order, of either payload
// type, into the receiver, whose text is always UTF-8; and any text typed at any times comes back
// whole through the sender and the receiver when no packet is lost.
//
// Input: text to type in pieces at steps of time, then (sequence step, payload type, payload) records.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rtp/t140_payload.h"

namespace {

constexpr rtp::T140PayloadTypes kTypes{99, 98};

bool IsUtf8(const std::string& text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  return rtp::ValidUtf8(bytes) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);

  // The round trip, with the text made valid first (the panel's text always is).
  rtp::T140Sender sender(kTypes);
  rtp::T140Receiver back(kTypes);
  std::string typed, received;
  uint16_t sequence = 0;
  std::chrono::milliseconds now{0};
  const int pieces = input.ConsumeIntegralInRange<int>(0, 20);
  for (int i = 0; i < pieces; ++i) {
    const std::vector<uint8_t> raw = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 1500));
    std::string piece = rtp::ValidUtf8(raw);
    for (size_t at = piece.find(rtp::kByteOrderMark); at != std::string::npos; at = piece.find(rtp::kByteOrderMark)) {
      piece.erase(at, rtp::kByteOrderMark.size());
    }
    typed += piece;
    sender.Type(piece);
    now += std::chrono::milliseconds{input.ConsumeIntegralInRange<int>(0, 1000)};
    while (auto packet = sender.Due(now)) received += back.Take(sequence++, kTypes.red, packet->payload);
  }
  // Twenty pieces of 1500 bytes go in at most thirty blocks, and each block's redundancy after it.
  for (int i = 0; i < 40 && sender.NextDue(); ++i) {
    now += rtp::kT140BufferTime;
    while (auto packet = sender.Due(now)) received += back.Take(sequence++, kTypes.red, packet->payload);
  }
  if (received != typed || sender.NextDue()) __builtin_trap();

  // Any packets at all.
  rtp::T140Receiver receiver(kTypes);
  uint16_t at = 0;
  while (input.remaining_bytes() > 0) {
    at = static_cast<uint16_t>(at + input.ConsumeIntegralInRange<int>(-2, 5));
    const uint8_t type = input.ConsumeBool() ? kTypes.red : input.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 1500));
    if (!IsUtf8(receiver.Take(at, type, payload))) __builtin_trap();
  }
  return 0;
}
