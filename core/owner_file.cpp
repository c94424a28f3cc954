/*
 * Reads and replaces small files meant for their owner alone, and checks text read as lines or
 * numbers. Failures come back as an empty optional, false or an empty list.
 */
#include "core/owner_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace core {

// problem must not be null; it is written only on failure. An empty file yields an empty secret,
// not a failure.
std::optional<std::string> ReadSecretFile(const std::string& path, std::string* problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *problem = "cannot be read";
    return std::nullopt;
  }
  struct stat info {};
  std::optional<std::string> secret;
  // Checks the opened descriptor, not the path, so the file tested is the file read. Mode 0640 is
  // refused, 0600 passes.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *problem = "is no plain file";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *problem = "may be read or changed by others than its owner (chmod 600 it)";
  } else {
    constexpr size_t kMaxSecretBytes = 1024;
    std::string text(kMaxSecretBytes, '\0');
    const ssize_t got = read(fd, text.data(), text.size());
    if (got < 0) {
      *problem = "cannot be read";
    } else {
      text.resize(static_cast<size_t>(got));
      secret = text.substr(0, text.find_first_of("\r\n"));
    }
  }
  close(fd);
  return secret;
}

// Writes beside the target and renames over it, so a failure leaves the old file in place. A short
// write counts as failure, and fsync comes before the rename.
bool ReplaceOwnerFile(const std::string& path, const std::string& text) {
  const std::string partial = path + ".new";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written || ::rename(partial.c_str(), path.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> ReadLines(const std::string& path, size_t maxLines, size_t maxLineBytes) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (in && lines.size() < maxLines && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An overlong line is skipped and does not count towards maxLines.
    if (line.size() <= maxLineBytes) lines.push_back(std::move(line));
  }
  return lines;
}

bool PlausibleNumber(const std::string& number) {
  return !number.empty() && number.size() <= 15 && number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace core
