// Starting the process's worker threads.
//
// Any thread may start one. A detached thread runs until it ends by itself or the process ends; a
// WorkerThread belongs to an object, which stops it and waits for it when it goes.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "core/mutex.h"
#include "core/units.h"

namespace platform {

enum class ThreadPriority { Normal, BelowNormal };

// False when the thread cannot be created. The name (at most 15 characters are kept) is what
// top, gdb and the benchmarks see.
bool StartDetachedThread(std::function<void()> work, ThreadPriority priority = ThreadPriority::Normal,
                         const char* name = nullptr);

// A thread its owner joins. Start once; the destructor waits for the work to end, so the owner
// makes it end first (a Stopping it watches, a socket it shuts down).
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { Join(); }
  bool Start(std::function<void()> work, ThreadPriority priority, const char* name);
  void Join();

 private:
  std::thread thread_;
};

// The request that a worker stop, and the sleep it is woken from by it. Any thread.
class Stopping {
 public:
  void Request() EXCLUDES(mutex_);
  bool Requested() const { return requested_.load(std::memory_order_acquire); }
  // Sleeps the time, or less when stopping is requested; true when it is.
  bool SleepFor(core::Milliseconds span) EXCLUDES(mutex_);

 private:
  core::Mutex mutex_;
  core::CondVar wake_;
  std::atomic<bool> requested_{false};
};

// Names the calling thread (at most 15 characters are kept), for threads started otherwise.
void NameThisThread(const char* name);

void SleepMilliseconds(unsigned milliseconds);

}  // namespace platform
