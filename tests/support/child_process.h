// A program started for a test, with environment variables of its own and its standard output
// in a file; killed when the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts a program with posix_spawn and lets a test follow it through the file its standard output
// goes to. ChildProcess owns the process from its constructor, which spawns it, to its destructor,
// which kills and reaps it unless Wait has already done the reaping. The text helpers keep no
// state: WaitForText reads the file from its start at every poll, so it can follow a log that is
// still growing.
extern char** environ;

namespace testing_support {

class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& overrides,
               const std::string& outputPath = "", const std::string& workingDirectory = "") {
    // Keyed by name, so an override replaces the inherited value instead of adding a second entry.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : overrides) env[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    // These pointers reach into entries, which must not grow from here on: a reallocation would
    // leave them dangling.
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so a relative outputPath is resolved inside
    // workingDirectory.
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    if (!outputPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // posix_spawn does not search PATH: argv[0] must be a path, and argv must not be empty.
    spawned_ = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (spawned_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const {
    int status = 0;
    return spawned_ && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Waits for the program to end by itself; its exit code, or -1.
  int Wait() {
    int status = 0;
    if (!spawned_ || waitpid(pid_, &status, 0) != pid_) return -1;
    // Once reaped, the pid may go to another process, which the destructor must not kill.
    spawned_ = false;
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  bool spawned_ = false;
};

// A file that cannot be opened reads as empty, so polling may begin before it exists.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// How often a text holds another.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Steps by one character, so overlapping matches count: "aa" is in "aaa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the file holds the text; false when the time runs out.
inline bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_support
