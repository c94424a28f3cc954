// The monotonic millisecond tick that pacing, timers and rate limits read.
//
// Any thread may read it. Tests install a manual clock so that they drive time without sleeping;
// the installed clock is shared process-wide through an atomic pointer.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; wraps like the Windows tick count after 49.7 days.
uint32_t TickCount();

class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t Now() const = 0;
};

// A clock the test advances by hand.
class ManualTick final : public TickSource {
 public:
  uint32_t Now() const override { return now_.load(std::memory_order_relaxed); }
  void Set(uint32_t ms) { now_.store(ms, std::memory_order_relaxed); }
  void Advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> now_{0};
};

// nullptr restores the steady clock. The source must outlive every reader.
void InstallTickSource(const TickSource* source);

}  // namespace platform
