// The dialogs' rules: dialling by number and by contact, the contacts list, settings, user name,
// About; LookupReq is caught by a directory socket on loopback.
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/process_state.h"
#include "protocol/wire_protocol.h"
#include "platform/dialog_windows.h"
#include "platform/recording_ui.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "tests/support/loopback.h"
#include "video/encoder_stage.h"

namespace {

using namespace std::chrono_literals;
using platform::BoxAnswer;
using testing_support::UdpEndpoint;

const std::string kDirectory = "127.0.0.71";
constexpr uint16_t kDirectoryPort = 18271;

platform::RecordingUi g_ui;

// Contacts dialog windows that pick a line and press a button, as a user would.
struct ScriptedDialogs final : platform::DialogWindows {
  std::optional<int> pick;
  bool cancel = false;
  void RunDial(const platform::DialDialogRules&) override {}
  void RunContacts(const platform::ContactsDialogRules& rules) override {
    if (cancel) {
      rules.cancel();
    } else {
      rules.sign(pick);
    }
  }
  void RunSettings(const platform::SettingsDialogRules&) override {}
  void RunUserName(const platform::UserNameDialogRules&) override {}
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    core::ResetProcessState();
    g_ui.Clear();
    core::OnlineDb* db = g_onlineDb.load();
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
    g_ownPhoneNumber.Set("12063330000");
    while (directory_.Receive(-1, 10ms)) {
    }
  }
  std::optional<std::string> Lookup() {
    auto m = directory_.Receive(protocol::kLookupReq, 300ms);
    if (!m) return std::nullopt;
    return protocol::MessageView{m->data(), m->size()}.Text(22, 16);
  }
  UdpEndpoint directory_{kDirectory, kDirectoryPort};
};

TEST_F(Dialogs, DialByNumber) {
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
    g_calleeName.Clear();
    EXPECT_EQ(app::DialSign(c.typed), c.closes);
    const auto boxes = g_ui.Boxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, *c.box);
      EXPECT_EQ(boxes[0].caption, c.caption);
    }
    EXPECT_EQ(Lookup(), c.lookedUp);
    EXPECT_EQ(g_calleeName.Get(), c.callee);
  }
}

TEST_F(Dialogs, ContactsListAndChoice) {
  const auto lines = app::ContactLines();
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
    EXPECT_EQ(app::ContactsSign(c.selected, lines), c.closes);
    if (c.box) {
      ASSERT_EQ(g_ui.Boxes().size(), 1u);
      EXPECT_EQ(g_ui.Boxes()[0].text, *c.box);
      EXPECT_EQ(g_ui.Boxes()[0].caption, std::string("Contacts - Dial"));
    }
  }
  g_ui.Clear();
  app::ContactsView(1, lines);
  ASSERT_EQ(g_ui.Boxes().size(), 1u);
  EXPECT_EQ(g_ui.Boxes()[0].text, "Name\n Ben Busy\nPhone Number\n 12063332222");
  EXPECT_EQ(g_ui.Boxes()[0].caption, std::string("Contacts - View"));

  // The chosen contact is dialled from dialog 105, and stays chosen until Cancel.
  ScriptedDialogs windows;
  platform::InstallDialogWindows(&windows);
  windows.pick = 0;
  EXPECT_TRUE(app::DialContacts());
  EXPECT_EQ(Lookup(), std::string("12063331111"));
  EXPECT_EQ(g_calleeName.Get(), "Ann Online");
  windows.pick = std::nullopt;
  g_ui.AnswerCaption("Contacts - Dial", BoxAnswer::Ok);
  EXPECT_TRUE(app::DialContacts()) << "a contact chosen before is asked for again";
  EXPECT_EQ(Lookup(), std::string("12063331111"));
  windows.cancel = true;
  EXPECT_FALSE(app::DialContacts()) << "Cancel clears the chosen contact: dialog 105 stays open";
  EXPECT_FALSE(Lookup().has_value());
  platform::InstallDialogWindows(nullptr);
}

TEST_F(Dialogs, SplittingContactLines) {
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
  const int bitrate = video::GetEncoderParameter("BITRATE");
  const int maxGop = video::GetEncoderParameter("MAXGOP");
  app::SettingsOk("64", "");
  EXPECT_EQ(video::GetEncoderParameter("BITRATE"), 64);
  EXPECT_EQ(video::GetEncoderParameter("MAXGOP"), maxGop) << "an empty field leaves its parameter";
  app::SettingsOk(std::to_string(bitrate), std::to_string(maxGop));

  const std::string folder = ::testing::TempDir() + "/orvane_dialogs_config";
  std::filesystem::remove_all(folder);
  setenv("ORVANE_CONFIG_DIR", folder.c_str(), 1);
  const std::string longName(40, 'n');
  app::UserNameOk(longName);
  EXPECT_EQ(g_ownUserName.Get(), std::string(31, 'n'));
  auto key = platform::RegistryKey::OpenOrCreate(folder);
  EXPECT_EQ(key->ReadText("UserName"), std::nullopt) << "the registry holds all 40 characters, more than a read takes";

  g_deviceIdHex.Set("4F52564E504331323334");
  const std::string about = app::AboutText();
  EXPECT_EQ(about.rfind("Orvane Orvane PC 1.0.5\nOrvane Project\n\nCreated on ", 0), 0u) << about;
  EXPECT_NE(about.find("\n\nUnique ID: 4F52564E504331323334\n"), std::string::npos);

  core::Put(g_callUp, true);
  g_ui.Clear();
  app::BeginDial();
  ASSERT_EQ(g_ui.Boxes().size(), 1u);
  EXPECT_EQ(g_ui.Boxes()[0].text, "Connection is active! Please disconnect first.");
  EXPECT_EQ(g_ui.Beeps(), std::vector<platform::BeepKind>{platform::BeepKind::Question});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("ORVANE_DIRECTORY_ADDRESS", kDirectory.c_str(), 1);
  setenv("ORVANE_DIRECTORY_PORT", std::to_string(kDirectoryPort).c_str(), 1);
  platform::InstallUi(&g_ui);
  core::AllocateOnlineDb();
  const platform::SocketHandle socket = platform::CreateUdpSocket();
  platform::BindIpv4(socket, "127.0.0.70", 0);
  core::Put(g_udpSocket, socket);
  return RUN_ALL_TESTS();
}
