/*
 * Formats the study's log lines and puts them into their files, each line ended by CR LF. Call,
 * program and IP lines go through one append routine that reports whether the line was written;
 * call lines wait in a queue until it succeeds, and the program line's closing time is later
 * overwritten in place. That overwriting relies on the time having a fixed width and standing last
 * in its line, so the time format, the program line and the update must change together.
 */
#include "fieldstudy/log_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "core/wide_text.h"

namespace fieldstudy {
namespace {

constexpr const char* kLineEnd = "\r\n";

// Opens for appending, creating the file when appending fails; writes the whole line at once.
// Appends the whole line or nothing: a write cut short (a full disk) is taken back, so that the
// file never ends in half a line. A failure gives a diagnostic line.
bool AppendLine(const char* file, const std::string& line) {
  FILE* f = std::fopen(file, "ab");
  if (f == nullptr) f = std::fopen(file, "wb");
  if (f == nullptr) {
    core::DiagnosticLog("[log] %s cannot be opened: %s\n", file, std::strerror(errno));
    return false;
  }
  // In append mode the position before the first write need not be the end, so it is set there for
  // ftell to give the file's length.
  std::fseek(f, 0, SEEK_END);
  const long before = std::ftell(f);
  // One buffer large enough for the line: it reaches the file in a single write.
  std::setvbuf(f, nullptr, _IOFBF, line.size() + 1);
  bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0;
  // Saved now, because the calls that follow may change errno before the message is printed.
  const int error = errno;
  // Cuts the file back to its earlier length: if 80 bytes of a 200-byte line reached a file of
  // 500, it returns to 500. Without a known length nothing is cut.
  if (!written && before >= 0) {
    std::clearerr(f);
    if (::ftruncate(::fileno(f), before) != 0) core::DiagnosticLog("[log] %s keeps half a line\n", file);
  }
  // fclose stands first so that a failed write cannot short-circuit past it and leave the file
  // open; its own failure also counts as a failed line.
  written = std::fclose(f) == 0 && written;
  if (!written) core::DiagnosticLog("[log] a line of %s could not be written: %s\n", file, std::strerror(error));
  return written;
}


}  // namespace

// Always 19 characters for a valid time, as in "2026-12-15 10:15:00"; UpdateProgramLogTime counts
// on that width.
std::string LogTime(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
                t.tm_mday % 100, t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  return text;
}

// Uses localtime_r because several threads may ask for the time, and localtime would share one
// static result among them.
std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string CallLogLine(const core::OwnIdentity& own, const std::string& direction, const std::string& outcome,
                        const std::string& peerName, const CallLogPeer& peer, const std::tm& now) {
  const std::string fields[] = {own.deviceIdHex.Get(), direction,        outcome,          own.userName.Get(),
                                own.phoneNumber.Get(), own.publicIp.Get(), own.localIp.Get(), "",
                                peerName,              peer.phoneNumber, peer.ip,          peer.userName};
  std::string line;
  for (const std::string& field : fields) line += core::LogField(field, ',') + ", ";
  line += "null, " + LogTime(now) +
          ", null, null, null, null, null, null, 0, 0.00, 0.00, 0.00, null, null, null, null, 100, null" + kLineEnd;
  return line;
}

// The line is built at once, so it keeps the time of the call even if it is written much later. A
// full queue keeps its older lines and drops the new one, but writing is still tried, to make room
// for the next.
void CallLog::Write(const std::string& direction, const std::string& outcome, const std::string& peerName,
                    const CallLogPeer& peer) {
  core::MutexLock lock(mutex_);
  if (pending_.size() < kPendingLines) {
    pending_.push_back(CallLogLine(own_, direction, outcome, peerName, peer, LocalNow()));
  } else if (!lossNoted_) {
    core::DiagnosticLog("[log] call-log lines are lost: %zu wait for space already\n", pending_.size());
    lossNoted_ = true;
  }
  WritePendingLocked();
}

void CallLog::WritePending() {
  core::MutexLock lock(mutex_);
  WritePendingLocked();
}

// The caller holds mutex_. A line leaves the queue only once it is in the file, and the first
// failure ends the loop, so lines keep their order and wait for the next Write or WritePending.
void CallLog::WritePendingLocked() {
  while (!pending_.empty() && AppendLine(kCallLogFile, pending_.front())) pending_.pop_front();
}

std::string HistoryLine(const std::u16string& name, const std::u16string& number, const std::string& marker,
                        const std::tm& now) {
  auto narrow = [](const std::u16string& wide) {
    std::string text;
    // Code units up to 0xff become one byte and others a question mark: U+00EB gives the byte
    // 0xEB, U+0141 gives "?", and a surrogate pair gives two.
    for (char16_t c : wide) text.push_back(c <= 0xff ? static_cast<char>(c) : '?');
    return core::LogField(text, ',');
  };
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d/%02d %02d:%02d] ", (now.tm_mon + 1) % 100, now.tm_mday % 100, now.tm_hour % 100,
                now.tm_min % 100);
  return marker + ", " + stamp + narrow(name) + ", " + narrow(number) + kLineEnd;
}

void WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) {
  FILE* f = std::fopen(kHistoryFile, "ab");
  if (f == nullptr) return;
  const std::string line = HistoryLine(name, number, marker, LocalNow());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

std::string ProgramLogLine(const core::OwnIdentity& own, const std::tm& start, const std::tm& now) {
  return own.deviceIdHex.Get() + ", " + LogTime(start) + ", " + LogTime(now) + kLineEnd;
}

// True tells the sampling pass that the file now ends in this run's line, which is what allows
// UpdateProgramLogTime from then on.
bool AppendProgramLogLine(const core::OwnIdentity& own, const std::tm& start, const std::tm& now) {
  return AppendLine(kProgramLogFile, ProgramLogLine(own, start, now));
}

void UpdateProgramLogTime(const std::tm& now) {
  FILE* f = std::fopen(kProgramLogFile, "r+b");
  if (f == nullptr) return;
  const std::string time = LogTime(now);
  // The last 21 bytes are the 19 of the time and the 2 of the line end; writing 19 from there
  // replaces the time and leaves CR LF in place. A file shorter than that makes the seek fail, and
  // nothing is written.
  if (std::fseek(f, -21, SEEK_END) != 0 || std::fwrite(time.data(), 1, time.size(), f) != time.size() ||
      std::fflush(f) != 0) {
    core::DiagnosticLog("[log] the run's time in %s could not be updated\n", kProgramLogFile);
  }
  std::fclose(f);
}

std::string IpLogLine(const core::OwnIdentity& own, bool first, const std::string& address, const std::tm& now) {
  return own.deviceIdHex.Get() + (first ? ", 1, " : ", 0, ") + address + ", " + LogTime(now) + ", 0, 0.00, 0.00, 0.00" +
         kLineEnd;
}

void AppendIpLogLine(const core::OwnIdentity& own, bool first, const std::string& address, const std::tm& now) {
  AppendLine(kIpLogFile, IpLogLine(own, first, address, now));
}

}  // namespace fieldstudy
