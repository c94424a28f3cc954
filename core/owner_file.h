// Small files that only their owner may read, replaced whole: the person's contacts, call history
// and the peers' keys, in the settings folder.
//
// Plain functions without shared state; each file belongs to one thread (or to its owner's lock).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Writes the text under another name, flushes it to the disk and moves it over the file, so that
// a crash or a full disk leaves either the old file or the new one, never a part. Created for the
// owner only; a link at the path is not followed. False when nothing was replaced.
bool ReplaceOwnerFile(const std::string& path, const std::string& text);

// The file's lines without their line ends, at most maxLines of at most maxLineBytes each (a longer
// line is dropped); none when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path, size_t maxLines, size_t maxLineBytes);

// A secret's file (a password): its first line, when the file is a plain file (a link is not
// followed) that only its owner may read or write; otherwise nothing, and why in problem (which
// never holds the secret).
std::optional<std::string> ReadSecretFile(const std::string& path, std::string* problem);

// A phone number as a number field holds it: digits only, at most 15.
bool PlausibleNumber(const std::string& number);

}  // namespace core
