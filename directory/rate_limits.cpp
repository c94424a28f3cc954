/*
 * Counts lines in windows that open with a line, not on whole clock seconds.
 */
#include "directory/rate_limits.h"

namespace directory {

std::string LogBudget::Take(const std::string& line, int64_t nowMs) {
  // A clock set back also opens a window; otherwise a spent budget could last until it caught up.
  if (nowMs < secondStartMs_ || nowMs - secondStartMs_ >= 1000) {
    secondStartMs_ = nowMs;
    linesThisSecond_ = 0;
  }
  if (linesThisSecond_ >= linesPerSecond_) {
    ++heldBack_;
    return "";
  }
  ++linesThisSecond_;
  if (heldBack_ == 0) return line;
  std::string withCount = "(";
  withCount += std::to_string(heldBack_);
  withCount += " more such lines held back) ";
  withCount += line;
  heldBack_ = 0;
  return withCount;
}

}  // namespace directory
