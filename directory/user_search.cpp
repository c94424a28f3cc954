#include "directory/user_search.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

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

// Scripts whose readers take a letter with an accent for the same letter when they search: "elodie"
// finds "Élodie". Elsewhere a mark can make another letter (Devanagari's vowel signs, the kana's
// voicing marks), so it stays.
bool AccentsFoldIn(UChar32 base) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(base, &status);
  return U_SUCCESS(status) && (script == USCRIPT_LATIN || script == USCRIPT_GREEK);
}

// Every script's letters without case (Unicode's case folding, "Ольга" as "ольга", "Straße" as
// "strasse"), and without the accents of Latin and Greek letters; bytes that are not UTF-8 become
// U+FFFD. Plain ASCII, most names, takes the short way.
std::string FoldedLetters(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower(text);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  const icu::UnicodeString decomposed = decompose->normalize(folded, status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString bare;
  UChar32 base = 0;
  for (int32_t at = 0; at < decomposed.length(); at = decomposed.moveIndex32(at, 1)) {
    const UChar32 c = decomposed.char32At(at);
    if (u_charType(c) == U_NON_SPACING_MARK) {
      if (AccentsFoldIn(base)) continue;
    } else {
      base = c;
    }
    bare.append(c);
  }
  const icu::UnicodeString composed = compose->normalize(bare, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string utf8;
  composed.toUTF8String(utf8);
  return utf8;
}

bool FoldedTextAllowed(const std::string& folded) { return core::Utf8Characters(folded) >= kMinSearchCharacters; }

}  // namespace

std::string FoldedSearchText(std::string_view text) {
  const std::string letters = FoldedLetters(text);
  std::string folded;
  folded.reserve(letters.size());
  for (const char c : letters) {
    if (c == ' ' || c == '\t') {
      if (!folded.empty() && folded.back() != ' ') folded.push_back(' ');
      continue;
    }
    folded.push_back(c);
  }
  if (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

bool SearchTextAllowed(std::string_view text) { return FoldedTextAllowed(FoldedSearchText(text)); }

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

SearchResult UserIndex::Search(std::string_view text, size_t limit, int64_t nowMs, core::Milliseconds offlineAfterMs) const {
  SearchResult result;
  // Folded once: for a text beyond ASCII that is the search's ICU work.
  const std::string folded = FoldedSearchText(text);
  if (!FoldedTextAllowed(folded)) return result;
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
      std::vector<const User*>& part = StatusAt(*user, nowMs, offlineAfterMs) != kOffline ? online : offline;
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
