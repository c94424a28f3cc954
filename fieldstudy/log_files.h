// The log and history files of the field study, byte for byte, and the writers that append them.
//
// Every writer opens its file in the working directory, appends one whole line in one write and
// closes it, so writers on different threads never interleave a line, and a line that cannot be
// written whole (a full disk) is taken back and noted in the diagnostic log. WriteCallLog runs on
// any thread; WriteHistory on the main thread; the program and IP logs on the sampling thread
// while it holds the logging lock.
#pragma once

#include <ctime>
#include <deque>
#include <string>

#include "core/mutex.h"
#include "core/phone_state.h"

namespace fieldstudy {

inline constexpr const char* kCallLogFile = "calllog.txt";
inline constexpr const char* kHistoryFile = "history_info.txt";
inline constexpr const char* kProgramLogFile = "programlog.txt";
inline constexpr const char* kIpLogFile = "iplog.txt";
inline constexpr const char* kBatteryLogFile = "batterylog.txt";

// "%04d-%02d-%02d %02d:%02d:%02d" of a local time: always 19 characters.
std::string LogTime(const std::tm& local);
std::tm LocalNow();

// The peer of the last PeerInfo, as fields 10 to 12 of a call-log line name it.
struct CallLogPeer {
  std::string phoneNumber;
  std::string ip;
  std::string userName;
};

// The 30-field line of a call that did not come about; the own fields are the phone's.
std::string CallLogLine(const core::OwnIdentity& own, const std::string& direction, const std::string& outcome,
                        const std::string& peerName, const CallLogPeer& peer, const std::tm& now);

// The call log's writer, one for each phone. A line that cannot be written (a full disk) is kept in
// memory, up to kPendingLines of them, and written before the next one, or by WritePending; beyond
// that the loss is noted once in the diagnostic log. Any thread.
class CallLog {
 public:
  static constexpr size_t kPendingLines = 1000;
  explicit CallLog(const core::OwnIdentity& own) : own_(own) {}
  void Write(const std::string& direction, const std::string& outcome, const std::string& peerName,
             const CallLogPeer& peer) EXCLUDES(mutex_);
  void WritePending() EXCLUDES(mutex_);

 private:
  void WritePendingLocked() REQUIRES(mutex_);

  const core::OwnIdentity& own_;
  core::Mutex mutex_;
  // Lines a full disk refused, oldest first.
  std::deque<std::string> pending_ GUARDED_BY(mutex_);
  bool lossNoted_ GUARDED_BY(mutex_) = false;
};

// Wide texts, one byte a character; characters beyond 8 bits are written as "?".
std::string HistoryLine(const std::u16string& name, const std::u16string& number, const std::string& marker,
                        const std::tm& now);
void WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker);

std::string ProgramLogLine(const core::OwnIdentity& own, const std::tm& start, const std::tm& now);
// False when the line could not be written; the file is then as it was.
bool AppendProgramLogLine(const core::OwnIdentity& own, const std::tm& start, const std::tm& now);
// Rewrites the last-alive time of the file's last line in place; the file keeps its length. Only
// for the line this run wrote.
void UpdateProgramLogTime(const std::tm& now);

std::string IpLogLine(const core::OwnIdentity& own, bool first, const std::string& address, const std::tm& now);
void AppendIpLogLine(const core::OwnIdentity& own, bool first, const std::string& address, const std::tm& now);

}  // namespace fieldstudy
