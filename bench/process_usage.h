// What another process uses, read from /proc: its CPU time and its resident memory. The
// benchmarks that start a real phone or server measure it so.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench_support {

// CPU time (user and system) in a /proc stat file, in seconds.
inline double CpuSecondsInStat(const std::string& path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state, 14 utime, 15 stime
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time (user and system) that a process has used, in seconds.
inline double CpuSecondsOf(pid_t pid) { return CpuSecondsInStat("/proc/" + std::to_string(pid) + "/stat"); }

// CPU time of the process's first thread of this name, in seconds; negative when there is none.
inline double ThreadCpuSecondsOf(pid_t pid, const std::string& threadName) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == threadName) return CpuSecondsInStat((task.path() / "stat").string());
  }
  return -1;
}

// Resident memory of a process in bytes (VmRSS), 0 when it cannot be read.
inline long ResidentBytesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

}  // namespace bench_support
