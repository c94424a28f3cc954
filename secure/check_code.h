// The short check that the two people of a private call compare: five pictures, each a coloured
// shape with its words ("red star"), drawn from 64 (eight colours, eight shapes), the same on both
// screens when nobody sits between the phones. Colours and simple shapes are quick to sign and
// hard to mistake. Derived from the call's keys (handshake.h); the window draws the pictures.
//
// Plain values and functions: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace secure {

inline constexpr size_t kCheckSymbols = 5;
inline constexpr size_t kCheckColours = 8;
inline constexpr size_t kCheckShapes = 8;
inline constexpr size_t kCheckSymbolSet = kCheckColours * kCheckShapes;

enum class CheckColour : uint8_t { Red, Orange, Yellow, Green, Blue, Purple, Brown, Black };
enum class CheckShape : uint8_t { Circle, Square, Triangle, Star, Heart, Moon, Cross, Diamond };

struct CheckCode {
  std::array<uint8_t, kCheckSymbols> symbols{};  // each below kCheckSymbolSet
  bool operator==(const CheckCode&) const = default;
};

// Five six-bit symbols from the first four bytes (30 of their 32 bits).
CheckCode CheckCodeFrom(const std::array<uint8_t, 16>& bytes);
CheckColour ColourOf(uint8_t symbol);
CheckShape ShapeOf(uint8_t symbol);
// "red star".
std::string CheckWord(uint8_t symbol);
// The words joined by commas: "red square, red moon, yellow square, black triangle, green heart".
std::string CheckWords(const CheckCode& code);

}  // namespace secure
