// The phone's side of orvane-mail: every request signed by the device key for the phone's number
// (mail_request.h), over HTTPS to the mail server that the settings name (ORVANE_MAIL_HOST, its
// key pinned by ORVANE_MAIL_PIN when the certificate is its own).
//
// - SendSignMail uploads a sealed message in pieces of kUploadPieceBytes. A broken connection
//   waits a little longer each time (kResumeWaitMs), asks where the upload is and goes on from there; an upload the server no longer knows (it was
//   restarted) starts again from the beginning, at most kFreshStarts times.
// - ListSignMail, FetchSignMail and DeleteSignMail read and change the phone's own inbox.
//
// Plain functions that wait for the network: call them from a thread of their own (never the GUI
// thread nor a receive thread). They share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/units.h"
#include "platform/settings.h"
#include "secure/device_key.h"
#include "services/http_client.h"

namespace mail {

inline constexpr size_t kUploadPieceBytes = 256 * 1024;
inline constexpr int kFreshStarts = 3;
inline constexpr int kResumesPerPiece = 4;
// The wait before the n-th resume of a piece: n times this.
inline constexpr core::Milliseconds kResumeWaitMs{1000};
inline constexpr size_t kMaxFetchBytes = 40 * 1024 * 1024;
inline constexpr size_t kMaxListBytes = 64 * 1024;

struct MailServer {
  std::string hostAndPort;  // empty: there is no mail server
  services::HttpTransport transport;
};
// Where the phone's settings put the mail server.
MailServer MailServerFromSettings(const platform::Settings& settings);

struct MailIdentity {
  std::string number;
  const secure::DeviceKey* key = nullptr;
};

enum class MailOutcome { Done, Refused, Unreachable };
struct MailAnswer {
  MailOutcome outcome = MailOutcome::Unreachable;
  long status = 0;
  std::string text;  // the server's text of a refusal
};

// Uploads the sealed message to the recipient; seconds is its length.
MailAnswer SendSignMail(const MailServer& server, const MailIdentity& identity, const std::string& recipient,
                        const std::vector<uint8_t>& sealed, uint32_t seconds);

struct InboxEntry {
  std::string id;
  std::string sender;
  int64_t unixMs = 0;
  uint32_t seconds = 0;
  uint64_t bytes = 0;
};
std::optional<std::vector<InboxEntry>> ListSignMail(const MailServer& server, const MailIdentity& identity);
std::optional<std::vector<uint8_t>> FetchSignMail(const MailServer& server, const MailIdentity& identity,
                                                  const std::string& id);
MailAnswer DeleteSignMail(const MailServer& server, const MailIdentity& identity, const std::string& id);

// The inbox's lines; lines out of shape are left out.
std::vector<InboxEntry> ParseInbox(std::string_view text);

}  // namespace mail
