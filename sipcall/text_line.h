// The chat panel's line against T.140's stream of keystrokes, both ways: the line the person
// edits becomes the keystrokes that bring the peer's copy of it to the same text (erasures, then
// what is new; Enter the line separator U+2028), and the peer's keystrokes become the line the
// panel shows growing and the lines it finishes.
//
// Plain values, no thread of their own: the standard call's owner keeps one of each per call on
// the GUI thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sipcall {

// T.140's line separator and erasure, in UTF-8.
inline constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
inline constexpr std::string_view kBackspace = "\x08";
// A line the peer never ends is finished here at this length, so that a sender cannot grow it
// without bound.
inline constexpr size_t kMaxPeerLineBytes = 4096;

class T140Typing {
 public:
  // The input's whole text now; the T.140 that brings the peer's copy of the line to it.
  std::string Edited(const std::u16string& whole);
  // Enter with the input's text: the T.140 that finishes the line, and the line as finished
  // (UTF-8; empty when nothing was typed, which sends nothing).
  std::string Finish(const std::u16string& whole, std::string* finished);

 private:
  std::u16string sent_;  // the line as the peer has it
};

struct T140Shown {
  std::vector<std::string> finished;  // lines the peer finished, in order
  std::string live;                   // the line the peer is typing, as it stands now
};

class T140Reading {
 public:
  T140Shown Take(std::string_view text);

 private:
  std::string line_;
};

}  // namespace sipcall
