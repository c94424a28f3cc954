// Conversions between the UTF-8 texts of the windows and the UTF-16 texts of the wire, and the
// cuts that keep a text whole character by character where a buffer or a field is shorter.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The longest start of text of at most maxBytes bytes that ends between two characters: a cut
// never leaves the first bytes of a UTF-8 sequence behind.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);
// What a fixed text field of maxBytes bytes before its terminator holds of text: up to the first
// NUL, cut between two characters.
std::string_view Utf8Field(std::string_view text, size_t maxBytes);
// The start of text of at most maxCharacters characters.
std::string_view Utf8PrefixCharacters(std::string_view text, size_t maxCharacters);
// How many characters a UTF-8 text holds (its bytes that start one).
size_t Utf8Characters(std::string_view text);
// The start of a UTF-16 text of at most maxUnits units, never half of a surrogate pair.
std::u16string_view Utf16Prefix(std::u16string_view text, size_t maxUnits);

// A text that goes into one field of a log line: CR, LF and the field separator each become a
// space, so that what a peer sends can neither end the line nor add fields to it.
std::string LogField(std::string_view text, char separator);

// The history file's wide texts: one wide character for each byte of the text's first limit
// characters, so that the file, which writes each back as a byte, keeps the UTF-8 text whole.
std::u16string HistoryText(const std::string& text, size_t limit);

// A text from the network as a log line or a terminal may show it: control characters (C0, DEL
// and C1), backslashes and bytes that are no UTF-8 become \xNN, so that a name can neither end a
// line, start a terminal's escape sequence nor pass for another text; letters in any script stay.
std::string Printable(std::string_view text);

}  // namespace core
