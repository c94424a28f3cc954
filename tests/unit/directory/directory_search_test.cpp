// Finding users at orvane-directory with an injected clock: searches by a name's words or a
// number's beginning, the status of a person's contacts, who is answered, and the budgets that
// keep anyone from walking the directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/directory_server.h"
#include "protocol/wire_protocol.h"

namespace {

using directory::Datagram;
using platform::Ipv4Endpoint;
using protocol::MessageView;
namespace check = protocol::number_check;

constexpr int64_t kStart = 2'000'000'000;

Ipv4Endpoint At(uint32_t host, uint16_t port = 30000) { return Ipv4Endpoint{0xC6336400u + host, port}; }

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

MessageView View(const Datagram& d) { return MessageView{d.bytes.data(), d.bytes.size()}; }

class DirectorySearch : public ::testing::Test {
 protected:
  std::vector<Datagram> Send(const protocol::OutgoingMessage& m, Ipv4Endpoint from, int64_t at) {
    const std::vector<uint8_t> bytes = Bytes(m);
    return server_.Handle(bytes.data(), bytes.size(), from, at);
  }
  // Each user from an address of its own, so that no registration budget is in the way.
  void Register(uint32_t host, const std::string& number, const std::string& name, int64_t at, bool inCall = false) {
    protocol::KeepAliveFields fields{number, "10.0.0.5", name, "4F52564E5043" + number, inCall};
    Send(protocol::BuildKeepAlive(keepAliveValue_++, fields), At(host), at);
  }
  std::optional<protocol::SearchMatchesFields> Search(const std::string& text, int64_t at, uint64_t nonce = 77,
                                                       const std::string& asker = "15550000001",
                                                       Ipv4Endpoint from = At(1)) {
    const protocol::OutgoingMessage question = protocol::BuildSearch({asker, nonce, text});
    const std::vector<Datagram> answer = Send(question, from, at);
    if (answer.size() != 1) return std::nullopt;
    EXPECT_TRUE(directory::SameEndpoint(answer[0].destination, from));
    EXPECT_LE(answer[0].bytes.size(), check::kSearchAnswerFactor * question.length);
    EXPECT_EQ(protocol::NumberCheckKind(View(answer[0])), check::kSearchMatches);
    return protocol::ParseSearchMatches(View(answer[0]));
  }
  std::optional<protocol::PresenceFields> Presence(const std::vector<std::string>& numbers, int64_t at,
                                                   const std::string& asker = "15550000001", Ipv4Endpoint from = At(1)) {
    const protocol::OutgoingMessage question = protocol::BuildPresenceQuery({asker, 99, numbers});
    const std::vector<Datagram> answer = Send(question, from, at);
    if (answer.size() != 1) return std::nullopt;
    EXPECT_LT(answer[0].bytes.size(), question.length) << "smaller than the question";
    EXPECT_EQ(protocol::NumberCheckKind(View(answer[0])), check::kPresence);
    return protocol::ParsePresence(View(answer[0]));
  }
  static std::vector<std::string> Numbers(const protocol::SearchMatchesFields& f) {
    std::vector<std::string> numbers;
    for (const auto& m : f.matches) numbers.push_back(m.number);
    return numbers;
  }

