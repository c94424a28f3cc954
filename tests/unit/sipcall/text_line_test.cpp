// The chat line against T.140's keystrokes: an edit becomes the erasures and new text that bring
// the peer's copy to it, and the peer's keystrokes become the line shown and the lines finished.
#include "sipcall/text_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(T140Typing, EachEditSendsWhatBringsThePeersLineToIt) {
  struct Step {
    std::u16string whole;
    std::string sent;
  };
  const std::vector<Step> steps = {
      {u"H", "H"},
      {u"Hel", "el"},
      {u"He", "\x08"},                      // one erased
      {u"Hello", "llo"},
      {u"Help", "\x08\x08p"},               // two erased, one new
      {u"Help \U0001F44B", " \xF0\x9F\x91\x8B"},  // a character of two UTF-16 units
      {u"Help \U0001F44A", "\x08\xF0\x9F\x91\x8A"},  // replaced: one erasure, never half of it
      {u"", "\x08\x08\x08\x08\x08\x08"},     // all erased, six characters
      {u"手話", "手話"},
  };
  sipcall::T140Typing typing;
  for (const Step& step : steps) EXPECT_EQ(typing.Edited(step.whole), step.sent);
}

TEST(T140Typing, EnterFinishesTheLineOnceAndAnEmptyLineSendsNothing) {
  sipcall::T140Typing typing;
  typing.Edited(u"Hi");
  std::string finished;
  EXPECT_EQ(typing.Finish(u"Hi there", &finished), " there\xE2\x80\xA8");
  EXPECT_EQ(finished, "Hi there");
  EXPECT_EQ(typing.Edited(u"N"), "N") << "a new line begins empty";
  EXPECT_EQ(typing.Edited(u""), "\x08");
  EXPECT_EQ(typing.Finish(u"", &finished), "");
  EXPECT_EQ(finished, "");
}

TEST(T140Reading, ThePeersKeystrokesBecomeItsLiveLineAndItsFinishedLines) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> finished;
    std::string live;
  };
  const std::vector<Case> cases = {
      {"typed in pieces", {"Hel", "lo"}, {}, "Hello"},
      {"a line separator ends a line", {"one\xE2\x80\xA8two"}, {"one"}, "two"},
      {"a line feed ends one too", {"a\r\nb"}, {"a"}, "b"},
      {"an erasure takes a whole character", {"ab\xC3\xA9", "\x08"}, {}, "ab"},
      {"an erasure never reaches a finished line", {"x\xE2\x80\xA8", "\x08\x08y"}, {"x"}, "y"},
      {"controls are no text", {"a\x01\x1B[2Jb\x7F\xC2\x85" "c"}, {}, "a[2Jbc"},
      {"the lost marker stays", {"ab\xEF\xBF\xBD" "cd"}, {}, "ab\xEF\xBF\xBD" "cd"},
  };
  for (const Case& c : cases) {
    sipcall::T140Reading reading;
    std::vector<std::string> finished;
    std::string live;
    for (const std::string& piece : c.pieces) {
      const sipcall::T140Shown shown = reading.Take(piece);
      finished.insert(finished.end(), shown.finished.begin(), shown.finished.end());
      live = shown.live;
    }
    EXPECT_EQ(finished, c.finished) << c.what;
    EXPECT_EQ(live, c.live) << c.what;
  }
}

TEST(T140Reading, ALineThatNeverEndsIsFinishedAtItsBound) {
  sipcall::T140Reading reading;
  const sipcall::T140Shown shown = reading.Take(std::string(sipcall::kMaxPeerLineBytes + 10, 'x'));
  ASSERT_EQ(shown.finished.size(), 1u);
  EXPECT_EQ(shown.finished[0].size(), sipcall::kMaxPeerLineBytes);
  EXPECT_EQ(shown.live, std::string(10, 'x'));
}

}  // namespace
