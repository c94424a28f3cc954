// The short check that the two people of a private call compare: five pictures, each with its word,
// drawn from a set of 64, the same on both screens when nobody sits between the phones. Derived from
// the call's keys (handshake.h); the pictures themselves are drawn by the window.
//
// Plain values and functions: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace secure {

inline constexpr size_t kCheckSymbols = 5;
inline constexpr size_t kCheckSymbolSet = 64;

struct CheckCode {
  std::array<uint8_t, kCheckSymbols> symbols{};  // each below kCheckSymbolSet
  bool operator==(const CheckCode&) const = default;
};

// Five six-bit symbols from the first four bytes (30 of their 32 bits).
CheckCode CheckCodeFrom(const std::array<uint8_t, 16>& bytes);
// The symbol's word ("sun", "tree", ...): short, common and easy to sign.
const char* CheckWord(uint8_t symbol);
// The words joined by spaces: "sun tree cup bell fish".
std::string CheckWords(const CheckCode& code);

}  // namespace secure
