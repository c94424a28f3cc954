#include "studyserver/study_server.h"

#include <cstdio>

namespace studyserver {
namespace {

// Compares without stopping at the first difference, so the answer time says nothing of the password.
bool SamePassword(const std::string& a, const std::string& b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return differ == 0;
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

std::string StudyStore::Accept(const std::string& path, const std::string& body) {
  const char* log = LogNameForPath(path);
  const std::string prefix = "passwd=";
  const size_t separator = body.find("&data=");
  if (log == nullptr || body.rfind(prefix, 0) != 0 || separator == std::string::npos) return "failure";
  if (!SamePassword(body.substr(prefix.size(), separator - prefix.size()), password_)) return "failure";
  const std::string data = body.substr(separator + 6);
  // The file name is built only from checked parts: a device of hexadecimal digits and a known log.
  const std::string file = folder_ + "/" + DeviceOf(data) + "_" + log + ".txt";
  std::lock_guard<std::mutex> lock(mutex_);
  FILE* f = std::fopen(file.c_str(), "ab");
  if (f == nullptr) return "failure";
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && written ? "success" : "failure";
}

}  // namespace studyserver