  uint16_t keepAliveValue_ = 0;
  std::vector<std::string> log_;
  directory::DirectoryServer server_{[this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(DirectorySearch, AnyWordOfANameOrTheBeginningOfANumberFindsItsUser) {
  Register(1, "15550000001", "Alice Asker", kStart);
  Register(2, "15550000002", "Bob Builder", kStart);
  Register(3, "15550000003", "Roberta BOBBINS", kStart);
  Register(4, "15550000004", "Carol", kStart);
  Register(5, "16660000005", "Bobby", kStart, /*inCall=*/true);
  struct Case {
    const char* text;
    std::vector<std::string> numbers;  // in the answer's order
  } cases[] = {
      {"bob", {"15550000002", "15550000003", "16660000005"}},  // by the word: "bob builder", "bobbins", "bobby"
      {"  BOB  b", {"15550000002"}},
      {"builder", {"15550000002"}},
      {"rob", {"15550000003"}},
      {"ob", {}},  // a word's beginning, not its middle
      {"1666", {"16660000005"}},
      {"155500000", {"15550000001", "15550000002", "15550000003", "15550000004"}},
      {"zed", {}},
  };
  for (const Case& c : cases) {
    const auto found = Search(c.text, kStart + 1000 * (&c - cases));
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(found->outcome, check::kAnswered) << c.text;
    EXPECT_EQ(Numbers(*found), c.numbers) << c.text;
    EXPECT_EQ(found->total, c.numbers.size()) << c.text;
    EXPECT_EQ(found->nonce, 77u);
  }
  const auto bobby = Search("bobby", kStart + 20000);
  ASSERT_TRUE(bobby && bobby->matches.size() == 1);
  EXPECT_EQ(bobby->matches[0], (protocol::MatchEntry{2, "16660000005", "Bobby"})) << "busy, as its KeepAlive says";
}

// Names are written in every script: a search ignores case in all of them, and the accents of Latin
// and Greek letters, however the text's accents are encoded; a mark that makes another letter stays.
TEST_F(DirectorySearch, EveryScriptIsFoundWithoutRegardToCase) {
  Register(1, "15550000001", "Asker", kStart);
  Register(2, "15550000002", "Ольга Петрова", kStart);
  Register(3, "15550000003", "Élodie Durand", kStart);
  Register(4, "15550000004", "Σοφία", kStart);
  Register(5, "15550000005", "Jürgen Straße", kStart);
  Register(6, "15550000006", "कुमार", kStart);
  struct Case {
    const char* text;
    std::vector<std::string> numbers;
  } cases[] = {
      {"Оль", {"15550000002"}},
      {"оль", {"15550000002"}},
      {"ПЕТР", {"15550000002"}},
      {"élodie", {"15550000003"}},
      {"elodie", {"15550000003"}},
      {"ÉLO", {"15550000003"}},
      {"e\xCC\x81lo", {"15550000003"}},  // e and a combining acute accent
      {"dur", {"15550000003"}},
      {"σοφια", {"15550000004"}},
      {"ΣΟΦ", {"15550000004"}},
      {"jurgen", {"15550000005"}},
      {"strasse", {"15550000005"}},
      {"कुम", {"15550000006"}},
      {"कम", {}},  // without its vowel sign, another word
      {"\xFF\xFE", {}},  // not UTF-8
  };
  for (const Case& c : cases) {
    // Searches a few seconds apart, within the asker's budget, from an asker that keeps alive.
    const int64_t at = kStart + 4000 * (&c - cases);
    Register(1, "15550000001", "Asker", at);
    const auto found = Search(c.text, at + 1);
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(found->outcome, check::kAnswered) << c.text;
    EXPECT_EQ(Numbers(*found), c.numbers) << c.text;
  }
  Register(1, "15550000001", "Asker", kStart + 100'000);
  const auto olga = Search("оль", kStart + 100'001);
  ASSERT_TRUE(olga && olga->matches.size() == 1);
  EXPECT_EQ(olga->matches[0].name, "Ольга Петрова") << "the name as it was registered";
}

// Names and texts are a stranger's bytes: not UTF-8, a character cut at the field's end, marks with
// no letter, letters whose case folds to more letters. Each is indexed and searched (under the
// sanitizers) and found by what it folds to, and its name comes back as it was registered.
TEST_F(DirectorySearch, NamesThatAreNoTextAreIndexedAndSearchedSafely) {
  Register(1, "15550000001", "Asker", kStart);
  struct Case {
    const char* name;
    const char* text;  // finds it
  } cases[] = {
      {"\xFF\xFEzed", "\xEF\xBF\xBD\xEF\xBF\xBDz"},  // two bytes that are no UTF-8 become U+FFFD each
      {"Ab\xC3", "ab"},                                     // a character cut short
      {"\xCC\x81\xCC\x81 Mark", "mark"},                       // marks with no letter before them
      {"\xEF\xAC\x80 Ligature", "ff"},                        // U+FB00 folds to two letters
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},  // outside the basic plane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int64_t at = kStart + 4000 * (1 + (&c - cases));
    Register(1, "15550000001", "Asker", at);
    Register(2, "15550000002", c.name, at);
    const auto found = Search(c.text, at + 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->outcome, check::kAnswered);
    ASSERT_EQ(Numbers(*found), std::vector<std::string>{"15550000002"});
    EXPECT_EQ(found->matches[0].name, c.name);
  }
}

TEST_F(DirectorySearch, AtMostTwentyMatchesOnlineFirstAndTheTotal) {
  Register(1, "15550000001", "Alice", kStart);
  // 30 Smiths who fell silent long ago, then 25 who are online now.
  for (uint32_t n = 0; n < 30; ++n) Register(100 + n, "1777000" + std::to_string(1000 + n), "Smith " + std::to_string(n), kStart);
  const int64_t later = kStart + directory::kOfflineAfterMs + 5000;
  Register(1, "15550000001", "Alice", later);
  for (uint32_t n = 0; n < 25; ++n) Register(200 + n, "1888000" + std::to_string(1000 + n), "Smithers " + std::to_string(n), later);
  const auto found = Search("smi", later + 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 55);
  ASSERT_EQ(found->matches.size(), static_cast<size_t>(check::kMaxMatches));
  for (const auto& m : found->matches) EXPECT_EQ(m.status, 1) << m.name << ": the online come first";
  EXPECT_EQ(found->matches.front().name, "Smithers 0");
}

TEST_F(DirectorySearch, ShortTextsAndStrangersGetNoMatches) {
  Register(1, "15550000001", "Alice", kStart);
  Register(2, "15550000002", "Bob", kStart);
  for (const char* text : {"", " ", "b", "  B ", "\xC3\xA9"}) {
    const auto answer = Search(text, kStart + 100);
    ASSERT_TRUE(answer) << "'" << text << "' is refused in an answer, so the phone can say why";
    EXPECT_EQ(answer->outcome, check::kTooShort) << text;
    EXPECT_TRUE(answer->matches.empty());
  }
  EXPECT_TRUE(Search("\xC3\xA9l", kStart + 200)) << "two characters, whatever their bytes";
  struct Stranger {
    const char* what;
    std::string asker;
    Ipv4Endpoint from;
  } strangers[] = {
      {"Alice's number from another port", "15550000001", At(1, 30001)},
      {"Alice's number from another address", "15550000001", At(9)},
      {"a number nobody registered", "15559999999", At(9)},
      {"no number", "", At(9)},
  };
  for (const Stranger& s : strangers) {
    EXPECT_FALSE(Search("bob", kStart + 300, 1, s.asker, s.from)) << s.what;
    EXPECT_FALSE(Presence({"15550000002"}, kStart + 300, s.asker, s.from)) << s.what;
  }
  const int64_t silent = kStart + directory::kOfflineAfterMs + 1000;
  EXPECT_FALSE(Search("bob", silent)) << "an asker that fell silent";
}

TEST_F(DirectorySearch, OneAddressSearchesABurstThenOnceEveryFewSeconds) {
  Register(1, "15550000001", "Alice", kStart);
  Register(2, "15550000002", "Bob", kStart);
  // The burst, then a flood of a hundred searches within ten seconds: one more gets through every
  // 1 / kSearchesPerSecond seconds.
  int answered = 0, refused = 0;
  for (int i = 0; i < 100; ++i) {
    const int64_t at = kStart + 1000 + i * 100;
    // The flood comes from many ports of Alice's address: her own phone's budget is its address's.
    const auto answer = Search("bob", at);
    if (!answer) continue;
    (answer->outcome == check::kAnswered ? answered : refused)++;
    if (answer->outcome == check::kBudgetSpent) {
      EXPECT_TRUE(answer->matches.empty());
    }
  }
  EXPECT_EQ(answered, static_cast<int>(directory::kSearchBurst + 10 * directory::kSearchesPerSecond));
  EXPECT_GT(refused, 0) << "beyond its source's own limit, refusals are said";
  Register(1, "15550000001", "Alice", kStart + 30'000);
  const auto rested = Search("bob", kStart + 30'010);
  ASSERT_TRUE(rested);
  EXPECT_EQ(rested->outcome, check::kAnswered);
}

TEST_F(DirectorySearch, PresenceSaysOnlineBusyOfflineOrUnknownInTheQuestionsOrder) {
  Register(1, "15550000001", "Alice", kStart);
  Register(2, "15550000002", "Bob", kStart);
  Register(3, "15550000003", "Carol", kStart - directory::kOfflineAfterMs - 1000);
  Register(4, "15550000004", "Dave", kStart, /*inCall=*/true);
  const std::vector<std::string> asked{"15550000004", "15550000003", "15559999999", "15550000002"};
  const auto first = Presence(asked, kStart + 10);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->nonce, 99u);
  EXPECT_EQ(first->statuses, (std::vector<uint8_t>{check::kIsBusy, check::kIsOffline, check::kIsUnknown, check::kIsOnline}));
  // Alice looks Bob up: the pairing holds him busy at once, before his phone says so.
  protocol::OutgoingMessage lookup(protocol::kLookupReq, protocol::lookup::kLength, 5);
  lookup.PutText(protocol::lookup::kOwnNumber, 16, "15550000001");
  lookup.PutText(protocol::lookup::kCalledNumber, 16, "15550000002");
  Send(lookup, At(1), kStart + 20);
  const auto paired = Presence({"15550000002"}, kStart + 30);
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->statuses, std::vector<uint8_t>{check::kIsBusy});
  const auto later = Presence({"15550000002"}, kStart + directory::kBusyAfterPairingMs + directory::kOfflineAfterMs + 5000,
                              "15550000001", At(1));
  EXPECT_FALSE(later) << "Alice herself fell silent meanwhile";
  Register(1, "15550000001", "Alice", kStart + 80'000);
  const auto gone = Presence({"15550000002"}, kStart + 80'010);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->statuses, std::vector<uint8_t>{check::kIsOffline}) << "Bob fell silent";
}

TEST_F(DirectorySearch, PresenceIsBoundedByNumbersAtOnceAndNumbersADay) {
  Register(1, "15550000001", "Alice", kStart);
  Register(2, "15550000002", "Bob", kStart);
  auto many = [](int from, int count) {
    std::vector<std::string> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back("1999" + std::to_string(1000000 + from + i));
    return numbers;
  };
  // Questions of 60 numbers each, a datagram a second for two minutes: the address's budget runs
  // out after its burst...
  int64_t at = kStart + 1000;
  int numbersAnswered = 0, refusedQuestions = 0;
  for (int i = 0; i < 120; ++i, at += 1000) {
    if (i % 9 == 8) Register(1, "15550000001", "Alice", at - 500);  // Alice stays online
    const auto answer = Presence(many(i * 60, 60), at);
    if (!answer) continue;  // beyond the source's own datagram limit
    if (answer->outcome == check::kBudgetSpent) {
      ++refusedQuestions;
      EXPECT_TRUE(answer->statuses.empty());
    } else {
      numbersAnswered += static_cast<int>(answer->statuses.size());
    }
  }
  EXPECT_GT(refusedQuestions, 0);
  EXPECT_LE(numbersAnswered, directory::kPresenceNumbersBurst + 120 * directory::kPresenceNumbersPerSecond + 60);
  // ... and past kPresenceNumbersPerDay different numbers in a day, every new one is withheld,
  // held or not, while the numbers already asked are still answered.
  at += 30'000;
  Register(1, "15550000001", "Alice", at);
  const auto after = Presence({"15550000002", many(90'000, 1)[0], many(0, 1)[0]}, at + 1);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->statuses, (std::vector<uint8_t>{check::kIsWithheld, check::kIsWithheld, check::kIsUnknown}));
  const int64_t nextDay = at + directory::kPresenceDayMs + 1000;
  Register(1, "15550000001", "Alice", nextDay);
  Register(2, "15550000002", "Bob", nextDay);
  const auto fresh = Presence({"15550000002"}, nextDay + 1);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->statuses, std::vector<uint8_t>{check::kIsOnline}) << "a new day, a new quota";
}

TEST_F(DirectorySearch, TheIndexFollowsRenamesAndForgottenUsers) {
  Register(1, "15550000001", "Alice", kStart);
  Register(2, "15550000002", "Bob Old", kStart);
  Register(2, "15550000002", "Bert New", kStart + 10'000);
  auto names = [&](const std::string& text, int64_t at) {
    std::vector<std::string> found;
    if (const auto answer = Search(text, at)) {
      for (const auto& m : answer->matches) found.push_back(m.name);
    }
    return found;
  };
  EXPECT_TRUE(names("old", kStart + 10'001).empty());
  EXPECT_EQ(names("new", kStart + 20'000), std::vector<std::string>{"Bert New"});
  const int64_t weekLater = kStart + directory::kRetentionMs + 60'000;
  Register(1, "15550000001", "Alice", weekLater);
  server_.Tick(weekLater + 2000);
  EXPECT_TRUE(names("bert", weekLater + 3000).empty()) << "a forgotten user is not found";
  EXPECT_EQ(server_.Users().Search("alice", 20, weekLater).users.size(), 1u);
}

}  // namespace
