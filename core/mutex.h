// Mutexes, their scoped locks and condition variables that clang's thread-safety analysis checks.
//
// Every lock of our code is a core::Mutex, and what it guards says so with GUARDED_BY; a function
// that expects the caller to hold a lock says REQUIRES. Built with clang and -Wthread-safety, a
// member read or written without its lock, or a lock taken twice, does not compile. Other
// compilers see plain std::mutex and std::condition_variable. Any thread may use these.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY ORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) ORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

namespace core {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Takes the lock only when nobody holds it.
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; Unlock and Lock let a scope leave it for a while.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable over a core::Mutex. The waits take the mutex the caller holds, so the
// condition is tested in the caller's own loop, under the analysis: while (!ready) wake.Wait(mutex);
class CondVar {
 public:
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    wake_.wait(lock);
    lock.release();
  }
  // False once the deadline has passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool woken = wake_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { wake_.notify_one(); }
  void NotifyAll() { wake_.notify_all(); }

 private:
  std::condition_variable wake_;
};

}  // namespace core
