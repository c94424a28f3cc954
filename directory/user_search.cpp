#include "directory/user_search.h"

#include <algorithm>

#include "core/wide_text.h"
#include "directory/user_table.h"

namespace directory {
namespace {

// Keys of names and of numbers never meet: a name that is all digits is still a name.
constexpr char kNameKey = 'n';
constexpr char kNumberKey = '#';

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string FoldedSearchText(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!folded.empty() && folded.back() != ' ') folded.push_back(' ');
      continue;
    }
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

bool SearchTextAllowed(std::string_view text) { return core::Utf8Characters(FoldedSearchText(text)) >= kMinSearchCharacters; }

std::vector<std::string> UserIndex::KeysOf(const User& user) {
  std::vector<std::string> keys{kNumberKey + user.number};
  const std::string name = FoldedSearchText(user.name);
  for (size_t start = 0; start < name.size() && keys.size() <= kIndexedWords;) {
    keys.push_back(kNameKey + name.substr(start));
    const size_t space = name.find(' ', start);
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return keys;
}

void UserIndex::Add(const User& user) {
  for (std::string& key : KeysOf(user)) keys_.emplace(std::move(key), &user);
}

void UserIndex::Remove(const User& user) {
  for (std::string& key : KeysOf(user)) keys_.erase(Key{std::move(key), &user});
}

SearchResult UserIndex::Search(std::string_view text, size_t limit, int64_t nowMs) const {
  SearchResult result;
  if (!SearchTextAllowed(text)) return result;
  const std::string folded = FoldedSearchText(text);
  const std::string key = (AllDigits(folded) ? kNumberKey : kNameKey) + folded;
  // The walk is in the keys' order, so each part comes out ordered by the word (or number) that
  // matched; a user's status is read only while its part still has room.
  std::vector<const User*> matched, online, offline;
  const auto has = [](const std::vector<const User*>& users, const User* user) {
    return std::find(users.begin(), users.end(), user) != users.end();
  };
  size_t scanned = 0;
  for (auto it = keys_.lower_bound(Key{key, nullptr});
       it != keys_.end() && scanned < kSearchScanLimit && it->first.starts_with(key); ++it, ++scanned) {
    const User* user = it->second;
    matched.push_back(user);
    if ((online.size() < limit || offline.size() < limit) && !has(online, user) && !has(offline, user)) {
      std::vector<const User*>& part = StatusAt(*user, nowMs) != kOffline ? online : offline;
      if (part.size() < limit) part.push_back(user);
    }
  }
  // A user whose name has two words that begin so is one match.
  std::sort(matched.begin(), matched.end());
  result.total = static_cast<size_t>(std::unique(matched.begin(), matched.end()) - matched.begin());
  result.users = std::move(online);
  for (const User* user : offline) {
    if (result.users.size() == limit) break;
    result.users.push_back(user);
  }
  return result;
}

}  // namespace directory
