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
}

bool StartDetachedThread(std::function<void()> work, ThreadPriority priority, const char* name) {
  constexpr size_t kNameLimit = 15;
  const std::string threadName = name != nullptr ? std::string(name, strnlen(name, kNameLimit)) : std::string();
  try {
    std::thread([work = std::move(work), priority, threadName] {
      if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
      if (priority == ThreadPriority::BelowNormal) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBelowNormalNice);
      }
      work();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void NameThisThread(const char* name) {
  constexpr size_t kNameLimit = 15;
  pthread_setname_np(pthread_self(), std::string(name, strnlen(name, kNameLimit)).c_str());
}

void SleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
