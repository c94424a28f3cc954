/*
 * Binds an object to the first thread that asks, without a lock, and aborts when a later Require
 * comes from another.
 */
#include "core/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace core {

bool ThreadCheck::OnOwnThread() const {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id bound{};
  // A failed exchange writes the stored id into bound, so the comparison below needs no second
  // load.
  if (thread_.compare_exchange_strong(bound, self, std::memory_order_relaxed)) return true;
  return bound == self;
}

void ThreadCheck::Require(const char* where) const {
  if (OnOwnThread()) return;
  std::fprintf(stderr, "%s::%s was called on a thread that is not its owner's\n", owner_, where);
  std::abort();
}

}  // namespace core
