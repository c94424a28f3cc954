// Rates and spans of time as types, wherever they cross a function boundary (the rate control, the
// quality link and the encoder's target, the call session's timers): a rate cannot be passed where
// a time is meant, nor either where a plain count is. Plain values, any thread.
//
// A moment stays a number (the tick's uint32_t milliseconds that wrap, or a 64-bit clock's); the
// span between two moments is Milliseconds (SinceTick, Between), and bytes over a span make a rate
// (RateOf).
#pragma once

#include <compare>
#include <cstdint>

namespace core {

// Kilobits a second.
struct Kbps {
  double value = 0;

  friend constexpr auto operator<=>(const Kbps&, const Kbps&) = default;
  friend constexpr Kbps operator*(double factor, Kbps rate) { return {factor * rate.value}; }
  friend constexpr Kbps operator*(Kbps rate, double factor) { return {rate.value * factor}; }
  friend constexpr Kbps operator/(Kbps rate, double divisor) { return {rate.value / divisor}; }
};

// A span of milliseconds.
struct Milliseconds {
  uint32_t value = 0;

  friend constexpr auto operator<=>(const Milliseconds&, const Milliseconds&) = default;
  friend constexpr Milliseconds operator/(Milliseconds span, uint32_t divisor) { return {span.value / divisor}; }
  friend constexpr Milliseconds operator*(uint32_t factor, Milliseconds span) { return {factor * span.value}; }
  friend constexpr Milliseconds operator+(Milliseconds a, Milliseconds b) { return {a.value + b.value}; }
};

// The span from one moment of the tick to a later one (the tick wraps; the difference does not care).
constexpr Milliseconds SinceTick(uint32_t earlier, uint32_t now) { return {now - earlier}; }

// A moment of a clock that counts 64-bit milliseconds, a span later or earlier.
constexpr int64_t operator+(int64_t moment, Milliseconds span) { return moment + int64_t{span.value}; }
constexpr int64_t operator-(int64_t moment, Milliseconds span) { return moment - int64_t{span.value}; }

// The span between two moments of a clock that counts 64-bit milliseconds (the loop's, the wall
// clock's): none when the later one comes first (a clock set back), and at most what a span holds.
constexpr Milliseconds Between(int64_t earlier, int64_t later) {
  const int64_t span = later - earlier;
  return {span <= 0 ? 0u : span >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(span)};
}

// What bytes over a span of ms milliseconds make; none over no time.
constexpr Kbps RateOf(double bytes, double ms) { return {ms > 0 ? bytes * 8.0 / ms : 0.0}; }

}  // namespace core
