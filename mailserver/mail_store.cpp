/*
 * Keeps sealed messages as plain files and takes them in piece by piece. StartUpload reserves a
 * place in uploads_ and makes an empty part file, AddPiece fills it in order, and the last piece
 * goes through Complete, which renames the part into the recipient's folder. There is no index of
 * stored messages: Inbox reads the folder each time and ParseMailId recovers the facts from the
 * file name, so Counts, Sweep, the quotas and the restart in Open all rest on those names. mutex_
 * guards only uploads_ and senderDay_. Open must run before uploads start, since it empties
 * incoming and rebuilds the senders' counts.
 */
#include "mailserver/mail_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/owner_file.h"
#include "secure/device_key.h"
#include "secure/sign_mail.h"

namespace mailserver {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMessageSuffix = ".orvm";
constexpr size_t kRandomDigits = 16;

// Each byte gives two digits, high half first, so 0xa7 becomes "a7" and 8 bytes give the 16 digits
// that ParseMailId expects.
std::string RandomHex() {
  std::array<uint8_t, kRandomDigits / 2> bytes{};
  secure::RandomBytes(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  // The largest int64_t has 19 digits, so a longer text is refused before parsing.
  if (text.empty() || text.size() > 19) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars stops quietly at the first character that is no digit: "12x" yields 12 with end at
  // the x, and only the comparison with the text's end refuses it.
  return error == std::errc() && end == text.data() + text.size();
}

// A rename is an entry in the folder, not in the file, so the folder needs its own fsync before
// the new name is sure to outlast a power cut.
bool SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Writes the whole piece at offset; false on any shortfall (a full disk, a size limit).
bool WriteAt(int fd, std::string_view piece, uint64_t offset) {
  size_t written = 0;
  while (written < piece.size()) {
    // pwrite may take fewer bytes than asked, so the loop goes on from what was written. A result
    // of 0 ends it too, or it could spin forever.
    const ssize_t put = ::pwrite(fd, piece.data() + written, piece.size() - written, static_cast<off_t>(offset + written));
    if (put <= 0) return false;
    written += static_cast<size_t>(put);
  }
  return true;
}

// A piece's outcome that stores no message.
PieceOutcome WithoutMessage(MailResult result, uint64_t offset = 0) { return {result, offset, false, ""}; }

}  // namespace

std::optional<MailEntry> ParseMailId(std::string_view id) {
  // <arrival ms>-<sender>-<seconds>-<16 hexadecimal digits>
  std::array<std::string_view, 4> parts;
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The first three parts end at a dash and the last takes the whole rest, so a surplus dash
    // lands in the tail and fails the digit check. With "1700000000000-..." the dash is at 13 and
    // the next part starts at 14.
    const size_t dash = i + 1 < parts.size() ? id.find('-', at) : id.size();
    if (dash == std::string_view::npos) return std::nullopt;
    parts[i] = id.substr(at, dash - at);
    at = dash + 1;
  }
  MailEntry entry;
  entry.id = std::string(id);
  entry.sender = std::string(parts[1]);
  const bool hexTail = parts[3].size() == kRandomDigits &&
                       std::all_of(parts[3].begin(), parts[3].end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
  // Read and Delete build a path from an id only after it has passed here, so loosening a check
  // widens which file names they can reach. The bytes field stays 0; Inbox fills it in.
  if (!ParseDecimal(parts[0], &entry.unixMs) || entry.unixMs < 0 || !core::PlausibleNumber(entry.sender) ||
      !ParseDecimal(parts[2], &entry.seconds) || entry.seconds > kMaxSeconds || !hexTail) {
    return std::nullopt;
  }
  return entry;
}

std::string MailStore::IncomingPath(const std::string& uploadId) const { return folder_ + "/incoming/" + uploadId + ".part"; }

std::string MailStore::RecipientFolder(const std::string& recipient) const { return folder_ + "/" + recipient; }

std::string MailStore::Open(int64_t nowUnixMs) {
  std::error_code error;
  fs::create_directories(folder_ + "/incoming", error);
  if (error) return "cannot make the folder " + folder_ + "/incoming: " + error.message();
  ::chmod(folder_.c_str(), 0700);
  // What a restart cut off is not a message: the phones send those again.
  for (const fs::directory_entry& part : fs::directory_iterator(folder_ + "/incoming", error)) {
    fs::remove(part.path(), error);
  }
  // Sweep takes mutex_ itself, so it has to run before the lock below.
  Sweep(nowUnixMs);
  core::MutexLock lock(mutex_);
  uploads_.clear();
  senderDay_.clear();
  for (const fs::directory_entry& box : fs::directory_iterator(folder_, error)) {
    const std::string recipient = box.path().filename().string();
    if (!core::PlausibleNumber(recipient)) continue;
    for (const MailEntry& entry : Inbox(recipient)) {
      // The arrival time in the id stands in for the start of the upload, which is not kept on
      // disk. The times come in no order across recipients, which does no harm as they are only
      // counted and pruned by age.
      if (core::Between(entry.unixMs, nowUnixMs) < kDayMs) senderDay_[entry.sender].push_back(entry.unixMs);
    }
  }
  return "";
}

// An unfinished upload counts with its full declared size, not with what has arrived, so the room
// it needs is reserved from its start.
void MailStore::RecipientLoad(const std::string& recipient, int* messages, uint64_t* bytes) const {
  *messages = 0;
  *bytes = 0;
  for (const MailEntry& entry : Inbox(recipient)) {
    ++*messages;
    *bytes += entry.bytes;
  }
  for (const auto& [id, upload] : uploads_) {
    if (upload.recipient != recipient) continue;
    ++*messages;
    *bytes += upload.bytes;
  }
}

UploadStart MailStore::StartUpload(const std::string& sender, const std::string& recipient, uint64_t bytes,
                                   uint32_t seconds, int64_t nowUnixMs) {
  if (!core::PlausibleNumber(sender) || !core::PlausibleNumber(recipient) || seconds > kMaxSeconds ||
      bytes < secure::kSealFixedOverhead) {
    return {MailResult::BadRequest, ""};
  }
  if (bytes > kMaxMessageBytes) return {MailResult::TooLarge, ""};
  core::MutexLock lock(mutex_);
  // This makes an entry even for a sender who is then refused; Sweep drops the empty ones.
  std::vector<int64_t>& day = senderDay_[sender];
  std::erase_if(day, [&](int64_t atMs) { return core::Between(atMs, nowUnixMs) >= kDayMs; });
  const auto open = std::count_if(uploads_.begin(), uploads_.end(), [&](const auto& u) { return u.second.sender == sender; });
  if (day.size() >= static_cast<size_t>(kMessagesPerSenderPerDay) || open >= kOpenUploadsPerSender) {
    return {MailResult::SenderLimit, ""};
  }
  int messages = 0;
  uint64_t waiting = 0;
  // The folder is read under the lock on purpose: the check and the new entry in uploads_ form one
  // step, so two uploads cannot both take the last place.
  RecipientLoad(recipient, &messages, &waiting);
  // Either limit refuses. Thirteen messages of 36 MiB make 468 MiB, and a fourteenth would make
  // 504, over the 500 allowed, though the count is far below 50.
  if (messages >= kMaxMessagesPerRecipient || waiting + bytes > kMaxBytesPerRecipient) {
    return {MailResult::RecipientFull, ""};
  }
  const std::string id = RandomHex() + RandomHex();
  // O_EXCL fails if the name exists, so an upload cannot take over another's file. AddPiece opens
  // without O_CREAT and relies on the file made here.
  const int fd = ::open(IncomingPath(id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {MailResult::NoRoom, ""};
  ::close(fd);
  // Charged once the file exists, and not given back when the upload is later forgotten.
  day.push_back(nowUnixMs);
  uploads_[id] = Upload{sender, recipient, bytes, seconds, 0, nowUnixMs, false};
  return {MailResult::Ok, id};
}

// After a successful Complete the part has been renamed away; remove then finds nothing, and its
// error is ignored.
void MailStore::Forget(const std::string& uploadId) {
  uploads_.erase(uploadId);
  std::error_code error;
  fs::remove(IncomingPath(uploadId), error);
}

std::optional<uint64_t> MailStore::UploadOffset(const std::string& sender, const std::string& uploadId) const {
  core::MutexLock lock(mutex_);
  const auto found = uploads_.find(uploadId);
  // Another sender's upload gets the same answer as an unknown one, so the reply does not reveal
  // that the id exists.
  if (found == uploads_.end() || found->second.sender != sender) return std::nullopt;
  return found->second.offset;
}

// Works in three steps: check and mark busy under the lock, write without it using a copy of the
// entry, then lock again to record the result. While busy is set, neither Sweep nor a second piece
// touches the entry, so each path after the mark must clear it or forget the upload.
PieceOutcome MailStore::AddPiece(const std::string& sender, const std::string& uploadId, uint64_t offset,
                                 std::string_view piece, int64_t nowUnixMs) {
  Upload upload;
  {
    core::MutexLock lock(mutex_);
    const auto found = uploads_.find(uploadId);
    if (found == uploads_.end() || found->second.sender != sender) return WithoutMessage(MailResult::NotFound);
    Upload& held = found->second;
    if (held.busy) return WithoutMessage(MailResult::Busy, held.offset);
    if (offset != held.offset) return WithoutMessage(MailResult::WrongOffset, held.offset);
    // Keeps offset at or below bytes, so the subtraction cannot wrap.
    if (piece.size() > kMaxPieceBytes || piece.size() > held.bytes - held.offset) return WithoutMessage(MailResult::TooLarge, held.offset);
    // Only the first piece is looked at, so it must hold the whole magic; a shorter one, even an
    // empty one, ends the upload.
    if (offset == 0 && (piece.size() < sizeof secure::kSealedMagic ||
                        std::memcmp(piece.data(), secure::kSealedMagic, sizeof secure::kSealedMagic) != 0)) {
      Forget(uploadId);
      return WithoutMessage(MailResult::NotSealed);
    }
    held.busy = true;
    upload = held;
  }
  const int fd = ::open(IncomingPath(uploadId).c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && WriteAt(fd, piece, offset);
  if (fd >= 0) ::close(fd);
  if (!written) {
    core::MutexLock lock(mutex_);
    Forget(uploadId);
    return WithoutMessage(MailResult::NoRoom);
  }
  upload.offset = offset + piece.size();
  if (upload.offset < upload.bytes) {
    core::MutexLock lock(mutex_);
    // The entry is still there, because busy kept others from removing it; otherwise the brackets
    // would create a blank one.
    Upload& held = uploads_[uploadId];
    held.offset = upload.offset;
    held.lastPieceMs = nowUnixMs;
    held.busy = false;
    return WithoutMessage(MailResult::Ok, upload.offset);
  }
  // The entry stays in uploads_ until Forget below, so a quota check in between may count the
  // message twice but cannot miss it.
  const bool stored = Complete(uploadId, upload, nowUnixMs);
  core::MutexLock lock(mutex_);
  Forget(uploadId);
  if (!stored) return WithoutMessage(MailResult::NoRoom);
  return PieceOutcome{MailResult::Ok, upload.offset, true, upload.recipient};
}

bool MailStore::Complete(const std::string& uploadId, const Upload& upload, int64_t nowUnixMs) {
  const std::string part = IncomingPath(uploadId);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
  // fsync covers the file's data whichever descriptor wrote it. It comes before the rename so that
  // the final name does not point to contents still missing from the disk.
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  const std::string box = RecipientFolder(upload.recipient);
  std::error_code error;
  // A folder that already exists is no error, and if it could not be made the rename fails.
  fs::create_directory(box, error);
  ::chmod(box.c_str(), 0700);
  const std::string id = std::to_string(nowUnixMs) + "-" + upload.sender + "-" + std::to_string(upload.seconds) + "-" +
                         RandomHex();
  const std::string path = box + "/" + id + kMessageSuffix;
  return synced && ::rename(part.c_str(), path.c_str()) == 0 && SyncFolder(box);
}

// Takes no lock, which lets Open and RecipientLoad call it while holding mutex_.
std::vector<MailEntry> MailStore::Inbox(const std::string& recipient) const {
  std::vector<MailEntry> entries;
  if (!core::PlausibleNumber(recipient)) return entries;
  std::error_code error;
  for (const fs::directory_entry& file : fs::directory_iterator(RecipientFolder(recipient), error)) {
    if (file.path().extension() != kMessageSuffix) continue;
    std::optional<MailEntry> entry = ParseMailId(file.path().stem().string());
    if (!entry) continue;
    // A message deleted since the listing gives an error here and is left out.
    entry->bytes = file.file_size(error);
    if (!error) entries.push_back(std::move(*entry));
  }
  // The id settles equal arrival times, so the order does not depend on how the folder lists its
  // files.
  std::sort(entries.begin(), entries.end(), [](const MailEntry& a, const MailEntry& b) {
    return a.unixMs != b.unixMs ? a.unixMs < b.unixMs : a.id < b.id;
  });
  return entries;
}

bool MailStore::Read(const std::string& recipient, const std::string& id, std::string* bytes) const {
  if (!core::PlausibleNumber(recipient) || !ParseMailId(id)) return false;
  std::ifstream in(RecipientFolder(recipient) + "/" + id + kMessageSuffix, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool MailStore::Delete(const std::string& recipient, const std::string& id) {
  if (!core::PlausibleNumber(recipient) || !ParseMailId(id)) return false;
  std::error_code error;
  // remove is true only if a file was there, so of two deletions of one message only one reports
  // success.
  return fs::remove(RecipientFolder(recipient) + "/" + id + kMessageSuffix, error);
}

std::vector<std::pair<std::string, uint16_t>> MailStore::Counts() const {
  std::vector<std::pair<std::string, uint16_t>> counts;
  std::error_code error;
  for (const fs::directory_entry& box : fs::directory_iterator(folder_, error)) {
    const std::string recipient = box.path().filename().string();
    if (!core::PlausibleNumber(recipient)) continue;
    const size_t count = Inbox(recipient).size();
    // The quota in StartUpload keeps the count near 50, well within 16 bits.
    if (count > 0) counts.emplace_back(recipient, static_cast<uint16_t>(count));
  }
  return counts;
}

void MailStore::Sweep(int64_t nowUnixMs) {
  std::error_code error;
  for (const fs::directory_entry& box : fs::directory_iterator(folder_, error)) {
    const std::string recipient = box.path().filename().string();
    if (!core::PlausibleNumber(recipient)) continue;
    for (const MailEntry& entry : Inbox(recipient)) {
      // Age comes from the id, not from the file's own times, so restoring or copying the folder
      // does not extend a message's stay.
      if (core::Between(entry.unixMs, nowUnixMs) >= kRetentionMs) Delete(recipient, entry.id);
    }
  }
  core::MutexLock lock(mutex_);
  std::vector<std::string> idle;
  for (const auto& [id, upload] : uploads_) {
    // The ids are copied out first because Forget erases from uploads_, which would invalidate
    // both the running iterator and a key passed by reference.
    if (!upload.busy && core::Between(upload.lastPieceMs, nowUnixMs) >= kUploadIdleMs) idle.push_back(id);
  }
  for (const std::string& id : idle) Forget(id);
  for (auto sender = senderDay_.begin(); sender != senderDay_.end();) {
    std::erase_if(sender->second, [&](int64_t atMs) { return core::Between(atMs, nowUnixMs) >= kDayMs; });
    // erase returns the next entry, so the loop steps on either way.
    sender = sender->second.empty() ? senderDay_.erase(sender) : std::next(sender);
  }
}

}  // namespace mailserver
