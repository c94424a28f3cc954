// Cuts that keep UTF-8 and UTF-16 texts whole character by character, and log fields that a text
// cannot break.
#include "core/wide_text.h"

#include <gtest/gtest.h>

namespace {

// "Анна" is four two-byte characters, "中" one of three bytes, "😀" one of four.
TEST(WideText, Utf8CutsFallBetweenCharacters) {
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string kept;
  } cases[] = {
      {"Ann", 2, "An"},           {"Ann", 9, "Ann"},           {"Анна", 3, "А"},         {"Анна", 4, "Ан"},
      {"Анна", 1, ""},            {"a中b", 3, "a"},           {"a中b", 4, "a中"},      {"x😀", 4, "x"},
      {"x😀", 5, "x😀"},          {"", 0, ""},                {"Анна", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::Utf8Prefix(c.text, c.maxBytes), c.kept) << c.text << " in " << c.maxBytes;
  }
}

TEST(WideText, TextFieldsEndAtTheFirstNulOrBetweenCharacters) {
  using namespace std::string_view_literals;
  EXPECT_EQ(core::Utf8Field("Ан\0на"sv, 31), "Ан");
  EXPECT_EQ(core::Utf8Field("Анна"sv, 5), "Ан");
  EXPECT_EQ(core::Utf8Field("Анна\0"sv, 31), "Анна");
  EXPECT_EQ(core::Utf8Field("\0Анна"sv, 31), "");
}

TEST(WideText, CharacterLimitsCountCharacters) {
  // A 24-character name of 45 bytes, as a Russian user types it.
  const std::string name = "Анна-Мария Кузнецова-Лин";
  ASSERT_EQ(name.size(), 45u);
  EXPECT_EQ(core::Utf8PrefixCharacters(name, 31), name);
  EXPECT_EQ(core::Utf8PrefixCharacters(name, 24), name);
  EXPECT_EQ(core::Utf8PrefixCharacters(name, 6), "Анна-М");
  EXPECT_EQ(core::Utf8PrefixCharacters("x😀y", 2), "x😀");
  EXPECT_EQ(core::Utf8PrefixCharacters("abc", 0), "");
}

TEST(WideText, Utf16CutsKeepSurrogatePairs) {
  const std::u16string text = u"ab\U0001F600c";  // a, b, a pair, c
  EXPECT_EQ(core::Utf16Prefix(text, 3), u"ab");
  EXPECT_EQ(core::Utf16Prefix(text, 4), u"ab\U0001F600");
  EXPECT_EQ(core::Utf16Prefix(text, 9), text);
}

TEST(WideText, LogFieldsCannotEndTheLineOrAddFields) {
  EXPECT_EQ(core::LogField("Bob\r\nFFFFFFFFFFFFFFFFFFFF, forged", ','), "Bob  FFFFFFFFFFFFFFFFFFFF  forged");
  EXPECT_EQ(core::LogField("Анна", ','), "Анна");
}

// Names and numbers from the network as logs and terminals show them.
TEST(WideText, PrintableTextsKeepLettersAndEscapeEverythingElse) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::string shown;
  } cases[] = {
      {"Bob 1206333", "Bob 1206333"},
      {"Анна 中 😀", "Анна 中 😀"},
      {"evil\nrefused a KeepAlive for 5551111", "evil\\x0arefused a KeepAlive for 5551111"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"a\\x41", "a\\x5cx41"},  // a backslash cannot pass for an escape
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},  // C1 CSI
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0 is a letter's neighbour, no control
      {"\xff\xfe\xc3", "\\xff\\xfe\\xc3"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a lone surrogate
      {"x\0y"sv, "x\\x00y"},
      {"\x7f", "\\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::Printable(c.text), c.shown) << c.shown;
}

}  // namespace
