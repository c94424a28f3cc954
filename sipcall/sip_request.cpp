/*
 * Turns a parsed SIP message into the few values a call needs, with ReadInvite taking the offer
 * through SdpOf. ParseRequest runs a raw datagram through libre's parser first and then the same
 * reading, so both paths see an INVITE alike.
 */
#include "sipcall/sip_request.h"

#include <sys/socket.h>

extern "C" {
#include <re/re_types.h>
#include <re/re_fmt.h>
#include <re/re_list.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_msg.h>
#include <re/re_sa.h>
#include <re/re_uri.h>
#include <re/re_sip.h>
}

#include "sipcall/libre.h"

namespace sipcall {

InviteParts ReadInvite(const sip_msg& message) {
  return InviteParts{TextOf(message.from.auri), TextOf(message.from.dname), AddressOf(message.src), SdpOf(message)};
}

std::string_view SdpOf(const sip_msg& message) {
  // A body of another content type counts as no offer, just as a missing one does.
  if (message.mb == nullptr || !msg_ctype_cmp(&message.ctyp, "application", "sdp")) return {};
  return {reinterpret_cast<const char*>(mbuf_buf(message.mb)), mbuf_get_left(message.mb)};
}

ParsedRequest ParseRequest(std::span<const uint8_t> datagram) {
  ParsedRequest parsed;
  if (!StartLibre()) return parsed;
  mbuf* buffer = BufferOf(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  if (buffer == nullptr) return parsed;
  sip_msg* message = nullptr;
  if (sip_msg_decode(&message, buffer) == 0 && message != nullptr) {
    parsed.request = message->req;
    if (message->req && pl_strcmp(&message->met, "INVITE") == 0) {
      InviteParts parts = ReadInvite(*message);
      parsed.offer = std::string(parts.offer);
      // The view points into the message's buffer, released below; only the owned copy in
      // parsed.offer may outlive it.
      parts.offer = {};
      parsed.invite = std::move(parts);
    }
  }
  mem_deref(message);
  mem_deref(buffer);
  return parsed;
}

}  // namespace sipcall
