// The person's own contacts and history of calls as their files keep them: what survives a
// restart, what a damaged or hostile file gives, the limits, and that a file that cannot be
// written changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/call_history.h"
#include "app/own_contacts.h"

namespace {

namespace fs = std::filesystem;
using app::CallHistory;
using app::CallOutcome;
using app::Contact;
using app::ContactChange;
using app::HistoryEntry;
using app::OwnContacts;

// Empties the folder before each use, since the stores read whatever files an earlier run left
// there.
fs::path Folder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("orvane_reach_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The inner scope ends the first store before the file is examined, so the second one can know the
// contacts only from the file.
TEST(OwnContacts, ChangesSurviveARestartInAnOwnerOnlyFile) {
  const fs::path folder = Folder("contacts");
  {
    OwnContacts contacts(folder.string());
    EXPECT_EQ(contacts.Add({"12063330102", "Bob", "from the club"}), ContactChange::Done);
    EXPECT_EQ(contacts.Add({"12063330103", "Зоя Ивановна", ""}), ContactChange::Done);
    // Tabs separate the fields and line ends the contacts in the file, so both must become spaces
    // in a note, or one contact would read back as several fields or lines.
    EXPECT_EQ(contacts.Edit("12063330102", "Bob B.", "line\tone\nline two"), ContactChange::Done);
    EXPECT_EQ(contacts.Add({"12063330104", "Carl", ""}), ContactChange::Done);
    EXPECT_EQ(contacts.Remove("12063330104"), ContactChange::Done);
    EXPECT_EQ(contacts.Add({"sip:relay@example.org", "Relay", "a SIP address"}), ContactChange::Done);
    // Carl was removed and the SIP contact is left out here, although All still lists it.
    EXPECT_EQ(contacts.Numbers(), (std::vector<std::string>{"12063330102", "12063330103"}))
        << "only our service's numbers are asked about";
  }
  struct stat st {};
  ASSERT_EQ(::stat((folder / app::kContactsFileName).c_str(), &st), 0);
  // The mask drops the file type bits from the mode; 0600 is reading and writing for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  OwnContacts again(folder.string());
  EXPECT_EQ(again.All(), (std::vector<Contact>{{"12063330102", "Bob B.", "line one line two"},
                                               {"12063330103", "Зоя Ивановна", ""},
                                               {"sip:relay@example.org", "Relay", "a SIP address"}}));
}

// Bob is stored first so that the duplicate case has something to collide with. The other rows
// fail on the form of the number: sixteen digits are too many, and the long SIP address exceeds
// its limit by the four bytes of its prefix.
TEST(OwnContacts, RefusedChangesSayWhyAndChangeNothing) {
  OwnContacts contacts("");
  ASSERT_EQ(contacts.Add({"12063330102", "Bob", ""}), ContactChange::Done);
  struct Case {
    const char* what;
    Contact contact;
    ContactChange expected;
  } cases[] = {
      {"letters", {"bob", "Bob", ""}, ContactChange::NotANumber},
      {"empty", {"", "Nobody", ""}, ContactChange::NotANumber},
      {"sixteen digits", {"1234567890123456", "Long", ""}, ContactChange::NotANumber},
      {"a path", {"../../etc", "x", ""}, ContactChange::NotANumber},
      {"a SIP address with a space", {"sip:bob @example.org", "x", ""}, ContactChange::NotANumber},
      {"a SIP address with a tab", {"sip:bob\t@example.org", "x", ""}, ContactChange::NotANumber},
      {"a SIP address too long", {"sip:" + std::string(app::kMaxContactSipAddressBytes, 'b'), "x", ""}, ContactChange::NotANumber},
      {"twice", {"12063330102", "Bob again", ""}, ContactChange::AlreadyThere},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contacts.Add(c.contact), c.expected) << c.what;
    // Each refusal needs a text, as the person is told the reason.
    EXPECT_FALSE(app::ContactChangeText(c.expected).empty());
  }
  EXPECT_EQ(contacts.Edit("19999999999", "x", ""), ContactChange::NotFound);
  EXPECT_EQ(contacts.Remove("19999999999"), ContactChange::NotFound);
  // Starts from the present size, so Bob is counted and the loop ends exactly at the limit. The
  // numbers differ by i, which keeps the duplicate rule out of the way.
  for (size_t i = contacts.All().size(); i < app::kMaxContacts; ++i) {
    ASSERT_EQ(contacts.Add({std::to_string(15550000000 + i), "", ""}), ContactChange::Done);
  }
  // The number is new and well formed, so a full list is the only reason left to refuse it.
  EXPECT_EQ(contacts.Add({"17770000000", "One too many", ""}), ContactChange::Full);
  EXPECT_EQ(contacts.All().size(), app::kMaxContacts);
  const std::string longName(200, 'n');
  // Editing adds no entry and so still works on a full list. Texts that are too long are cut
  // rather than refused; size() counts bytes, which equals characters here because the letters are
  // ASCII.
  EXPECT_EQ(contacts.Edit("12063330102", longName, std::string(500, 'x')), ContactChange::Done);
  EXPECT_EQ(contacts.Find("12063330102")->name.size(), app::kContactNameCharacters);
  EXPECT_EQ(contacts.Find("12063330102")->note.size(), app::kContactNoteCharacters);
}

// Bob is stored while the folder still works, so there is a good file and a good list that the
// three failed changes could spoil.
TEST(OwnContacts, AFolderThatCannotBeWrittenKeepsTheListAsItWas) {
  const fs::path folder = Folder("readonly");
  OwnContacts contacts(folder.string());
  ASSERT_EQ(contacts.Add({"12063330102", "Bob", ""}), ContactChange::Done);
  // A directory where the file's new copy would go: the write fails whoever runs the test.
  fs::create_directories(folder / (std::string(app::kContactsFileName) + ".new"));
  // An entry inside makes the directory non-empty, so neither a plain remove nor a rename of a
  // file over it can clear the way.
  fs::create_directories(folder / (std::string(app::kContactsFileName) + ".new") / "keep");
  EXPECT_EQ(contacts.Add({"12063330103", "Carl", ""}), ContactChange::NotWritten);
  EXPECT_EQ(contacts.Edit("12063330102", "Robert", ""), ContactChange::NotWritten);
  EXPECT_EQ(contacts.Remove("12063330102"), ContactChange::NotWritten);
  // Add, Edit and Remove must each leave the list in memory as it was when the write fails;
  // otherwise the person would see changes that vanish at the next start.
  EXPECT_EQ(contacts.All(), (std::vector<Contact>{{"12063330102", "Bob", ""}}));
  EXPECT_FALSE(contacts.Problem().empty());
  EXPECT_EQ(OwnContacts(folder.string()).All(), contacts.All()) << "the stored list is the one shown";
}

TEST(OwnContacts, ADamagedFileGivesItsGoodLinesOnly) {
  const fs::path folder = Folder("damaged");
  {
    std::ofstream out(folder / app::kContactsFileName, std::ios::binary);
    // Line by line: the carriage return is stripped from Bob's note; the entry without a number
    // and the blank line are skipped; a repeated number loses to its first line; missing fields
    // read as empty; a line with a 5,000-character name is dropped whole, not cut; and the surplus
    // tabs of the last line become spaces in the note.
    out << "12063330102\tBob\tnote\r\n"
        << "not a number\tMallory\t\n"
        << "\n"
        << "12063330102\tBob twice\t\n"
        << "12063330103\n"
        << "12063330104\t" << std::string(5000, 'A') << "\n"
        << "12063330105\tEve\tnote\twith\textra\ttabs\n";
  }
  const OwnContacts contacts(folder.string());
  EXPECT_EQ(contacts.All(), (std::vector<Contact>{{"12063330102", "Bob", "note"},
                                                  {"12063330103", "", ""},
                                                  {"12063330105", "Eve", "note with extra tabs"}}));
}

// The last field of an entry is its seen flag, and the values passed here contradict the expected
// ones: the answered call comes in as unseen and the missed ones as seen. Add therefore has to set
// the flag from the outcome.
TEST(CallHistory, MissedCallsStayNewUntilSeenAndTheHistoryIsBounded) {
  const fs::path folder = Folder("history");
  {
    CallHistory history(folder.string());
    history.Add({"2026-12-17 10:00", true, CallOutcome::Answered, "12063330102", "Bob", false});
    history.Add({"2026-12-17 10:05", true, CallOutcome::Missed, "12063330103", "Carol", true});
    // Carol's phone also reports the call it gave up on, and calls again before it is seen.
    history.Add({"2026-12-17 10:06", true, CallOutcome::Missed, "12063330103", "Carol", true});
    history.Add({"2026-12-17 10:07", false, CallOutcome::NotAnswered, "12063330104", "Dan\tTab", true});
    // Four calls were added but three remain: Carol's second missed call replaces her unseen first
    // one and brings its later time, so she counts once among the unseen.
    EXPECT_EQ(history.All().size(), 3u);
    EXPECT_EQ(history.Unseen(), 1u);
    EXPECT_EQ(history.All()[1].when, "2026-12-17 10:06");
    EXPECT_TRUE(history.All()[0].seen) << "only missed calls are new";
  }
  CallHistory again(folder.string());
  ASSERT_EQ(again.All().size(), 3u);
  // The tab in the name has become a space, as it would otherwise split the field in the file.
  EXPECT_EQ(again.All()[2], (HistoryEntry{"2026-12-17 10:07", false, CallOutcome::NotAnswered, "12063330104", "Dan Tab", true}));
  EXPECT_EQ(again.Unseen(), 1u);
  again.MarkAllSeen();
  EXPECT_EQ(CallHistory(folder.string()).Unseen(), 0u) << "seen is kept";
  // With the three already stored, 250 more exceed the limit. The oldest entries go and the newest
  // stays last, so the final number is 15550000000 + 249; the file is held to the same bound.
  for (int i = 0; i < 250; ++i) again.Add({"2026-12-17 11:00", false, CallOutcome::Answered, std::to_string(15550000000 + i), "", true});
  EXPECT_EQ(again.All().size(), app::kMaxHistory);
  EXPECT_EQ(again.All().back().number, "15550000249");
  EXPECT_EQ(CallHistory(folder.string()).All().size(), app::kMaxHistory);
}

// The same logged word can mean different things by direction: a missed incoming call is Missed,
// an outgoing one NotAnswered. Where kept is false the call stays out of the history, and the
// outcome in that row is only a filler that is not compared.
TEST(CallHistory, TheCallLogsOutcomesMapToThePersonsHistory) {
  struct Case {
    const char* direction;
    const char* logged;
    bool kept;
    CallOutcome outcome;
  } cases[] = {
      {"incoming", "missed", true, CallOutcome::Missed},
      {"incoming", "cancelled", true, CallOutcome::Missed},
      {"incoming", "rejected", true, CallOutcome::Declined},
      {"outgoing", "missed", true, CallOutcome::NotAnswered},
      {"outgoing", "rejected", true, CallOutcome::NotAnswered},
      {"outgoing", "busy", false, CallOutcome::Answered},
      {"outgoing", "cancelled", false, CallOutcome::Answered},
  };
  for (const Case& c : cases) {
    // No kept row expects Answered, so a mapping that returned true without writing the outcome
    // would be noticed.
    CallOutcome outcome = CallOutcome::Answered;
    EXPECT_EQ(app::HistoryOutcomeOf(c.direction, c.logged, &outcome), c.kept) << c.direction << " " << c.logged;
    if (c.kept) EXPECT_EQ(outcome, c.outcome) << c.direction << " " << c.logged;
  }
}

}  // namespace
