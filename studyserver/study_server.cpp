#include "studyserver/study_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace studyserver {
namespace {

// Compares without stopping at the first difference, so the answer time says nothing of the password.
bool SamePassword(const std::string& a, const std::string& b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return differ == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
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

std::string DeviceOf(const std::string& data) {
  if (data.size() < 20) return "unknown";
  for (size_t i = 0; i < 20; ++i) {
    const char c = data[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "unknown";
  }
  return data.substr(0, 20);
}

bool AppendWhole(const std::string& path, const std::string& bytes) {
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

std::string StudyStore::Accept(const std::string& path, const std::string& body) const {
  const char* log = LogNameForPath(path);
  const std::string prefix = "passwd=";
  const size_t separator = body.find("&data=");
  if (log == nullptr || body.rfind(prefix, 0) != 0 || separator == std::string::npos) return "failure";
  if (!SamePassword(body.substr(prefix.size(), separator - prefix.size()), password_)) return "failure";
  const std::string data = body.substr(separator + 6);
  // The file name is built only from checked parts: a device of hexadecimal digits and a known log.
  return AppendWhole(folder_ + "/" + DeviceOf(data) + "_" + log + ".txt", data) ? "success" : "failure";
}

}  // namespace studyserver
