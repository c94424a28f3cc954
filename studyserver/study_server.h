// orvane-study's logic: an upload's body checked and stored.
//
// Called by the HTTP server's worker threads; a lock inside serialises the appends.
#pragma once

#include <mutex>
#include <string>

namespace studyserver {

// The four script paths and the log each one receives.
const char* LogNameForPath(const std::string& path);

class StudyStore {
 public:
  StudyStore(std::string folder, std::string password) : folder_(std::move(folder)), password_(std::move(password)) {}
  // The answer for a POST body at a script path: "success" when the password matched and the data
  // was appended to the device's file of that log, else "failure".
  std::string Accept(const std::string& path, const std::string& body);

 private:
  std::string folder_;
  std::string password_;
  std::mutex mutex_;
};

// The device identifier that starts the data (20 upper-case hexadecimal digits), or "unknown".
std::string DeviceOf(const std::string& data);

}  // namespace studyserver
