// A peer's SDP as the SIP agent takes it: any offer into the answer, any answer to this phone's
// offer, through libre's parser; what is agreed always names a port and a payload type in range.
//
// Input: the SDP text, whole.
#include <cstdint>
#include <string_view>

#include "sipcall/media_description.h"

namespace {

void CheckAgreed(const sipcall::AgreedMedia& agreed) {
  if (agreed.video && (agreed.video->port == 0 || agreed.video->payloadType > 127)) __builtin_trap();
  if (agreed.text && (agreed.text->port == 0 || agreed.text->types.t140 > 127 || agreed.text->types.red > 127)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sdp(reinterpret_cast<const char*>(data), size);
  const sipcall::LocalMedia local{"192.0.2.10", 40000, 40002, 40004};
  if (auto answering = sipcall::MediaDescription::Make(local)) {
    const auto answer = answering->Answer(sdp);
    if (answer && !answering->Agreed().video && !answering->Agreed().text) __builtin_trap();
    CheckAgreed(answering->Agreed());
  }
  if (auto offering = sipcall::MediaDescription::Make(local)) {
    offering->Offer();
    offering->TakeAnswer(sdp);
    CheckAgreed(offering->Agreed());
  }
  return 0;
}
