// orvane-study's logic: an upload's body checked and stored, and the limits that keep strangers
// from holding the server or guessing its password.
//
// - A request must arrive whole by its deadline: kRequestGraceMs for the headers and the first
//   bytes, then at least kMinBytesPerSecond on average (RequestDeadlineMs), so a client that
//   trickles its request holds a connection for seconds, not for ever.
// - The body ("passwd=", the password, "&data=" and the log) is read piece by piece
//   (UploadReader): the password is checked as soon as the body holds it, and only a body with
//   the right password is kept and stored.
// - An address that gave kWrongPasswordsPerMinute wrong passwords within a minute is refused until
//   that minute is over, the right password too, so that guessing costs a minute per five tries.
//
// The HTTP server's worker threads call everything here at the same time: the count of wrong
// passwords has its own lock, and each append takes an exclusive lock on its file (which also keeps
// out another server on the same folder), so uploads to one file never interleave, and an append
// that fails leaves the file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/mutex.h"
#include "core/rate_limit.h"
#include "core/units.h"

namespace studyserver {

// The largest body an upload may have: "passwd=", the password, "&data=" and the log.
inline constexpr size_t kMaxUploadBytes = 8 * 1024 * 1024;
inline constexpr core::Milliseconds kRequestGraceMs{10000};
// 32 kbit/s: the slowest mobile link a phone's upload should still get through.
inline constexpr int64_t kMinBytesPerSecond = 4096;
inline constexpr int kWrongPasswordsPerMinute = 5;
inline constexpr size_t kTrackedAddresses = 1 << 16;

// The four script paths and the log each one receives.
const char* LogNameForPath(const std::string& path);

// When a request that began at acceptedMs and has sent bytesSoFar must have sent its next byte.
int64_t RequestDeadlineMs(int64_t acceptedMs, uint64_t bytesSoFar);

class StudyStore {
 public:
  StudyStore(std::string folder, std::string password) : folder_(std::move(folder)), password_(std::move(password)) {}

  // How many bytes start a body before its log: "passwd=", the password and "&data=".
  size_t PrefixLength() const;
  // Whether uploads from this address are refused for now.
  bool Locked(uint32_t address, int64_t nowMs) const;
  // Whether a body's first PrefixLength() bytes (or all of a shorter body) are the right ones; a
  // wrong one counts against the address.
  bool CheckPrefix(std::string_view prefix, uint32_t address, int64_t nowMs);
  // Appends a log to the device's file of the log that the path names: "success" when it was
  // appended whole, else "failure" (and nothing was stored).
  std::string Store(const std::string& path, std::string_view data) const;

 private:
  std::string folder_;
  std::string password_;
  mutable core::Mutex wrongMutex_;
  core::WindowQuota wrongPasswords_ GUARDED_BY(wrongMutex_){kWrongPasswordsPerMinute, core::Milliseconds{60000}, kTrackedAddresses};
};

// One upload's body as it arrives, on the worker thread that reads it.
class UploadReader {
 public:
  UploadReader(StudyStore& store, uint32_t address, int64_t nowMs);
  // A piece of the body; false once nothing more need be read (the address is refused, the
  // password is wrong, or the body has grown past kMaxUploadBytes).
  bool Take(std::string_view piece);
  // The answer once the body is over (bodyWhole: it arrived to its end): the log is stored only
  // when the password was right and the body whole and within the limit.
  std::string Finish(const std::string& path, bool bodyWhole);
  bool Refused() const { return refused_; }
  size_t Received() const { return received_; }

 private:
  StudyStore& store_;
  uint32_t address_;
  int64_t nowMs_;
  std::string prefix_;
  std::string data_;
  size_t received_ = 0;
  bool checked_ = false;
  bool refused_ = false;
};

// The device identifier that starts the data (20 upper-case hexadecimal digits), or "unknown".
std::string DeviceOf(std::string_view data);

// Appends the bytes to the file whole, synced to the disk, or not at all.
bool AppendWhole(const std::string& path, std::string_view bytes);

}  // namespace studyserver
