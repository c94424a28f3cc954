// Automatic answers to message boxes and the lines of the UI log.
#include "ui/ui_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <vector>

namespace {

using ui::AutoAnswerRules;
using ui::BoxAnswer;
using ui::BoxButtons;

TEST(AutoAnswer, CaptionRulesThenTheDefault) {
  const AutoAnswerRules rules = AutoAnswerRules::Parse("Connection=no,*=ok,Dial=closed,bogus,Mutex=maybe");
  struct Case {
    std::optional<std::string> caption;
    BoxButtons buttons;
    std::optional<BoxAnswer> expected;
  } cases[] = {
      {"Connection", BoxButtons::YesNo, BoxAnswer::No},
      {"Connection", BoxButtons::Ok, BoxAnswer::Ok},  // an OK box cannot be answered No
      {"Dial", BoxButtons::Ok, BoxAnswer::Closed},
      {"UDP Socket", BoxButtons::Ok, BoxAnswer::Ok},
      {"Other", BoxButtons::YesNo, BoxAnswer::Yes},  // "ok" on a Yes/No box is its Yes
      {std::nullopt, BoxButtons::Ok, BoxAnswer::Ok},
      {"Mutex", BoxButtons::Ok, BoxAnswer::Ok},  // the malformed rule was skipped, the default applies
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules.AnswerFor(c.caption, c.buttons), c.expected) << c.caption.value_or("(none)");
  }
}

TEST(AutoAnswer, WithoutADefaultOtherBoxesAreShown) {
  const AutoAnswerRules rules = AutoAnswerRules::Parse("Connection=yes");
  EXPECT_EQ(rules.AnswerFor(std::string("Connection"), BoxButtons::YesNo), BoxAnswer::Yes);
  EXPECT_EQ(rules.AnswerFor(std::string("DB"), BoxButtons::Ok), std::nullopt);
  EXPECT_EQ(rules.AnswerFor(std::nullopt, BoxButtons::Ok), std::nullopt);
  EXPECT_TRUE(AutoAnswerRules::Parse("").Empty());
}

TEST(UiLog, OneJsonObjectPerLine) {
  const std::string path = ::testing::TempDir() + "/orvane_ui_log_test.jsonl";
  std::remove(path.c_str());
  ui::UiLog log;
  log.AppendStatus("not written while closed");
  log.Open(path);
  log.AppendBox(std::string("UDP Socket"), "[18] 12 00 00 00 00", BoxAnswer::Ok);
  log.AppendBox(std::nullopt, "UDP Binding Error", BoxAnswer::Closed);
  log.AppendStatus("Connected to 5551234 \"0:05\"");
  log.AppendChat("You> a\\b\nc\t\x01");
  log.AppendLive("peer", "typ\"ing");
  log.AppendLive("me", "");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      R"({"kind":"box","caption":"UDP Socket","text":"[18] 12 00 00 00 00","answer":"ok"})",
      R"({"kind":"box","caption":null,"text":"UDP Binding Error","answer":"closed"})",
      R"({"kind":"status","text":"Connected to 5551234 \"0:05\""})",
      R"({"kind":"chat","text":"You> a\\b\nc\t\u0001"})",
      R"({"kind":"live","who":"peer","text":"typ\"ing"})",
      R"({"kind":"live","who":"me","text":""})",
  };
  EXPECT_EQ(lines, expected);
}

// The README's row of ORVANE_UI_LOG names every kind of record the log writes, and no other: a
// kind added to the log and not to the row (or the other way round) fails here.
TEST(UiLog, TheReadmeNamesEveryKindOfRecord) {
  const std::string path = ::testing::TempDir() + "/orvane_ui_log_kinds.jsonl";
  std::remove(path.c_str());
  ui::UiLog log;
  log.Open(path);
  log.AppendBox(std::string("Dial"), "text", BoxAnswer::Yes);
  log.AppendStatus("Disconnected, 0:00");
  log.AppendChat("Me> hello");
  log.AppendLive("peer", "typing");
  log.AppendCheck("red square");
  log.AppendVideoSize(352, 288);
  log.AppendContacts({{"Bob", 1}});
  log.AppendSignMailWaiting(2);
  log.AppendSignMailShown("5551234", 352, 288);
  log.AppendSignMailRecorded(1000);
  const std::regex kind(R"re("kind":"([a-z]+)")re");
  const auto kindsIn = [&kind](const std::string& text) {
    std::set<std::string> kinds;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kind); it != std::sregex_iterator(); ++it) {
      kinds.insert((*it)[1].str());
    }
    return kinds;
  };
  std::ifstream written(path);
  const std::set<std::string> writes = kindsIn(std::string(std::istreambuf_iterator<char>(written), {}));
  EXPECT_EQ(writes.size(), 8u) << "box, status, chat, live, check, video, contacts, signmail";
  std::ifstream readme(ORVANE_README);
  std::string row;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("| `ORVANE_UI_LOG` |")) row = line;
  }
  ASSERT_FALSE(row.empty()) << "no row of ORVANE_UI_LOG in " << ORVANE_README;
  EXPECT_EQ(kindsIn(row), writes);
}

}  // namespace
