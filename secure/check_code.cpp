/*
 * Turns key-derived bytes into five symbols and each symbol into a colour and a shape.
 * CheckCodeFrom cuts the symbols out, ColourOf and ShapeOf split one, and CheckWord and CheckWords
 * build the text from them.
 */
#include "secure/check_code.h"

namespace secure {
namespace {

// CheckWord uses the enum's value as the index, so both word lists must keep the order of their
// enums.
constexpr std::array<const char*, kCheckColours> kColourWords = {"red",  "orange", "yellow", "green",
                                                                 "blue", "purple", "brown",  "black"};
constexpr std::array<const char*, kCheckShapes> kShapeWords = {"circle", "square", "triangle", "star",
                                                               "heart",  "moon",   "cross",    "diamond"};

}  // namespace

CheckCode CheckCodeFrom(const std::array<uint8_t, 16>& bytes) {
  const uint32_t bits = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  CheckCode code;
  // Symbol i takes bits 6i to 6i + 5, lowest first: bits of 0x59 give symbol 25, then 1.
  for (size_t i = 0; i < kCheckSymbols; ++i) code.symbols[i] = static_cast<uint8_t>((bits >> (6 * i)) & 63);
  return code;
}

// Symbol 25 gives 25 / 8 = 3, Green, and 25 % 8 = 1, Square.
CheckColour ColourOf(uint8_t symbol) { return static_cast<CheckColour>((symbol / kCheckShapes) % kCheckColours); }

CheckShape ShapeOf(uint8_t symbol) { return static_cast<CheckShape>(symbol % kCheckShapes); }

std::string CheckWord(uint8_t symbol) {
  return std::string(kColourWords[static_cast<size_t>(ColourOf(symbol))]) + " " +
         kShapeWords[static_cast<size_t>(ShapeOf(symbol))];
}

std::string CheckWords(const CheckCode& code) {
  std::string words;
  for (uint8_t symbol : code.symbols) {
    if (!words.empty()) words += ", ";
    words += CheckWord(symbol);
  }
  return words;
}

}  // namespace secure
