// Fixed-capacity texts and byte blocks that several threads share.
//
// A copy in or out is whole: a reader never sees a text half replaced. Any thread may call
// every operation; a small lock inside each value makes the copies atomic.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/mutex.h"
#include "core/wide_text.h"

namespace core {

// An 8-bit text of at most Capacity - 1 characters, always terminated.
template <size_t Capacity>
class SharedText {
  static_assert(Capacity >= 1);

 public:
  static constexpr size_t kCapacity = Capacity;

  // Stops at the first NUL and keeps at most Capacity - 1 bytes, cut between two characters.
  void Set(std::string_view text) {
    text = Utf8Field(text, Capacity - 1);
    std::array<char, Capacity> fresh{};
    if (!text.empty()) std::memcpy(fresh.data(), text.data(), text.size());
    core::MutexLock lock(mutex_);
    bytes_ = fresh;
  }
  void Clear() { Set({}); }

  std::string Get() const {
    std::array<char, Capacity> copy = Bytes();
    return std::string(copy.data());
  }

  // All Capacity bytes, the text's terminator and the zero tail included.
  std::array<char, Capacity> Bytes() const {
    core::MutexLock lock(mutex_);
    return bytes_;
  }

 private:
  mutable core::Mutex mutex_;
  std::array<char, Capacity> bytes_{};
};

// A block of Size bytes copied in and out whole.
template <size_t Size>
class SharedBytes {
 public:
  // Copies at most Size bytes and zeroes the rest.
  void Store(const uint8_t* data, size_t size) {
    std::array<uint8_t, Size> fresh{};
    if (data != nullptr && size > 0) std::memcpy(fresh.data(), data, std::min(size, Size));
    core::MutexLock lock(mutex_);
    bytes_ = fresh;
  }

  std::array<uint8_t, Size> Load() const {
    core::MutexLock lock(mutex_);
    return bytes_;
  }

 private:
  mutable core::Mutex mutex_;
  std::array<uint8_t, Size> bytes_{};
};

}  // namespace core
