/*
 * Runs two periodic jobs on their own threads: one appends a phone's run, pending calls and
 * address changes to log files, the other posts log files to a server and renames them once
 * accepted. Start-up makes the logging lock and records the run's start before the threads begin;
 * without the lock, each pass returns having done nothing. Both jobs take that lock by trying, so
 * whichever comes second gives up its turn instead of waiting. An upload runs from reading the
 * file to renaming it with the lock held.
 */
#include "fieldstudy/field_study.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/mutex.h"
#include "fieldstudy/log_files.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "services/http_client.h"

namespace fieldstudy {
namespace {

constexpr core::Milliseconds kSamplingIntervalMs{10000};
constexpr core::Milliseconds kFieldStudyIntervalMs{3600000};
// Marks that no address line has been written in this run; SamplingPass compares with it to choose
// the first-line form.
constexpr const char* kNoAddressYet = "0.0.0.0";

struct Member {
  const char* file;
  const char* scriptPath;
  const char* stem;
};

Member Describe(UploadMember member) {
  switch (member) {
    case UploadMember::ProgramLog: return {kProgramLogFile, "/research/orvane/fieldstudy/programlogprocess.php", "programlog"};
    case UploadMember::CallLog: return {kCallLogFile, "/research/orvane/fieldstudy/calllogprocess.php", "calllog"};
    case UploadMember::BatteryLog: return {kBatteryLogFile, "/research/orvane/fieldstudy/batterylogprocess.php", "batterylog"};
    case UploadMember::IpLog: return {kIpLogFile, "/research/orvane/fieldstudy/iplogprocess.php", "iplog"};
  }
  // Reached only by a value outside the enum; the script path is then empty.
  return {kCallLogFile, "", "calllog"};
}

// Returns false always, so that a caller can report and leave in one statement. With a file the
// format receives file and code, without one only the code; a format that names just the file
// leaves the code unused, which printf permits.
bool Fail(const char* format, const char* file, long code) {
  if (file != nullptr) {
    std::printf(format, file, code);
  } else {
    std::printf(format, code);
  }
  std::printf("\n");
  std::fflush(stdout);
  return false;
}

}  // namespace

// The phone is held by reference and must outlive this object and both threads.
FieldStudy::FieldStudy(const core::PhoneState& phone, platform::Settings settings)
    : phone_(phone), settings_(std::move(settings)), callLog_(phone.own), lastLoggedAddress_(kNoAddressYet) {}

// The stop request has to come before the joins, since each loop ends only when its sleep reports
// it. A pass already running, with its upload, is completed first. Joining here keeps the members
// alive for as long as a thread can use them.
FieldStudy::~FieldStudy() {
  stopping_.Request();
  fieldStudyThread_.Join();
  samplingThread_.Join();
}

void FieldStudy::UploadUnlessBusy(UploadMember member) {
  if (!loggingMutex_ || !loggingMutex_->TryLock()) return;
  if (!core::Get(phone_.call.up)) UploadLogFile(settings_, member);
  loggingMutex_->Unlock();
}

// An existing lock is never replaced, because a thread may be holding it. The non-throwing new
// turns a lack of memory into Failed.
MutexCreation FieldStudy::CreateLoggingMutex() {
  if (loggingMutex_) return MutexCreation::AlreadyExists;
  loggingMutex_.reset(new (std::nothrow) core::Mutex());
  return loggingMutex_ ? MutexCreation::Created : MutexCreation::Failed;
}

void FieldStudy::RecordRunStart(const std::tm& localStart) {
  runStartTime_ = localStart;
  runLogged_ = false;
  runLineWritten_ = false;
  lastLoggedAddress_ = kNoAddressYet;
}

// The remainders bound each field's width, so the name fits the buffer: tm_year 126 and tm_mon 11
// give 202612.
std::string DatedName(UploadMember member, const std::tm& t) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%04d%02d%02d_%02d%02d%02d.txt", Describe(member).stem, (t.tm_year + 1900) % 10000,
                (t.tm_mon + 1) % 100, t.tm_mday % 100, t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  return name;
}

