// Starting the process's worker threads.
//
// Any thread may start one. The threads are detached: like every worker of the phone they run
// until they end by themselves or the process ends.
#pragma once

#include <functional>

namespace platform {

enum class ThreadPriority { Normal, BelowNormal };

// False when the thread cannot be created. The name (at most 15 characters are kept) is what
// top, gdb and the benchmarks see.
bool StartDetachedThread(std::function<void()> work, ThreadPriority priority = ThreadPriority::Normal,
                         const char* name = nullptr);

// Names the calling thread (at most 15 characters are kept), for threads started otherwise.
void NameThisThread(const char* name);

void SleepMilliseconds(unsigned milliseconds);

}  // namespace platform
