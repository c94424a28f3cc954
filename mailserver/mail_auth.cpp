/*
 * Decides whether a request comes from the holder of its number and is new. Check runs the cheap
 * tests of shape and clock before the directory lookup and the signature, and ends in FirstSight.
 * There seen_ finds a signature and seenByTime_ finds the oldest; both must change together under
 * the lock.
 */
#include "mailserver/mail_auth.h"

#include <cstdlib>

#include "core/owner_file.h"

namespace mailserver {

CallerCheck RequestChecker::Check(const secure::MailRequest& request, std::string_view signatureHex,
                                  int64_t nowUnixMs) {
  // 128 hex digits spell the 64 bytes of a signature.
  if (!core::PlausibleNumber(request.number) || signatureHex.size() != 128) return CallerCheck::Unsigned;
  if (std::llabs(request.unixMs - nowUnixMs) > int64_t{kRequestClockSlackMs.value}) return CallerCheck::ClockOff;
  const NumberKey key = lookup_(request.number);
  if (key.kind == NumberKey::Kind::NoAnswer) return CallerCheck::NoDirectory;
  protocol::SignatureBytes signature{};
  if (key.kind != NumberKey::Kind::Bound || !secure::BytesFromHex(signatureHex, signature.data(), signature.size()) ||
      !secure::VerifyMailRequest(key.key, request, signatureHex)) {
    return CallerCheck::NotHolder;
  }
  // Only a signature that checks is remembered, so strangers cannot fill the table.
  return FirstSight(signature, nowUnixMs);
}

CallerCheck RequestChecker::FirstSight(const protocol::SignatureBytes& signature, int64_t nowUnixMs) {
  core::MutexLock lock(mutex_);
  // The window is twice the slack because a request stamped five minutes ahead stays acceptable
  // for ten minutes after it is first seen. Entries are ordered by time, so the loop stops at the
  // first one young enough.
  while (!seenByTime_.empty() && core::Between(seenByTime_.begin()->first, nowUnixMs) > 2 * kRequestClockSlackMs) {
    seen_.erase(seenByTime_.begin()->second);
    seenByTime_.erase(seenByTime_.begin());
  }
  std::string bytes(reinterpret_cast<const char*>(signature.data()), signature.size());
  if (seen_.count(bytes) != 0) return CallerCheck::Replayed;
  // Tested after expiry and after the replay test, so a full table still reports a known signature
  // as Replayed.
  if (seen_.size() >= capacity_) return CallerCheck::Busy;
  const auto at = seen_.emplace(std::move(bytes), nowUnixMs).first;
  // A multimap, because several requests can arrive in the same millisecond.
  seenByTime_.emplace(nowUnixMs, at->first);
  return CallerCheck::Ok;
}

const char* CallerCheckText(CallerCheck check) {
  switch (check) {
    case CallerCheck::Ok: return "ok";
    case CallerCheck::Unsigned: return "The request is not signed.";
    case CallerCheck::ClockOff: return "The request's clock is more than five minutes from the server's: set the clock.";
    case CallerCheck::Replayed: return "The request was sent before.";
    case CallerCheck::NotHolder: return "The request is not signed by the key that holds its number.";
    case CallerCheck::NoDirectory: return "The mail server cannot reach the directory server now.";
    case CallerCheck::Busy: return "The mail server is busy: try again in a few minutes.";
  }
  return "";
}

}  // namespace mailserver