bool UploadLogFile(const platform::Settings& settings, UploadMember member) {
  const Member m = Describe(member);
  std::ifstream in(settings.dataDir + "/" + m.file, std::ios::binary);
  if (!in) return Fail("Opening %s failed (%ld)", m.file, errno);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (data.empty()) return Fail("%s is empty", m.file, 0);

  const std::string body = "passwd=" + settings.uploadPassword + "&data=" + data;
  const services::HttpPostResult result =
      services::HttpPost(settings.uploadHost, m.scriptPath, "Orvane", "Content-Type: application/x-www-form-urlencoded", body,
                         services::HttpTransport{settings.uploadPlainHttp, settings.uploadPin});
  switch (result.failedAt) {
    case services::HttpStage::Open: return Fail("HTTP Open failed (%ld)", nullptr, result.errorCode);
    case services::HttpStage::Connect: return Fail("HTTP Connection failed (%ld)", nullptr, result.errorCode);
    case services::HttpStage::OpenRequest: return Fail("HTTP OpenRequest(POST) failed (%ld)", nullptr, result.errorCode);
    case services::HttpStage::SendRequest: return Fail("HTTP SendRequest(POST) failed (%ld)", nullptr, result.errorCode);
    case services::HttpStage::Read: return Fail("Internet Read File failed (%ld)", nullptr, result.errorCode);
    case services::HttpStage::Done: break;
  }
  // Only the beginning counts: "success 12" passes, while "ok success" fails and returns before
  // the rename.
  if (result.answer.rfind("success", 0) != 0) return Fail("PHP script failed (%ld)", nullptr, 0);
  if (std::rename(m.file, DatedName(member, LocalNow()).c_str()) != 0) {
    return Fail("Internet MoveFile failed (%ld)", nullptr, errno);
  }
  return true;
}

void FieldStudy::SamplingPass(const std::tm& now) {
  if (!loggingMutex_ || !loggingMutex_->TryLock()) return;
  if (!runLogged_) {
    if (!core::Get(phone_.call.up)) UploadLogFile(settings_, UploadMember::ProgramLog);
    // Set whether or not the upload succeeded or a call prevented it: a run gets one attempt, made
    // before its own line is appended.
    runLogged_ = true;
  }
  // Only a line this run wrote has its time updated: on a full disk the last line is an earlier
  // run's, and the line is tried again at the next pass.
  if (!runLineWritten_) {
    runLineWritten_ = AppendProgramLogLine(phone_.own, runStartTime_, now);
  } else {
    UpdateProgramLogTime(now);
  }
  callLog_.WritePending();
  std::string address = phone_.own.publicIp.Get();
  if (address.empty() || phone_.own.localIp.Get() == "127.0.0.1") address = "disconnected";
  if (lastLoggedAddress_ == kNoAddressYet) {
    AppendIpLogLine(phone_.own, true, address, now);
    // Dotted IPv4 text has at most 15 characters and "disconnected" has 12, so the cut leaves both
    // whole and the comparison in the next pass holds.
    lastLoggedAddress_ = address.substr(0, 19);
  } else if (address != lastLoggedAddress_) {
    AppendIpLogLine(phone_.own, false, address, now);
    lastLoggedAddress_ = address.substr(0, 19);
  }
  // The lock is released by hand; a return added above must unlock first, or every later pass and
  // upload would be skipped.
  loggingMutex_->Unlock();
}

// The lock is taken anew for each log, so a sampling pass can run in between, and a busy lock
// costs one log its turn, not all three.
void FieldStudy::FieldStudyPass() {
  UploadUnlessBusy(UploadMember::CallLog);
  UploadUnlessBusy(UploadMember::BatteryLog);
  UploadUnlessBusy(UploadMember::IpLog);
}

// The sleep comes first, so the first pass runs one interval after the start.
bool FieldStudy::StartSamplingThread() {
  return samplingThread_.Start(
      [this] {
        while (!stopping_.SleepFor(kSamplingIntervalMs)) SamplingPass(LocalNow());
      },
      platform::ThreadPriority::Normal, "sampling");
}

bool FieldStudy::StartFieldStudyThread() {
  return fieldStudyThread_.Start(
      [this] {
        while (!stopping_.SleepFor(kFieldStudyIntervalMs)) FieldStudyPass();
      },
      platform::ThreadPriority::Normal, "field-study");
}

}  // namespace fieldstudy
