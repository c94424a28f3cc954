#include "core/diagnostic_log.h"
#include "core/mutex.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace core {
namespace {

struct Log {
  core::Mutex mutex;
  std::string text GUARDED_BY(mutex);  // ; never longer than kDiagnosticLogCapacity
  std::string mirror GUARDED_BY(mutex);
};

// Process-wide, as standard error is: one diagnostic log (and its mirror file) for every thread.
// Never destroyed: detached threads may log until the process is gone.
Log& TheLog() {
  static Log& log = *new Log();
  return log;
}

}  // namespace

void AppendDiagnostic(std::string_view line) {
  Log& log = TheLog();
  core::MutexLock lock(log.mutex);
  if (log.text.size() < kDiagnosticLogAppendLimit) {
    log.text.append(line.substr(0, kDiagnosticLogCapacity - log.text.size()));
  }
  if (!log.mirror.empty()) {
    if (FILE* f = std::fopen(log.mirror.c_str(), "a")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
}

void DiagnosticLog(const char* format, ...) {
  char line[1025];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (written < 0) return;
  AppendDiagnostic(std::string_view(line, std::min(static_cast<size_t>(written), sizeof line - 1)));
}

std::string DiagnosticLogText() {
  Log& log = TheLog();
  core::MutexLock lock(log.mutex);
  return log.text;
}

void SetDiagnosticMirror(const std::string& path) {
  Log& log = TheLog();
  core::MutexLock lock(log.mutex);
  log.mirror = path;
}

void ClearDiagnosticLog() {
  Log& log = TheLog();
  core::MutexLock lock(log.mutex);
  log.text.clear();
}

}  // namespace core
