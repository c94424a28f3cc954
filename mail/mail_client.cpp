#include "mail/mail_client.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "platform/settings.h"
#include "secure/mail_request.h"

namespace mail {
namespace {

int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One signed request.
services::HttpExchangeResult Signed(const MailServer& server, const MailIdentity& identity, const std::string& method,
                                    const std::string& target, std::string_view body, size_t maxAnswerBytes = 1024) {
  const int64_t now = UnixMs();
  services::HttpCall call;
  call.method = method;
  call.hostAndPort = server.hostAndPort;
  call.target = target;
  call.body = body;
  call.transport = server.transport;
  call.maxAnswerBytes = maxAnswerBytes;
  call.headerLines = {
      std::string(secure::kNumberHeader) + ": " + identity.number,
      std::string(secure::kTimeHeader) + ": " + std::to_string(now),
      std::string(secure::kSignatureHeader) + ": " +
          secure::SignMailRequest(*identity.key, {method, target, identity.number, now, body}),
      "Content-Type: application/octet-stream",
      // libcurl would wait a second for a "100 Continue" before each piece.
      "Expect:",
  };
  return services::HttpExchange(call);
}

MailAnswer AnswerOf(const services::HttpExchangeResult& result) {
  if (result.failedAt != services::HttpStage::Done) return {MailOutcome::Unreachable, 0, ""};
  const bool done = result.status >= 200 && result.status < 300;
  return {done ? MailOutcome::Done : MailOutcome::Refused, result.status, result.answer};
}

template <typename T>
bool Decimal(std::string_view text, T* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

enum class UploadStep { Stored, Lost, Failed };

// Sends the pieces from where the upload is; Lost when the server no longer knows it.
UploadStep SendPieces(const MailServer& server, const MailIdentity& identity, const std::string& upload,
                      const std::vector<uint8_t>& sealed, MailAnswer* answer) {
  uint64_t offset = 0;
  int resumes = 0;
  while (offset < sealed.size()) {
    const size_t size = std::min<uint64_t>(kUploadPieceBytes, sealed.size() - offset);
    const std::string_view piece(reinterpret_cast<const char*>(sealed.data()) + offset, size);
    const auto put = Signed(server, identity, "PUT", "/mail/v1/uploads/" + upload + "?offset=" + std::to_string(offset), piece);
    *answer = AnswerOf(put);
    if (answer->outcome == MailOutcome::Done) {
      if (put.answer == "stored") return UploadStep::Stored;
      if (!Decimal(put.answer, &offset) || offset > sealed.size()) return UploadStep::Failed;
      resumes = 0;
      continue;
    }
    if (answer->status == 404) return UploadStep::Lost;
    if (answer->outcome == MailOutcome::Refused && answer->status != 409) return UploadStep::Failed;
    // Broken, or the server is elsewhere than we thought: ask where the upload is.
    if (++resumes > kResumesPerPiece) return UploadStep::Failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{kResumeWaitMs.value} * resumes));
    const auto where = Signed(server, identity, "GET", "/mail/v1/uploads/" + upload, {});
    if (where.failedAt != services::HttpStage::Done) continue;
    if (where.status == 404) return UploadStep::Lost;
    if (where.status != 200 || !Decimal(where.answer, &offset) || offset > sealed.size()) return UploadStep::Failed;
  }
  return UploadStep::Failed;
}

}  // namespace

MailServer MailServerFromSettings(const platform::Settings& settings) {
  MailServer server;
  server.hostAndPort = settings.mailHost;
  server.transport.pinnedKey = settings.mailPin;
  return server;
}

MailAnswer SendSignMail(const MailServer& server, const MailIdentity& identity, const std::string& recipient,
                        const std::vector<uint8_t>& sealed, uint32_t seconds) {
  MailAnswer answer;
  for (int start = 0; start < kFreshStarts; ++start) {
    const auto started = Signed(server, identity, "POST",
                                "/mail/v1/uploads?to=" + recipient + "&bytes=" + std::to_string(sealed.size()) +
                                    "&seconds=" + std::to_string(seconds),
                                {});
    answer = AnswerOf(started);
    if (answer.outcome != MailOutcome::Done) return answer;
    switch (SendPieces(server, identity, started.answer, sealed, &answer)) {
      case UploadStep::Stored: return answer;
      case UploadStep::Failed:
        if (answer.outcome == MailOutcome::Done) answer = {MailOutcome::Refused, answer.status, "the mail server's answer is out of shape"};
        return answer;
      case UploadStep::Lost: break;
    }
  }
  return answer;
}

std::vector<InboxEntry> ParseInbox(std::string_view text) {
  std::vector<InboxEntry> entries;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    std::string_view fields[5];
    size_t count = 0;
    while (count < 5) {
      const size_t tab = std::min(line.find('\t'), line.size());
      fields[count++] = line.substr(0, tab);
      if (tab == line.size()) break;
      line.remove_prefix(tab + 1);
    }
    InboxEntry entry{std::string(fields[0]), std::string(fields[1])};
    if (count == 5 && !entry.id.empty() && Decimal(fields[2], &entry.unixMs) && Decimal(fields[3], &entry.seconds) &&
        Decimal(fields[4], &entry.bytes)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<std::vector<InboxEntry>> ListSignMail(const MailServer& server, const MailIdentity& identity) {
  const auto listed = Signed(server, identity, "GET", "/mail/v1/inbox", {}, kMaxListBytes);
  if (listed.failedAt != services::HttpStage::Done || listed.status != 200) return std::nullopt;
  return ParseInbox(listed.answer);
}

std::optional<std::vector<uint8_t>> FetchSignMail(const MailServer& server, const MailIdentity& identity,
                                                  const std::string& id) {
  const auto fetched = Signed(server, identity, "GET", "/mail/v1/inbox/" + id, {}, kMaxFetchBytes);
  if (fetched.failedAt != services::HttpStage::Done || fetched.status != 200) return std::nullopt;
  return std::vector<uint8_t>(fetched.answer.begin(), fetched.answer.end());
}

MailAnswer DeleteSignMail(const MailServer& server, const MailIdentity& identity, const std::string& id) {
  return AnswerOf(Signed(server, identity, "DELETE", "/mail/v1/inbox/" + id, {}));
}

}  // namespace mail
