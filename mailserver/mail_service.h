// orvane-mail's requests and answers, without HTTP: what each path does, who may ask it, and the
// texts of its refusals. Every request is signed (mail_auth.h); the number that signed it is the
// sender of an upload and the recipient whose inbox is read or changed, so nobody reads, deletes or
// fills another's messages in their name.
//
//   POST   /mail/v1/uploads?to=NUMBER&bytes=N&seconds=S   201, the upload's id
//   GET    /mail/v1/uploads/ID                            200, where the upload is
//   PUT    /mail/v1/uploads/ID?offset=N  (a piece)        200, where it is now; "stored" once whole
//   GET    /mail/v1/inbox                                 200, a line a message: id, sender, time, seconds, bytes
//   GET    /mail/v1/inbox/ID                              200, the sealed message
//   DELETE /mail/v1/inbox/ID                              200, "deleted"
//
// A stored or deleted message has the directory tell the recipient's phone the new count.
// The HTTP server's worker threads call Handle at the same time; the store, the checker and the
// link are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mailserver/mail_auth.h"
#include "mailserver/mail_store.h"

namespace mailserver {

inline constexpr const char* kMailboxFullText =
    "This user's mailbox is full: 50 sign mails or 500 MB wait for them. Try again when they have watched some.";
inline constexpr const char* kSenderLimitText =
    "You have sent as many sign mails as one day allows (20), or have four on their way. Try again later.";
inline constexpr const char* kNotOrvaneText = "This user cannot receive sign mail.";

struct MailHttpRequest {
  std::string method;
  std::string path;
  std::string target;  // the path and query as sent: what the signature covers
  std::map<std::string, std::string> query;
  std::string number;     // kNumberHeader
  std::string time;       // kTimeHeader
  std::string signature;  // kSignatureHeader
  std::string_view body;
};

struct MailHttpAnswer {
  int status = 200;
  std::string contentType = "text/plain";
  std::string body;
};

using TellCount = std::function<void(const std::string& number, uint16_t count)>;

class MailService {
 public:
  MailService(MailStore& store, RequestChecker& checker, KeyLookup lookup, TellCount tell)
      : store_(store), checker_(checker), lookup_(std::move(lookup)), tell_(std::move(tell)) {}

  MailHttpAnswer Handle(const MailHttpRequest& request, int64_t nowUnixMs);

 private:
  MailHttpAnswer StartUpload(const MailHttpRequest& request, const std::string& sender, int64_t nowUnixMs);
  MailHttpAnswer Piece(const MailHttpRequest& request, const std::string& sender, const std::string& id,
                       int64_t nowUnixMs);
  void TellInbox(const std::string& recipient);

  MailStore& store_;
  RequestChecker& checker_;
  KeyLookup lookup_;
  TellCount tell_;
};

}  // namespace mailserver
