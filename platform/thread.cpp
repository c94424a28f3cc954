/*
 * Starts threads with a name and a priority, and lets them be stopped. Both StartDetachedThread
 * and WorkerThread::Start go through MakeThread, whose empty thread they report as false. Stopping
 * joins a flag to a condition variable, so a worker that sleeps between rounds wakes as soon as
 * its owner calls Request, which has to come before Join.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace platform {
namespace {
// Below normal: a little nicer than the video threads, as the Windows priority one step down.
constexpr int kBelowNormalNice = 5;

// The thread's work, named and at its priority; an empty thread when it cannot be created.
std::thread MakeThread(std::function<void()> work, ThreadPriority priority, const char* name) {
  // Linux refuses a thread name of more than 15 characters outright, so a longer one is cut first.
  constexpr size_t kNameLimit = 15;
  const std::string threadName = name != nullptr ? std::string(name, strnlen(name, kNameLimit)) : std::string();
  try {
    return std::thread([work = std::move(work), priority, threadName] {
      if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
      if (priority == ThreadPriority::BelowNormal) {
        // Linux keeps the nice value per thread, so giving the thread's own id slows this one and
        // not the whole process.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBelowNormalNice);
      }
      work();
    });
  } catch (const std::system_error&) {
    return std::thread();
  }
}

}  // namespace

bool StartDetachedThread(std::function<void()> work, ThreadPriority priority, const char* name) {
  std::thread thread = MakeThread(std::move(work), priority, name);
  if (!thread.joinable()) return false;
  thread.detach();
  return true;
}

bool WorkerThread::Start(std::function<void()> work, ThreadPriority priority, const char* name) {
  // Assigning over a std::thread that is still joinable would terminate the process.
  if (thread_.joinable()) return false;
  thread_ = MakeThread(std::move(work), priority, name);
  return thread_.joinable();
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void Stopping::Request() {
  core::MutexLock lock(mutex_);
  // Set under the mutex, so that it cannot fall between a sleeper's check of the flag and its
  // wait, where the wake-up would be lost.
  requested_.store(true, std::memory_order_release);
  wake_.NotifyAll();
}

bool Stopping::SleepFor(core::Milliseconds span) {
  // The end is fixed once, so an early wake-up does not lengthen the sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(span.value);
  core::MutexLock lock(mutex_);
  while (!Requested()) {
    if (!wake_.WaitUntil(mutex_, deadline)) break;
  }
  return Requested();
}

void NameThisThread(const char* name) {
  constexpr size_t kNameLimit = 15;
  pthread_setname_np(pthread_self(), std::string(name, strnlen(name, kNameLimit)).c_str());
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
