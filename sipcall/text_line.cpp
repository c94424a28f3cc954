/*
 * Converts between a whole edited line and a stream of keystrokes. T140Typing remembers the text
 * last sent and emits only the difference, so its calls must follow the order of the edits.
 * T140Reading keeps the unfinished line between calls, since one line may arrive over many of
 * them.
 */
#include "sipcall/text_line.h"

#include "core/wide_text.h"

namespace sipcall {
namespace {

bool HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool LowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The characters (code points) of a UTF-16 text.
size_t Characters(std::u16string_view text) {
  // A surrogate pair counts once, through its high half, because one erasure removes a whole
  // character.
  size_t count = 0;
  for (char16_t unit : text) count += LowSurrogate(unit) ? 0 : 1;
  return count;
}

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string T140Typing::Edited(const std::u16string& whole) {
  size_t same = 0;
  while (same < sent_.size() && same < whole.size() && sent_[same] == whole[same]) ++same;
  // Never between the two halves of a character.
  if (same > 0 && same < sent_.size() && HighSurrogate(sent_[same - 1])) --same;
  std::string out;
  // With "cat" sent and "car" now, same is 2: one erasure goes out, then "r".
  for (size_t k = Characters(std::u16string_view(sent_).substr(same)); k > 0; --k) out += kBackspace;
  out += core::Utf16ToUtf8(whole.substr(same));
  sent_ = whole;
  return out;
}

std::string T140Typing::Finish(const std::u16string& whole, std::string* finished) {
  std::string out = Edited(whole);
  *finished = core::Utf16ToUtf8(whole);
  if (!whole.empty()) out += kLineSeparator;
  // The next line starts from nothing; otherwise the next Edited would send erasures for a line
  // already finished.
  sent_.clear();
  return out;
}

T140Shown T140Reading::Take(std::string_view text) {
  T140Shown shown;
  auto finish = [&] {
    shown.finished.push_back(line_);
    line_.clear();
  };
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, kLineSeparator.size()) == kLineSeparator) {
      finish();
      at += kLineSeparator.size();
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    // C1 controls (U+0080 to U+009F) are no text either.
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      at += 2;
      continue;
    }
    if (byte == '\n') {
      finish();
    } else if (byte == 0x08) {
      // An erasure takes back one character of the line being typed, never a finished line.
      while (!line_.empty() && Continuation(static_cast<unsigned char>(line_.back()))) line_.pop_back();
      // The loop above dropped the continuation bytes, so this removes the lead byte: C3 A9 goes
      // as one character.
      if (!line_.empty()) line_.pop_back();
    } else if (byte >= 0x20 && byte != 0x7F) {
      line_.push_back(text[at]);
      // At the limit the cut waits while the next byte continues a character, so a line may run
      // slightly past it.
      if (line_.size() >= kMaxPeerLineBytes && (at + 1 >= text.size() || !Continuation(static_cast<unsigned char>(text[at + 1])))) {
        finish();
      }
    }
    ++at;
  }
  shown.live = line_;
  return shown;
}

}  // namespace sipcall
