// A request to the mail server signed by the device key of the number it speaks for: the method,
// the target (path and query), the number, the time and a hash of the body, signed under
// kMailRequestDomain and carried in three headers. The server takes a request only when the
// signature is the key that the directory binds to the number, the time is near its own clock,
// and it has not seen the signature before (mail_auth.h), so a request cannot be forged, moved
// to another target or body, or played again.
//
// Plain functions without shared state; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wire_protocol.h"
#include "secure/device_key.h"

namespace secure {

inline constexpr const char* kMailRequestDomain = "orvane-mail-request-1";
inline constexpr const char* kNumberHeader = "X-Orvane-Number";
inline constexpr const char* kTimeHeader = "X-Orvane-Time";
inline constexpr const char* kSignatureHeader = "X-Orvane-Signature";

struct MailRequest {
  std::string method;  // "GET", "PUT", "POST" or "DELETE"
  std::string target;  // the path and query as sent
  std::string number;  // who speaks
  int64_t unixMs = 0;
  std::string_view body;
};

// The signature's header value: 128 hexadecimal digits.
std::string SignMailRequest(const DeviceKey& key, const MailRequest& request);
// Whether signatureHex is the key's signature over the request.
bool VerifyMailRequest(const protocol::KeyBytes& key, const MailRequest& request, std::string_view signatureHex);

}  // namespace secure
