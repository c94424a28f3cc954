// orvane-study's logic: an upload's body checked and stored.
//
// The HTTP server's worker threads call Accept at the same time; each append takes an exclusive
// lock on its file (which also keeps out another server on the same folder), so uploads to one
// file never interleave, and an append that fails leaves the file as it was.
#pragma once

#include <string>

namespace studyserver {

// The largest body an upload may have: "passwd=", the password, "&data=" and the log.
inline constexpr size_t kMaxUploadBytes = 8 * 1024 * 1024;

// The four script paths and the log each one receives.
const char* LogNameForPath(const std::string& path);

class StudyStore {
 public:
  StudyStore(std::string folder, std::string password) : folder_(std::move(folder)), password_(std::move(password)) {}
  // The answer for a POST body at a script path: "success" when the password matched and the data
  // was appended whole to the device's file of that log, else "failure" (and nothing was stored).
  std::string Accept(const std::string& path, const std::string& body) const;

 private:
  std::string folder_;
  std::string password_;
};

// The device identifier that starts the data (20 upper-case hexadecimal digits), or "unknown".
std::string DeviceOf(const std::string& data);

// Appends the bytes to the file whole, synced to the disk, or not at all.
bool AppendWhole(const std::string& path, const std::string& bytes);

}  // namespace studyserver
