// A datagram as it reaches the SIP agent's port: libre's SIP parser, then what the agent reads of
// an INVITE (the caller's address and name, its offer) and the answer it would make to the offer.
// What is read is always within the datagram, and an answer always agrees on something.
//
// Input: the datagram, whole.
#include <cstdint>
#include <span>

#include "sipcall/media_description.h"
#include "sipcall/sip_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const sipcall::ParsedRequest parsed = sipcall::ParseRequest(std::span<const uint8_t>(data, size));
  if (!parsed.invite) return 0;
  if (!parsed.request) __builtin_trap();
  if (parsed.invite->fromUri.size() > size || parsed.invite->displayName.size() > size || parsed.offer.size() > size) {
    __builtin_trap();
  }
  if (auto description = sipcall::MediaDescription::Make({"192.0.2.10", 0, 40002, 40004})) {
    if (description->Answer(parsed.offer) && !description->Agreed().video && !description->Agreed().text) __builtin_trap();
  }
  return 0;
}
