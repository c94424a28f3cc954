/*
 * Turns a signed request into a status and a body. Handle checks the caller first and then picks
 * the action by path and method: an upload begins in StartUpload and grows through Piece, while
 * inbox requests go straight to the store. The store's results become HTTP statuses in Refusal.
 * When an upload completes or a message is deleted, TellInbox reports the recipient's new count.
 */
#include "mailserver/mail_service.h"

#include <charconv>

namespace mailserver {
namespace {

constexpr std::string_view kUploads = "/mail/v1/uploads";
constexpr std::string_view kInbox = "/mail/v1/inbox";

MailHttpAnswer Text(int status, std::string body) { return {status, "text/plain", std::move(body)}; }

bool Decimal(const std::map<std::string, std::string>& query, const char* name, uint64_t* value) {
  const auto found = query.find(name);
  // Nineteen digits always fit: 9999999999999999999 is below the uint64_t limit of
  // 18446744073709551615.
  if (found == query.end() || found->second.empty() || found->second.size() > 19) return false;
  const char* end = found->second.data() + found->second.size();
  const auto [stop, error] = std::from_chars(found->second.data(), end, *value);
  // The whole text must be used up, so "12x" is refused; a minus sign is refused too, as the type
  // is unsigned.
  return error == std::errc() && stop == end;
}

// The id after prefix + "/", when the path is exactly that.
bool IdAfter(std::string_view path, std::string_view prefix, std::string* id) {
  // The id needs at least one character, so "/mail/v1/uploads/" does not match.
  if (path.size() <= prefix.size() + 1 || path.substr(0, prefix.size()) != prefix || path[prefix.size()] != '/') {
    return false;
  }
  *id = std::string(path.substr(prefix.size() + 1));
  // A further slash, as in "/mail/v1/uploads/a/b", makes it no id; callers use id only when this
  // returns true.
  return id->find('/') == std::string::npos;
}

// For WrongOffset and Busy the body is the offset the store gave, a bare number the sender's
// program can read, where other refusals carry text for a person.
MailHttpAnswer Refusal(MailResult result, uint64_t offset) {
  switch (result) {
    case MailResult::Ok: return Text(200, std::to_string(offset));
    case MailResult::NotFound: return Text(404, "There is no such upload or message.");
    case MailResult::BadRequest: return Text(400, "The request is out of shape.");
    case MailResult::RecipientFull: return Text(507, kMailboxFullText);
    case MailResult::SenderLimit: return Text(429, kSenderLimitText);
    case MailResult::TooLarge: return Text(413, "The sign mail is longer than three minutes allow.");
    case MailResult::WrongOffset: return Text(409, std::to_string(offset));
    case MailResult::NotSealed: return Text(422, "The mail server takes only sealed sign mail.");
    case MailResult::Busy: return Text(409, std::to_string(offset));
    case MailResult::NoRoom: return Text(507, "The mail server has no room for this sign mail now.");
  }
  return Text(500, "");
}

}  // namespace

void MailService::TellInbox(const std::string& recipient) {
  // The inbox is counted afresh each time, so a lost message to the directory is made good by the
  // next one.
  tell_(recipient, static_cast<uint16_t>(store_.Inbox(recipient).size()));
}

MailHttpAnswer MailService::Handle(const MailHttpRequest& request, int64_t nowUnixMs) {
  int64_t sentMs = 0;
  const auto [stop, error] = std::from_chars(request.time.data(), request.time.data() + request.time.size(), sentMs);
  // An empty time or one with trailing characters counts as unsigned. A negative number does parse
  // and is left to the clock check.
  if (error != std::errc() || stop != request.time.data() + request.time.size()) {
    return Text(401, CallerCheckText(CallerCheck::Unsigned));
  }
  // This comes before any path is looked at, so a caller who fails it gets the same answer whether
  // or not the path exists.
  const CallerCheck check =
      checker_.Check({request.method, request.target, request.number, sentMs, request.body}, request.signature, nowUnixMs);
  // These two are the server's condition, not the caller's fault, hence 503. Neither leaves the
  // signature remembered, so the same request can be sent again while its clock is still near
  // enough.
  if (check == CallerCheck::NoDirectory || check == CallerCheck::Busy) return Text(503, CallerCheckText(check));
  if (check != CallerCheck::Ok) return Text(401, CallerCheckText(check));
  const std::string& caller = request.number;

  std::string id;
  if (request.path == kUploads && request.method == "POST") return StartUpload(request, caller, nowUnixMs);
  // A method not handled here falls through to the 404 at the end, as it does for the inbox paths.
  if (IdAfter(request.path, kUploads, &id)) {
    if (request.method == "PUT") return Piece(request, caller, id, nowUnixMs);
    if (request.method == "GET") {
      const std::optional<uint64_t> offset = store_.UploadOffset(caller, id);
      return offset ? Text(200, std::to_string(*offset)) : Refusal(MailResult::NotFound, 0);
    }
  }
  if (request.path == kInbox && request.method == "GET") {
    std::string lines;
    for (const MailEntry& entry : store_.Inbox(caller)) {
      // Fields are parted by tabs and each message ends with a newline; an empty inbox gives 200
      // with an empty body.
      lines += entry.id + "\t" + entry.sender + "\t" + std::to_string(entry.unixMs) + "\t" +
               std::to_string(entry.seconds) + "\t" + std::to_string(entry.bytes) + "\n";
    }
    return Text(200, lines);
  }
  if (IdAfter(request.path, kInbox, &id)) {
    if (request.method == "GET") {
      MailHttpAnswer answer{200, "application/octet-stream", ""};
      // The caller's number goes into the store call with the id, and a failed read is answered as
      // NotFound.
      return store_.Read(caller, id, &answer.body) ? answer : Refusal(MailResult::NotFound, 0);
    }
    if (request.method == "DELETE") {
      if (!store_.Delete(caller, id)) return Refusal(MailResult::NotFound, 0);
      TellInbox(caller);
      return Text(200, "deleted");
    }
  }
  return Text(404, "There is no such path.");
}

MailHttpAnswer MailService::StartUpload(const MailHttpRequest& request, const std::string& sender, int64_t nowUnixMs) {
  uint64_t bytes = 0, seconds = 0;
  const auto to = request.query.find("to");
  // The seconds are bounded here, before they are narrowed to uint32_t below; the size in bytes is
  // left for the store to judge.
  if (to == request.query.end() || !Decimal(request.query, "bytes", &bytes) || !Decimal(request.query, "seconds", &seconds) ||
      seconds > kMaxSeconds) {
    return Refusal(MailResult::BadRequest, 0);
  }
  // The recipient's key is looked up before the store is asked, so no upload begins for a number
  // without one. A silent directory gives 503 rather than 404, as the number may well have a key.
  const NumberKey recipient = lookup_(to->second);
  if (recipient.kind == NumberKey::Kind::NoAnswer) return Text(503, CallerCheckText(CallerCheck::NoDirectory));
  if (recipient.kind != NumberKey::Kind::Bound) return Text(404, kNotOrvaneText);
  const UploadStart start = store_.StartUpload(sender, to->second, bytes, static_cast<uint32_t>(seconds), nowUnixMs);
  if (start.result != MailResult::Ok) return Refusal(start.result, 0);
  return Text(201, start.uploadId);
}

MailHttpAnswer MailService::Piece(const MailHttpRequest& request, const std::string& sender, const std::string& id,
                                  int64_t nowUnixMs) {
  uint64_t offset = 0;
  if (!Decimal(request.query, "offset", &offset)) return Refusal(MailResult::BadRequest, 0);
  const PieceOutcome outcome = store_.AddPiece(sender, id, offset, request.body, nowUnixMs);
  // The offset goes along with the refusal, so a sender whose piece did not fit learns where to go
  // on.
  if (outcome.result != MailResult::Ok) return Refusal(outcome.result, outcome.offset);
  if (!outcome.completed) return Text(200, std::to_string(outcome.offset));
  // Reached only when the last piece completes the message. The caller here is the sender, so the
  // number to tell comes from the store's outcome.
  TellInbox(outcome.recipient);
  return Text(200, "stored");
}

}  // namespace mailserver
