// Conversions between the UTF-8 texts of the windows and the UTF-16 texts of the wire.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace core {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace core
