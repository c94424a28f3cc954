// What a peer's SIP request says of the call it asks for, read from libre's parsed message: the
// caller's address and name, where it came from, and its offer. The SIP agent reads every INVITE
// through it; the SIP fuzz target reads any datagram through libre's parser and it.
//
// Plain values, any thread (the SIP thread in the agent).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sip_msg;

namespace sipcall {

struct InviteParts {
  std::string fromUri;      // sip:... as the From header names it
  std::string displayName;  // as the caller gave it, possibly empty: shown only escaped
  std::string sourceIp;     // where the request came from
  std::string_view offer;   // the SDP body, empty when it carries none (a view into the message)
};

InviteParts ReadInvite(const sip_msg& message);
// A message's SDP body (an offer or an answer); empty when it carries none.
std::string_view SdpOf(const sip_msg& message);

// A datagram through libre's SIP parser: whether it is a request, and if it is an INVITE, what it
// says (the offer copied out). For the fuzz target and the tests.
struct ParsedRequest {
  bool request = false;
  std::optional<InviteParts> invite;
  std::string offer;  // the INVITE's offer, owned
};
ParsedRequest ParseRequest(std::span<const uint8_t> datagram);

}  // namespace sipcall
