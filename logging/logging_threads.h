// The field-study threads: the sampling thread records the run and the public address every 10
// seconds and sends the program log once a run; the field-study thread sends the call, battery and
// IP logs every hour. Nothing is sent while a call is up.
//
// The two threads meet only in the logging lock, which each tries without waiting: a sampling
// pass and an upload never overlap, and a busy lock skips the work. The run's state below is used
// by the sampling thread alone (and by start-up before it starts).
#pragma once

#include <ctime>
#include <string>

namespace logging {

enum class UploadMember { ProgramLog, CallLog, BatteryLog, IpLog };

// Start-up: creates the logging lock (only once a process) and records the start of the run.
enum class MutexCreation { Created, AlreadyExists, Failed };
MutexCreation CreateLoggingMutex();
void RecordRunStart(const std::tm& localStart);

// One pass of each thread, without its sleep.
void SamplingPass(const std::tm& now);
void FieldStudyPass();

void SamplingThread();
void FieldStudyThread();

// Sends the member's file from the data folder to the study server; on "success" moves the plain
// file in the working directory to its dated name. Failures print their text on standard output.
bool UploadLogFile(UploadMember member);

// The dated name of a member after an upload at this local time ("calllog20261215_101500.txt").
std::string DatedName(UploadMember member, const std::tm& local);

}  // namespace logging
