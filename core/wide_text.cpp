/*
 * Converts between UTF-8 and UTF-16, shortens texts between characters and prepares text for logs.
 * The UTF-8 cuts rest on one test, whether a byte continues a character, and do not check that a
 * text is well formed; Printable does check, through Utf8SequenceLength, and escapes what fails.
 * The cuts return views into the caller's text, which must outlive them.
 */
#include "core/wide_text.h"

#include <algorithm>

namespace core {

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte that starts no sequence, or whose sequence would run past the end, becomes one U+FFFD
    // and uses up one byte, so the loop moves on for any input.
    uint32_t code = 0xfffd;
    size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
      code = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3fu);
      length = 2;
    } else if ((c >> 4) == 0xe && i + 2 < text.size()) {
      code = ((c & 0x0fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 6) |
             (static_cast<unsigned char>(text[i + 2]) & 0x3fu);
      length = 3;
    } else if ((c >> 3) == 0x1e && i + 3 < text.size()) {
      code = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 12) |
             ((static_cast<unsigned char>(text[i + 2]) & 0x3fu) << 6) | (static_cast<unsigned char>(text[i + 3]) & 0x3fu);
      length = 4;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 here: its upper bits, 0x3D, make 0xD83D and its low ten bits, 0x200,
      // make 0xDE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    // Joins a high surrogate only with a low one right after it; the extra step of i then skips
    // that second half.
    if (code >= 0xd800 && code < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000) {
      code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }
  return out;
}

namespace {
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
}  // namespace

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] can be read because the text is longer than maxBytes. For "ab" and the three bytes
  // E2 82 AC cut at 4, end steps back over AC and 82 and stops at E2, which leaves "ab".
  size_t end = maxBytes;
  // The first byte left out may continue a character that started inside: leave that one out too.
  while (end > 0 && IsContinuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view Utf8Field(std::string_view text, size_t maxBytes) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  return Utf8Prefix(text.substr(0, text.find('\0')), maxBytes);
}

std::string_view Utf8PrefixCharacters(std::string_view text, size_t maxCharacters) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(text[i])) continue;
    // Cuts only where the next character starts, so the last one kept has all its bytes.
    if (characters == maxCharacters) return text.substr(0, i);
    ++characters;
  }
  return text;
}

size_t Utf8Characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::u16string_view Utf16Prefix(std::u16string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return text;
  // Only a high surrogate as the last unit kept would lose its partner; the cut then moves one
  // unit back.
  const bool splitsPair = maxUnits > 0 && text[maxUnits - 1] >= 0xd800 && text[maxUnits - 1] <= 0xdbff;
  return text.substr(0, splitsPair ? maxUnits - 1 : maxUnits);
}

std::string LogField(std::string_view text, char separator) {
  std::string field(text);
  for (char& c : field) {
    if (c == '\r' || c == '\n' || c == separator) c = ' ';
  }
  return field;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text (shortest form, no
// surrogates, at most U+10FFFF), or 0 when it is none.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  // The smallest code point that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and is
  // refused as a longer form of a one-byte character.
  uint32_t lowest = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // Keeps the lead byte's own bits of the code: for three bytes the mask is 0x0F, so E2 gives 2.
  uint32_t code = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(text[i])) return 0;
    code = code << 6 | (byte(i) & 0x3f);
  }
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0x80 ? Utf8SequenceLength(text.substr(i)) : 0;
    // U+0080..U+009F (C2 80..C2 9F) are the C1 controls, CSI among them.
    const bool c1Control = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (length == 0 || c1Control) {
      // Only this byte is escaped and the scan goes on at the next one. C2 85 thus becomes
      // \xc2\x85, since 85 alone starts no sequence.
      AppendEscaped(out, c);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::u16string HistoryText(const std::string& text, size_t limit) {
  std::u16string wide;
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended: C3 A9 becomes
  // the units 0x00C3 and 0x00A9.
  for (unsigned char c : Utf8PrefixCharacters(text, limit)) wide.push_back(c);
  return wide;
}

}  // namespace core
