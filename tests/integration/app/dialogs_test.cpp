// The dialogs' rules: dialling by number and by contact, the contacts list, settings, user name,
// About; a call is placed through a call session whose LookupReq the fake transport records.
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/phone_state.h"
#include "net/network.h"
#include "services/registry.h"
#include "standins/recording_ui.h"
#include "tests/support/fake_call_ports.h"
#include "ui/dialog_windows.h"
#include "video/encoder_stage.h"

namespace {

using ui::BoxAnswer;

// One recorder serves every test: main installs it as the process's UI and the fixture hands the
// same object to the identity and the dialogs. Its boxes and beeps outlast a test, so SetUp and
// the case loops clear it before they count anything.
standins::RecordingUi g_ui;

// Contacts dialog windows that pick a line and press a button, as a user would.
struct ScriptedDialogs final : ui::DialogWindows {
  // Index into the contact lines, handed to the Sign rule as it is; nullopt stands for pressing
  // Sign with no line selected.
  std::optional<int> pick;
  bool cancel = false;
  void RunDial(const ui::DialDialogRules&) override {}
  // Runs exactly one rule and returns at once, so DialContacts finishes inside the test without an
  // event loop.
  void RunContacts(const ui::ContactsDialogRules& rules) override {
    if (cancel) {
      rules.cancel();
    } else {
      rules.sign(pick);
    }
  }
  void RunSettings(const ui::SettingsDialogRules&) override {}
  void RunUserName(const ui::UserNameDialogRules&) override {}
  void ShowCheck(const ui::CheckWindowRules&) override {}
  void CloseCheck() override {}
  void ShowSignMail(const ui::SignMailWindowRules&) override {}
  void SetSignMailText(const std::string&) override {}
  void SetSignMailButton(size_t, const std::string&, bool) override {}
  void CloseSignMail() override {}
};

// The members are built in the order they are declared, and the later ones take references to the
// earlier: ports before session and network, identity before dialogs. Keep that order when adding
// one.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Clear();
    ASSERT_TRUE(network_.Directory().AllocateOnlineDb());
    dialogs_.Attach(&session_);
    net::OnlineDb* db = network_.Directory().Users();
    // Status 1 is online, 2 busy and 0 offline. The last number is stored with ten digits on
    // purpose: dialling ten digits looks up the number with a 1 in front, so typing 2063334444
    // does not find this entry.
    const std::tuple<const char*, const char*, int> entries[] = {
        {"12063331111", "Ann Online", 1}, {"12063332222", "Ben Busy", 2}, {"12063333333", "Cy Offline", 0},
        {"2063334444", "Short", 1}};
    int i = 0;
    for (auto [number, name, status] : entries) {
      db->entries[static_cast<size_t>(i)].phoneNumber.Set(number);
      db->entries[static_cast<size_t>(i)].userName.Set(name);
      core::Put(db->entries[static_cast<size_t>(i)].status, status);
      ++i;
    }
    core::Put(db->count, i);
    ports_.phone.own.phoneNumber.Set("12063330000");
  }
  // The number the last dial looked up, once.
  std::optional<std::string> Lookup() {
    // The transport keeps every LookupReq, so only a grown count means a new dial. After a first
    // dial the size is 1 against 0 and the number is returned; a second call without a dial sees 1
    // against 1 and gives nullopt. Of several new ones only the last is returned.
    const auto lookups = ports_.transport.Of("LookupReq");
    if (lookups.size() == lookedUp_) return std::nullopt;
    lookedUp_ = lookups.size();
    return lookups.back().number;
  }
  testing_support::FakeCallPorts ports_;
  call::CallSession session_{ports_.phone, ports_.Ports()};
  // The phone's network, not started: the dialogs read its user list.
  net::Network network_{ports_.phone, net::NetworkConfig{}};
  ScriptedDialogs windows_;
  const std::string configDir_ = ::testing::TempDir() + "/orvane_dialogs_config";
  app::Identity identity_{g_ui, configDir_, ports_.phone.own};
  app::Dialogs dialogs_{g_ui, &windows_, ports_.phone, identity_, network_.Directory(), ""};
  size_t lookedUp_ = 0;
};

