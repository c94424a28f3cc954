// Which thread an object belongs to, checked in code: an object that only its owner's thread may
// touch keeps a ThreadCheck and asks it at each entry (ORVANE_CHECK_THREAD), as WebRTC's
// RTC_DCHECK_RUN_ON does. The first check binds the object to the thread that makes it; a check on
// any other thread ends the process with a line that names the object, in builds with assertions
// (the debug and sanitizer builds); release builds check nothing.
//
// Any thread may ask; the answer is about the calling thread.
#pragma once

#include <atomic>
#include <thread>

namespace core {

class ThreadCheck {
 public:
  explicit ThreadCheck(const char* owner) : owner_(owner) {}
  // True on the bound thread; the first call binds it.
  bool OnOwnThread() const;
  // Ends the process with a diagnostic when called elsewhere than on the bound thread.
  void Require(const char* where) const;

 private:
  const char* const owner_;
  mutable std::atomic<std::thread::id> thread_{};
};

}  // namespace core

#ifdef NDEBUG
#define ORVANE_CHECK_THREAD(check) static_cast<void>(0)
#else
#define ORVANE_CHECK_THREAD(check) (check).Require(__func__)
#endif
