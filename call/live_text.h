// Text as it is typed, between two Orvane phones: the sender's and the receiver's rules.
//
// The sender sends the chat line as it stands, whole, each time it changes: at most one LiveText
// every kLiveTextIntervalMs (a keystroke after a quiet moment goes at once, later ones at most
// 100 ms later), so a correction (erasing, pasting, a word erased) is simply the next state of
// the line. Each transmission also carries the last kCarriedLines finished lines, and once the line
// stops changing its last state goes again kLiveTextRepeats times, kLiveTextRepeatMs apart: one or
// two lost datagrams lose nothing. The receiver shows the newest state only (by sequence number),
// finishes the lines it had not finished, and marks where a whole finished line never came.
//
// Plain values, no clock and no thread of their own: the call session owns both (GUI thread) and
// passes the time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/units.h"
#include "protocol/wire_protocol.h"

namespace call {

inline constexpr core::Milliseconds kLiveTextIntervalMs{100};
inline constexpr core::Milliseconds kLiveTextRepeatMs{300};
inline constexpr int kLiveTextRepeats = 2;
inline constexpr size_t kCarriedLines = 2;
// The chat input's limit, in UTF-16 units, as a ChatText line's.
inline constexpr size_t kLiveLineCharacters = 255;

class LiveTextSender {
 public:
  // The input's whole text now (cut to kLiveLineCharacters).
  void Edited(const std::u16string& text);
  // Enter: the line is finished and a new, empty one begins; returns the finished line (empty
  // when nothing was typed, which finishes nothing).
  std::u16string Finish();
  // The LiveText to send now, if one is due; the caller sends it.
  std::optional<protocol::OutgoingMessage> Due(int64_t nowMs);
  // When the next LiveText will be due; std::nullopt when nothing waits.
  std::optional<int64_t> NextDueMs() const;
  bool Typing() const { return !live_.empty(); }

 private:
  uint16_t sequence_ = 0;
  uint16_t line_ = 0;
  std::string live_;  // UTF-8
  std::deque<protocol::LiveTextRecord> finished_;  // newest first, at most kCarriedLines
  bool changed_ = false;
  int repeatsLeft_ = 0;
  std::optional<int64_t> lastSentMs_;
};

// What the panel shows after a LiveText: lines that became part of the conversation (in order;
// lost ones as marks), and the live line's new text when it changed.
struct LiveLine {
  std::string text;  // UTF-8, without control characters
  bool lost = false;  // a line of which nothing came
};
struct LiveTextShown {
  std::vector<LiveLine> finished;
  std::optional<std::string> live;
};

class LiveTextReceiver {
 public:
  LiveTextShown Receive(const protocol::LiveTextFields& fields);
  const std::string& Live() const { return live_; }

 private:
  // Finishes every line before this one that was not, as lost.
  void MarkLostBefore(uint16_t line, LiveTextShown& shown);

  bool started_ = false;
  uint16_t lastSequence_ = 0;
  uint16_t nextLine_ = 0;  // the first line not finished here
  std::string live_;
};

// The text as a panel may show it: valid UTF-8, control characters as spaces.
std::string ShownText(const std::string& received);

}  // namespace call
