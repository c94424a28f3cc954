// What keeps a flood from filling orvane-directory's log: a budget of log lines per second.
// (The limits on datagrams, answers, registrations and stored rows are core/rate_limit.h's.)
//
// Plain state of the server's receive thread; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <string>

namespace directory {

// At most kLinesPerSecond lines of one kind a second; the first line let through after a quiet
// stretch says how many were held back.
class LogBudget {
 public:
  explicit LogBudget(int linesPerSecond) : linesPerSecond_(linesPerSecond) {}

  // The line to log now (with the count of held-back lines in front when there were any), or
  // an empty text when this line is held back.
  std::string Take(const std::string& line, int64_t nowMs);

 private:
  int linesPerSecond_;
  int64_t secondStartMs_ = 0;
  int linesThisSecond_ = 0;
  uint64_t heldBack_ = 0;
};

}  // namespace directory
