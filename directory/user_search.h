// Finding users at the directory server by what a person types: the beginning of any word of a
// name (letters of any script without regard to case, and Latin and Greek ones without regard to
// accents), or the beginning of a number when the text is all digits.
//
// The index holds a key for each word start of each user's name (at most kIndexedWords of them)
// and one for the number, in one ordered set: a search is a walk from the text's place in it. A
// walk counts at most kSearchScanLimit keys, so a short text that matches thousands of users costs
// no more than that; the matches shown are the online and busy ones first, then the offline, each
// in the order of the word (or number) that matched, as the walk finds them.
//
// What a search reveals, and why it is bounded (the server's budgets are in directory_server.h):
// the name, number and status of at most kMaxMatches users whose name or number begins with the
// text, and how many matched (up to the scan limit). Texts shorter than kMinSearchCharacters are
// refused, so that nobody can walk the whole directory a letter at a time.
//
// Plain state of the server's receive thread, kept by the user table as names change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/units.h"

namespace directory {

struct User;

inline constexpr size_t kIndexedWords = 4;
inline constexpr size_t kSearchScanLimit = 2000;
inline constexpr size_t kMinSearchCharacters = 2;

// The text as the index compares it: spaces at both ends dropped, runs of spaces made one, the
// letters of every script without case, and Latin and Greek letters without their accents.
std::string FoldedSearchText(std::string_view text);
// Whether a search for this text is answered: at least kMinSearchCharacters characters once folded.
bool SearchTextAllowed(std::string_view text);

struct SearchResult {
  std::vector<const User*> users;  // online and busy first, then offline, each in the keys' order
  size_t total = 0;                // distinct users matched, counted up to the scan limit
};

class UserIndex {
 public:
  void Add(const User& user);
  void Remove(const User& user);
  // At most limit users for an allowed text, their status taken at nowMs (offline after that much
  // silence); none for another text.
  SearchResult Search(std::string_view text, size_t limit, int64_t nowMs, core::Milliseconds offlineAfterMs) const;
  size_t Keys() const { return keys_.size(); }

 private:
  using Key = std::pair<std::string, const User*>;
  static std::vector<std::string> KeysOf(const User& user);
  std::set<Key> keys_;
};

}  // namespace directory
