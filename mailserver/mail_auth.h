// Who is asking orvane-mail: a request counts only when it is signed (mail_request.h) by the
// device key that the directory server binds to the number it names, its clock is within
// kRequestClockSlackMs of the server's, and its signature has not been seen in the last
// 2 * kRequestClockSlackMs (a replayed request is refused, not served twice). Signatures are
// remembered as their 64 bytes, so another spelling of the same digits is the same signature; a
// table full of signatures still inside the window turns new requests away for a while rather
// than forget one that could then be played again.
//
// The HTTP server's worker threads call Check at the same time; the table of signatures seen is
// under its own lock, and the key lookup (the directory link, directory_keys.h) is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/mutex.h"
#include "core/units.h"
#include "protocol/wire_protocol.h"
#include "secure/mail_request.h"

namespace mailserver {

inline constexpr core::Milliseconds kRequestClockSlackMs{5 * 60 * 1000};
inline constexpr size_t kRememberedSignatures = 1 << 20;

// What the directory says about a number's key.
struct NumberKey {
  enum class Kind { Bound, NotBound, NoAnswer } kind = Kind::NoAnswer;
  protocol::KeyBytes key{};
};
using KeyLookup = std::function<NumberKey(const std::string& number)>;

enum class CallerCheck {
  Ok,
  Unsigned,      // a header missing or out of shape
  ClockOff,      // the request's time is too far from the server's
  Replayed,      // this signature was seen already
  NotHolder,     // the number is not held by a key, or the signature is not the key's
  NoDirectory,   // the directory did not answer
  Busy,          // more signed requests in the window than the server remembers
};

class RequestChecker {
 public:
  explicit RequestChecker(KeyLookup lookup, size_t rememberedSignatures = kRememberedSignatures)
      : lookup_(std::move(lookup)), capacity_(rememberedSignatures) {}

  // signatureHex and the request's number and time come from its headers.
  CallerCheck Check(const secure::MailRequest& request, std::string_view signatureHex, int64_t nowUnixMs);

 private:
  CallerCheck FirstSight(const protocol::SignatureBytes& signature, int64_t nowUnixMs);

  KeyLookup lookup_;
  const size_t capacity_;
  core::Mutex mutex_;
  // The signature's bytes to when it was seen.
  std::unordered_map<std::string, int64_t> seen_ GUARDED_BY(mutex_);
  std::multimap<int64_t, std::string> seenByTime_ GUARDED_BY(mutex_);
};

// The human text of a refusal, for the answer's body.
const char* CallerCheckText(CallerCheck check);

}  // namespace mailserver
