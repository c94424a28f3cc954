#include "secure/check_code.h"

namespace secure {
namespace {

// Things anyone can draw and sign: no two alike in shape or sign.
constexpr std::array<const char*, kCheckSymbolSet> kWords = {
    "sun",   "moon",  "star",   "cloud",  "rain",   "snow",   "tree",   "flower", "leaf",   "apple", "pear",
    "grape", "egg",   "bread",  "cheese", "cake",   "cup",    "fork",   "spoon",  "knife",  "plate", "house",
    "door",  "key",   "chair",  "table",  "bed",    "lamp",   "clock",  "bell",   "book",   "pen",   "phone",
    "ball",  "kite",  "drum",   "hat",    "shoe",   "glove",  "shirt",  "car",    "bus",    "train", "boat",
    "plane", "bike",  "fish",   "bird",   "cat",    "dog",    "horse",  "cow",    "pig",    "frog",  "heart",
    "eye",   "hand",  "flag",   "box",    "ring",   "bridge", "tent",   "window", "ladder"};

}  // namespace

CheckCode CheckCodeFrom(const std::array<uint8_t, 16>& bytes) {
  const uint32_t bits = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  CheckCode code;
  for (size_t i = 0; i < kCheckSymbols; ++i) code.symbols[i] = static_cast<uint8_t>((bits >> (6 * i)) & 63);
  return code;
}

const char* CheckWord(uint8_t symbol) { return kWords[symbol % kCheckSymbolSet]; }

std::string CheckWords(const CheckCode& code) {
  std::string words;
  for (uint8_t symbol : code.symbols) {
    if (!words.empty()) words += ' ';
    words += CheckWord(symbol);
  }
  return words;
}

}  // namespace secure
