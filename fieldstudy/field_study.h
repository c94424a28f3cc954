// The field study of one phone: its call log, and its two threads. The sampling thread records the
// run and the public address every 10 seconds and sends the program log once a run; the
// field-study thread sends the call, battery and IP logs every hour. Nothing is sent while a call
// is up.
//
// The two threads meet only in the logging lock, which each tries without waiting: a sampling
// pass and an upload never overlap, and a busy lock skips the work. The run's state is used by the
// sampling thread alone (and by start-up before it starts). The destructor stops both threads.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "core/phone_state.h"
#include "fieldstudy/log_files.h"
#include "platform/settings.h"
#include "platform/thread.h"

namespace fieldstudy {

enum class UploadMember { ProgramLog, CallLog, BatteryLog, IpLog };

enum class MutexCreation { Created, AlreadyExists, Failed };

class FieldStudy {
 public:
  // settings: where the files are kept and the study server they go to.
  FieldStudy(const core::PhoneState& phone, platform::Settings settings);
  FieldStudy(const FieldStudy&) = delete;
  FieldStudy& operator=(const FieldStudy&) = delete;
  ~FieldStudy();

  // Start-up: creates the logging lock (only once), and records the start of the run.
  MutexCreation CreateLoggingMutex();
  void RecordRunStart(const std::tm& localStart);
  // Start-up: the threads; false when one could not be made.
  bool StartFieldStudyThread();
  bool StartSamplingThread();

  // One pass of each thread, without its sleep.
  void SamplingPass(const std::tm& now);
  void FieldStudyPass();

  CallLog& Calls() { return callLog_; }

 private:
  // The upload under the logging lock, skipped when the lock is busy or missing, or during a call.
  void UploadUnlessBusy(UploadMember member);

  const core::PhoneState& phone_;
  const platform::Settings settings_;
  CallLog callLog_;
  std::unique_ptr<core::Mutex> loggingMutex_;  // made once by start-up, before the threads start
  // The sampling thread's run state.
  std::tm runStartTime_{};
  bool runLogged_ = false;
  bool runLineWritten_ = false;
  std::string lastLoggedAddress_;
  platform::Stopping stopping_;
  platform::WorkerThread fieldStudyThread_;
  platform::WorkerThread samplingThread_;
};

// Sends the member's file from the data folder to the study server of the settings; on "success"
// moves the plain file in the working directory to its dated name. Failures print their text on
// standard output.
bool UploadLogFile(const platform::Settings& settings, UploadMember member);

// The dated name of a member after an upload at this local time ("calllog20261215_101500.txt").
std::string DatedName(UploadMember member, const std::tm& local);

}  // namespace fieldstudy
