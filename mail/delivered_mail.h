// Which sign mails this phone has opened: the identifier sealed inside each message (which only its
// sender could choose) beside the name the mail server lists it under. A server that delivers an
// old message again as new, under another name, is caught: the same identifier under another name
// is refused. The same name again (the person plays a message twice) is the same message.
//
// Kept in "sign_mail_ids" in the settings folder, owner-only: one line a message, its server name
// and its identifier in hexadecimal, the newest kMaxDeliveredMail of them.
//
// Main thread only; nothing shared.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "secure/sign_mail.h"

namespace mail {

inline constexpr const char* kDeliveredFileName = "sign_mail_ids";
inline constexpr size_t kMaxDeliveredMail = 10000;

class DeliveredMail {
 public:
  // The list in this file (empty: kept in memory only).
  explicit DeliveredMail(std::string path);

  // Whether the message may be shown: true the first time its identifier comes, and again under
  // the same name; false under another name. A first one is remembered.
  bool MayShow(const std::string& serverName, const secure::SignMailId& id);

 private:
  void Save() const;

  std::string path_;
  std::deque<std::pair<std::string, std::string>> opened_;  // oldest first: name, identifier in hex
};

}  // namespace mail