TEST_F(Dialogs, DialByNumber) {
  // Here closes is what DialSign returns, and a nullopt box means that no box may appear. A busy
  // user is still looked up when dialled by number, while the contacts list refuses the same user.
  struct Case {
    const char* typed;
    bool closes;
    std::optional<std::string> box;
    std::optional<std::string> caption;
    std::optional<std::string> lookedUp;
    std::string callee;
  } cases[] = {
      {"", false, "No phone number was entered!", "Phone", std::nullopt, ""},
      {"206.333.1111", true, std::nullopt, std::nullopt, std::nullopt, ""},
      {"2063331111", true, std::nullopt, std::nullopt, "12063331111", "Ann Online"},
      {"12063332222", true, std::nullopt, std::nullopt, "12063332222", "Ben Busy"},
      {"12063333333", true, "The number you type is not online.", "Call", std::nullopt, ""},
      {"206333111", true, "The number you type is not available.", "Call", std::nullopt, ""},
      {"120633311110", true, "The number you type is not available.", "Call", std::nullopt, ""},
      {"2063334444", true, "The number you type is not available.", "Call", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    g_ui.Clear();
    testing_support::FakeCallPorts ports;
    // A fresh session and transport for each case keep one case's lookup and callee name out of
    // the next. The session lives for one pass only, so it is attached before dialling.
    call::CallSession session(ports.phone, ports.Ports());
    dialogs_.Attach(&session);
    EXPECT_EQ(dialogs_.DialSign(c.typed), c.closes);
    const auto boxes = g_ui.Boxes();
    // Has to be an ASSERT: boxes[0] below would be out of range if the expected box were missing.
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, *c.box);
      EXPECT_EQ(boxes[0].caption, c.caption);
    }
    const auto lookups = ports.transport.Of("LookupReq");
    EXPECT_EQ(lookups.empty() ? std::nullopt : std::optional<std::string>(lookups.back().number), c.lookedUp);
    EXPECT_EQ(session.CalleeName(), c.callee);
  }
}

TEST_F(Dialogs, ContactsListAndChoice) {
  // The lines keep the order of the user list, and a selection is an index into them: 0 is Ann, 1
  // is Ben, 2 is Cy.
  const auto lines = dialogs_.ContactLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "Ann Online, 12063331111");
  EXPECT_EQ(lines[1].status, 2);
  struct Case {
    std::optional<int> selected;
    bool closes;
    std::optional<std::string> box;
  } cases[] = {
      {std::nullopt, false, "No item is selected!"},
      {2, false, "The user you are trying to call is not online."},
      {1, false, "The user you are trying to call is busy."},
      {0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    g_ui.Clear();
    EXPECT_EQ(dialogs_.ContactsSign(c.selected, lines), c.closes);
    if (c.box) {
      ASSERT_EQ(g_ui.Boxes().size(), 1u);
      EXPECT_EQ(g_ui.Boxes()[0].text, *c.box);
      EXPECT_EQ(g_ui.Boxes()[0].caption, std::string("Contacts - Dial"));
    }
  }
  g_ui.Clear();
  // Viewing does not look at the status: Ben is busy, and his details are shown all the same.
  dialogs_.ContactsView(1, lines);
  ASSERT_EQ(g_ui.Boxes().size(), 1u);
  EXPECT_EQ(g_ui.Boxes()[0].text, "Name\n Ben Busy\nPhone Number\n 12063332222");
  EXPECT_EQ(g_ui.Boxes()[0].caption, std::string("Contacts - View"));

  // The chosen contact is dialled from dialog 105, and stays chosen until Cancel.
  ScriptedDialogs& windows = windows_;
  windows.pick = 0;
  EXPECT_TRUE(dialogs_.DialContacts());
  EXPECT_EQ(Lookup(), std::string("12063331111"));
  EXPECT_EQ(session_.CalleeName(), "Ann Online");
  // Sign now passes no selection, yet the contact chosen in the first round is still held, so the
  // dial goes to Ann again once the scripted Ok answers the box.
  windows.pick = std::nullopt;
  g_ui.AnswerCaption("Contacts - Dial", BoxAnswer::Ok);
  EXPECT_TRUE(dialogs_.DialContacts()) << "a contact chosen before is asked for again";
  EXPECT_EQ(Lookup(), std::string("12063331111"));
  windows.cancel = true;
  EXPECT_FALSE(dialogs_.DialContacts()) << "Cancel clears the chosen contact: dialog 105 stays open";
  // Ann's earlier lookups are still in the transport; Lookup gives nullopt because their count has
  // not grown.
  EXPECT_FALSE(Lookup().has_value());
}

