#include "studyserver/study_server.h"
#include "core/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace studyserver {
namespace {

constexpr std::string_view kPasswordField = "passwd=";
constexpr std::string_view kDataField = "&data=";

// Compares without stopping at the first difference, so the answer time says nothing of the password.
bool SameBytes(std::string_view a, std::string_view b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return differ == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* LogNameForPath(const std::string& path) {
  if (path == "/research/orvane/fieldstudy/programlogprocess.php") return "programlog";
  if (path == "/research/orvane/fieldstudy/calllogprocess.php") return "calllog";
  if (path == "/research/orvane/fieldstudy/batterylogprocess.php") return "batterylog";
  if (path == "/research/orvane/fieldstudy/iplogprocess.php") return "iplog";
  return nullptr;
}

int64_t RequestDeadlineMs(int64_t acceptedMs, uint64_t bytesSoFar) {
  const uint64_t earned = std::min<uint64_t>(bytesSoFar, uint64_t{1} << 40) * 1000 / kMinBytesPerSecond;
  return acceptedMs + kRequestGraceMs + static_cast<int64_t>(earned);
}

std::string DeviceOf(std::string_view data) {
  if (data.size() < 20) return "unknown";
  for (size_t i = 0; i < 20; ++i) {
    const char c = data[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "unknown";
  }
  return std::string(data.substr(0, 20));
}

bool AppendWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat before {};
  bool stored = ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &before) == 0;
  if (stored) {
    stored = WriteAll(fd, bytes) && ::fdatasync(fd) == 0;
    // A full disk or a file-size limit stops a write halfway: take back what got in.
    if (!stored && ::ftruncate(fd, before.st_size) == 0) ::fdatasync(fd);
  }
  ::close(fd);  // also releases the lock
  return stored;
}

size_t StudyStore::PrefixLength() const { return kPasswordField.size() + password_.size() + kDataField.size(); }

bool StudyStore::Locked(uint32_t address, int64_t nowMs) const {
  core::MutexLock lock(wrongMutex_);
  return wrongPasswords_.Exhausted(address, nowMs);
}

bool StudyStore::CheckPrefix(std::string_view prefix, uint32_t address, int64_t nowMs) {
  const std::string expected = std::string(kPasswordField) + password_ + std::string(kDataField);
  if (SameBytes(prefix, expected)) return true;
  core::MutexLock lock(wrongMutex_);
  wrongPasswords_.Take(address, nowMs);
  return false;
}

std::string StudyStore::Store(const std::string& path, std::string_view data) const {
  const char* log = LogNameForPath(path);
  if (log == nullptr) return "failure";
  // The file name is built only from checked parts: a device of hexadecimal digits and a known log.
  return AppendWhole(folder_ + "/" + DeviceOf(data) + "_" + log + ".txt", data) ? "success" : "failure";
}

UploadReader::UploadReader(StudyStore& store, uint32_t address, int64_t nowMs)
    : store_(store), address_(address), nowMs_(nowMs), refused_(store.Locked(address, nowMs)) {}

bool UploadReader::Take(std::string_view piece) {
  if (refused_) return false;
  received_ += piece.size();
  if (received_ > kMaxUploadBytes) {
    refused_ = true;
    return false;
  }
  if (!checked_) {
    const size_t wanted = store_.PrefixLength() - prefix_.size();
    prefix_.append(piece.substr(0, wanted));
    piece.remove_prefix(std::min(wanted, piece.size()));
    if (prefix_.size() < store_.PrefixLength()) return true;
    checked_ = true;
    if (!store_.CheckPrefix(prefix_, address_, nowMs_)) {
      refused_ = true;
      return false;
    }
  }
  data_.append(piece);
  return true;
}

std::string UploadReader::Finish(const std::string& path, bool bodyWhole) {
  // A body that ended before its password is a wrong password too.
  if (!checked_ && !refused_) {
    checked_ = true;
    refused_ = !store_.CheckPrefix(prefix_, address_, nowMs_);
  }
  if (refused_ || !bodyWhole) return "failure";
  return store_.Store(path, data_);
}

}  // namespace studyserver
