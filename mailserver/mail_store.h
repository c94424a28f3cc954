// orvane-mail's store: the sealed sign mails of each recipient, each in a file of its own, and the
// uploads on their way in.
//
// - A message is stored as FOLDER/<recipient>/<id>.orvm, where the id tells when it arrived, who
//   sent it and how long it is (MailEntry); the bytes are the sender's sealed message (sign_mail.h),
//   which the server cannot open: it checks only that they start as a sealed message does.
// - An upload is written to FOLDER/incoming/<upload>.part, at the offset it has reached, in pieces
//   of at most kMaxPieceBytes, so a broken connection resumes where it broke. Its last piece makes
//   it a message: the file is flushed to the disk and renamed into the recipient's folder, so a
//   crash or a full disk leaves either no message or the whole one. A start of the server empties
//   incoming: a phone whose upload was cut by a restart sends its message again.
// - Limits: kMaxMessagesPerRecipient messages and kMaxBytesPerRecipient bytes wait for one
//   recipient (uploads on their way count); a sender starts at most kMessagesPerSenderPerDay
//   uploads in 24 hours and has at most kOpenUploadsPerSender open; a message is at most
//   kMaxMessageBytes; messages are deleted kRetentionMs after they arrived, open uploads
//   kUploadIdleMs after their last piece.
//
// The HTTP server's worker threads call every method at the same time: the table of uploads and
// the senders' counts are under one lock, which is not held while a piece is written or a message
// flushed (an upload that is being written is marked busy, and a second piece for it is refused).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mutex.h"
#include "core/units.h"

namespace mailserver {

inline constexpr int kMaxMessagesPerRecipient = 50;
inline constexpr uint64_t kMaxBytesPerRecipient = 500ULL * 1024 * 1024;
// Three minutes at 1.5 Mbit/s, sealed.
inline constexpr uint64_t kMaxMessageBytes = 36ULL * 1024 * 1024;
inline constexpr int kMessagesPerSenderPerDay = 20;
inline constexpr int kOpenUploadsPerSender = 4;
inline constexpr core::Milliseconds kDayMs{24 * 3600 * 1000};
inline constexpr core::Milliseconds kRetentionMs = 30 * kDayMs;
inline constexpr core::Milliseconds kUploadIdleMs{3600 * 1000};
inline constexpr size_t kMaxPieceBytes = 1024 * 1024;
inline constexpr uint32_t kMaxSeconds = 180;

// A stored message as a listing shows it.
struct MailEntry {
  std::string id;
  std::string sender;
  int64_t unixMs = 0;
  uint32_t seconds = 0;
  uint64_t bytes = 0;
};

enum class MailResult {
  Ok,
  NotFound,         // no such upload of this sender, or no such message of this recipient
  BadRequest,       // a number, size, length or id out of shape
  RecipientFull,    // the recipient's quota is used up
  SenderLimit,      // the sender's uploads of the day, or its open ones, are used up
  TooLarge,         // the message is larger than kMaxMessageBytes, or a piece than kMaxPieceBytes
  WrongOffset,      // the piece does not start where the upload is; the answer says where it is
  NotSealed,        // the first piece does not start as a sealed message
  Busy,             // another piece of the upload is being written
  NoRoom,           // the disk refused the bytes; nothing of the upload is kept
};

struct UploadStart {
  MailResult result = MailResult::Ok;
  std::string uploadId;
};

struct PieceOutcome {
  MailResult result = MailResult::Ok;
  uint64_t offset = 0;      // where the upload is now
  bool completed = false;   // the piece was the last: the message is stored
  std::string recipient;    // whose message it is, once completed
};

class MailStore {
 public:
  explicit MailStore(std::string folder) : folder_(std::move(folder)) {}
  MailStore(const MailStore&) = delete;
  MailStore& operator=(const MailStore&) = delete;

  // Makes the folders, empties incoming, deletes expired messages and counts each sender's
  // messages of the last day; the problem, or an empty text.
  std::string Open(int64_t nowUnixMs);

  UploadStart StartUpload(const std::string& sender, const std::string& recipient, uint64_t bytes, uint32_t seconds,
                          int64_t nowUnixMs);
  // A piece of the sender's upload at offset.
  PieceOutcome AddPiece(const std::string& sender, const std::string& uploadId, uint64_t offset, std::string_view piece,
                        int64_t nowUnixMs);
  // Where the sender's upload is; none when there is no such upload.
  std::optional<uint64_t> UploadOffset(const std::string& sender, const std::string& uploadId) const;

  // The recipient's messages, oldest first.
  std::vector<MailEntry> Inbox(const std::string& recipient) const;
  // The message's bytes; false when the recipient has no message with this id.
  bool Read(const std::string& recipient, const std::string& id, std::string* bytes) const;
  bool Delete(const std::string& recipient, const std::string& id);

  // How many messages wait for each recipient that has some.
  std::vector<std::pair<std::string, uint16_t>> Counts() const;
  // Deletes expired messages and forgets idle uploads.
  void Sweep(int64_t nowUnixMs);

 private:
  struct Upload {
    std::string sender;
    std::string recipient;
    uint64_t bytes = 0;
    uint32_t seconds = 0;
    uint64_t offset = 0;
    int64_t lastPieceMs = 0;
    bool busy = false;
  };
  std::string IncomingPath(const std::string& uploadId) const;
  std::string RecipientFolder(const std::string& recipient) const;
  // Messages and bytes waiting for the recipient, uploads on their way included.
  void RecipientLoad(const std::string& recipient, int* messages, uint64_t* bytes) const REQUIRES(mutex_);
  // The upload's end: a stored message (true) or nothing; the upload is forgotten either way.
  bool Complete(const std::string& uploadId, const Upload& upload, int64_t nowUnixMs);
  void Forget(const std::string& uploadId) REQUIRES(mutex_);

  std::string folder_;
  mutable core::Mutex mutex_;
  std::unordered_map<std::string, Upload> uploads_ GUARDED_BY(mutex_);
  // When each sender started its uploads of the last day.
  std::unordered_map<std::string, std::vector<int64_t>> senderDay_ GUARDED_BY(mutex_);
};

// The message's id, when the text is one: arrival time, sender, seconds and a random part.
std::optional<MailEntry> ParseMailId(std::string_view id);

}  // namespace mailserver