TEST_F(Dialogs, SplittingContactLines) {
  // The name ends at the first comma and the number at the next comma or space, so "Trail, 555
  // extra" gives 555. Without a comma the whole line is the name and the number is empty.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Ann, 12063331111", "Ann", "12063331111"},
      {"Smith, John, 12063339999", "Smith", "John"},  // a comma in the name cuts it there
      {"NoComma", "NoComma", ""},
      {"Trail, 555 extra", "Trail", "555"},
  };
  for (auto [line, name, number] : cases) {
    const app::SplitLine s = app::SplitContactLine(line);
    EXPECT_EQ(s.name, name) << line;
    EXPECT_EQ(s.number, number) << line;
  }
}

TEST_F(Dialogs, SettingsUserNameAboutAndTheRefusalDuringACall) {
  video::EncoderSettings settings;
  dialogs_.Attach(&session_, &settings);
  // Read beforehand, so that the check below holds whatever the default is.
  const int maxGop = settings.Get("MAXGOP");
  dialogs_.SettingsOk("64", "");
  EXPECT_EQ(settings.Get("BITRATE"), 64);
  EXPECT_EQ(settings.Get("MAXGOP"), maxGop) << "an empty field leaves its parameter";
  dialogs_.Attach(&session_);

  const std::string& folder = configDir_;
  // SetUp does not clear this folder, so a name left by an earlier run has to go first.
  std::filesystem::remove_all(folder);
  const std::string longName(40, 'n');
  dialogs_.UserNameOk(longName);
  EXPECT_EQ(ports_.phone.own.userName.Get(), std::string(31, 'n'));
  // This key stays open while later names are stored, so the read after the next UserNameOk must
  // see what was written since it was opened.
  auto key = services::RegistryKey::OpenOrCreate(folder);
  EXPECT_EQ(key->ReadText("UserName"), std::nullopt) << "the registry holds all 40 characters, more than a read takes";
  // A name in Cyrillic letters counts characters, not bytes: 24 characters in 45 bytes stay whole.
  const std::string cyrillic = "Анна-Мария Кузнецова-Лин";
  // A limit of 31 bytes would cut this name inside the sixth letter of its second word: 20 bytes
  // come before that word, and each of its letters takes two.
  dialogs_.UserNameOk(cyrillic);
  EXPECT_EQ(ports_.phone.own.userName.Get(), cyrillic);
  EXPECT_EQ(key->ReadText("UserName"), cyrillic);
  // 24 and 8 make 32 characters in 60 bytes. Keeping 31 drops the last letter whole and leaves 58
  // bytes.
  const std::string thirtyTwo = cyrillic + "-Иванова";
  dialogs_.UserNameOk(thirtyTwo);
  EXPECT_EQ(ports_.phone.own.userName.Get(), cyrillic + "-Иванов") << "31 characters, cut between two of them";

  ports_.phone.own.deviceIdHex.Set("4F52564E504331323334");
  const std::string about = dialogs_.AboutText();
  // rfind from position 0 tests only the beginning, so the creation date that follows may be
  // anything.
  EXPECT_EQ(about.rfind("Orvane Orvane PC 1.0.5\nOrvane Project\n\nCreated on ", 0), 0u) << about;
  EXPECT_NE(about.find("\n\nUnique ID: 4F52564E504331323334\n"), std::string::npos);

  session_.Handle(call::PeerInfoArrived{protocol::PeerInfoFields{true, "12063331111", "Ann", 1, "198.51.100.9", 8200, "", 0}});
  // The answer comes from the address and port that the PeerInfo named. The ASSERT after it makes
  // sure that a call is really up, so the refusal below has the call as its cause.
  session_.Handle(call::CallAcceptArrived{{}, call::Origin{net::Transport::Udp, {(198u << 24) | (51u << 16) | (100u << 8) | 9u, 8200}, false}});
  ASSERT_TRUE(session_.CallUp());
  g_ui.Clear();
  dialogs_.BeginDial();
  ASSERT_EQ(g_ui.Boxes().size(), 1u);
  EXPECT_EQ(g_ui.Boxes()[0].text, "Connection is active! Please disconnect first.");
  EXPECT_EQ(g_ui.Beeps(), std::vector<ui::BeepKind>{ui::BeepKind::Question});
}

}  // namespace

// The test program has its own main because the recorder must be installed before any test runs.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ui::InstallUi(&g_ui);
  return RUN_ALL_TESTS();
}
