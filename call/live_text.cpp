/*
 * Turns edits of a chat line into numbered messages that each carry the whole state, and turns
 * received messages back into changes for a panel. On the sending side edits only mark a change,
 * and Due, polled with the caller's time, decides when a message leaves. On the receiving side
 * stale messages are dropped, then finished lines are taken in order before the live one. Sequence
 * and line numbers are 16 bits and wrap, so they are compared by signed difference: 0 comes after
 * 65535.
 */
#include "call/live_text.h"

#include <algorithm>

#include "core/wide_text.h"

namespace call {
namespace {

// Serial order of 16-bit numbers: a is after b.
bool After(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0; }

}  // namespace

void LiveTextSender::Edited(const std::u16string& text) {
  std::string cut = core::Utf16ToUtf8(std::u16string(core::Utf16Prefix(text, kLiveLineCharacters)));
  // Typing past the limit leaves the cut text as it was, so nothing new is sent.
  if (cut == live_) return;
  live_ = std::move(cut);
  changed_ = true;
}

std::u16string LiveTextSender::Finish() {
  if (live_.empty()) return {};
  std::u16string finished = core::Utf8ToUtf16(live_);
  // The record takes the current line number before it moves on, and the clear below gives the
  // moved-from string a known empty state.
  finished_.push_front(protocol::LiveTextRecord{line_, true, std::move(live_)});
  if (finished_.size() > kCarriedLines) finished_.pop_back();
  live_.clear();
  ++line_;
  changed_ = true;
  return finished;
}

std::optional<int64_t> LiveTextSender::NextDueMs() const {
  // With a last send at 1000, a change is due at 1100 and a repeat at 1300; a first change is due
  // at 0, which means at once.
  if (changed_) return lastSentMs_ ? *lastSentMs_ + kLiveTextIntervalMs : 0;
  if (repeatsLeft_ > 0 && lastSentMs_) return *lastSentMs_ + kLiveTextRepeatMs;
  return std::nullopt;
}

std::optional<protocol::OutgoingMessage> LiveTextSender::Due(int64_t nowMs) {
  const std::optional<int64_t> due = NextDueMs();
  if (!due || *due > nowMs) return std::nullopt;
  if (changed_) {
    changed_ = false;
    // A new change restores the full count: an edit sent at 1000 is repeated at about 1300 and
    // 1600, then nothing is due.
    repeatsLeft_ = kLiveTextRepeats;
  } else {
    --repeatsLeft_;
  }
  lastSentMs_ = nowMs;
  // The live line first: a message too small for everything keeps what is newest.
  protocol::LiveTextFields fields;
  fields.sequence = sequence_++;
  // The live record goes even when empty, which is how an erased line is cleared at the other end.
  fields.records.push_back(protocol::LiveTextRecord{line_, false, live_});
  for (const protocol::LiveTextRecord& record : finished_) fields.records.push_back(record);
  return protocol::BuildLiveText(fields);
}

std::string ShownText(const std::string& received) {
  std::u16string wide = core::Utf8ToUtf16(received);
  for (char16_t& c : wide) {
    if (c < 0x20 || c == 0x7f) c = u' ';
  }
  return core::Utf16ToUtf8(std::u16string(core::Utf16Prefix(wide, kLiveLineCharacters)));
}

void LiveTextReceiver::MarkLostBefore(uint16_t line, LiveTextShown& shown) {
  if (!After(line, nextLine_)) return;
  shown.finished.push_back(LiveLine{"", true});
  nextLine_ = line;
  // The live line belonged to a line that is gone now.
  if (!live_.empty()) {
    live_.clear();
    shown.live = live_;
  }
}

LiveTextShown LiveTextReceiver::Receive(const protocol::LiveTextFields& fields) {
  LiveTextShown shown;
  // The first message is accepted whatever its number; after that a duplicate, with difference 0,
  // is dropped too.
  if (started_ && !After(fields.sequence, lastSequence_)) return shown;  // older than what is shown
  started_ = true;
  lastSequence_ = fields.sequence;
  // Finished lines travel newest first; they are shown oldest first.
  std::vector<const protocol::LiveTextRecord*> finished;
  const protocol::LiveTextRecord* live = nullptr;
  for (const protocol::LiveTextRecord& record : fields.records) {
    if (record.finished) {
      finished.push_back(&record);
    } else if (live == nullptr) {
      live = &record;
    }
  }
  std::sort(finished.begin(), finished.end(),
            [](const protocol::LiveTextRecord* a, const protocol::LiveTextRecord* b) { return After(b->line, a->line); });
  for (const protocol::LiveTextRecord* record : finished) {
    if (After(nextLine_, record->line)) continue;  // shown already
    MarkLostBefore(record->line, shown);
    shown.finished.push_back(LiveLine{ShownText(record->text), false});
    nextLine_ = static_cast<uint16_t>(record->line + 1);
    if (!live_.empty()) {
      live_.clear();
      shown.live = live_;
    }
  }
  // A live record for a line already finished here is ignored, or it would bring that line back.
  if (live != nullptr && !After(nextLine_, live->line)) {
    MarkLostBefore(live->line, shown);
    std::string text = ShownText(live->text);
    if (text != live_) {
      live_ = std::move(text);
      shown.live = live_;
    }
  }
  return shown;
}

}  // namespace call
