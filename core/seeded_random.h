// The C library's pseudo-random generator as the phone uses it: seeded from the clock right
// before use, values 0 to 32767 (the linear congruence of the Windows C runtime's rand()).
//
// A plain value: each user keeps its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace core {

class SeededRandom {
 public:
  explicit SeededRandom(uint32_t seed) : state_(seed) {}
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7fff);
  }

 private:
  uint32_t state_;
};

// The parts of a UTC time that the seeds are summed from.
struct UtcParts {
  int year, month, day, hour, minute, second, millisecond;
};
UtcParts UtcNow();

}  // namespace core
