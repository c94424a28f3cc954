// An Orvane phone reaches users beyond its list through a real orvane-directory over loopback:
// the phone is the network, dialogs and a call session of this process on 127.0.0.60 (its GUI
// thread the recording UI's); the server listens on 127.0.0.69; simulated users keep themselves
// registered from addresses of their own. A hundred of them fill the phone's list, so the users
// dialled and searched for here are not in it. Dialling tells the person plainly about a busy or
// unknown number and calls an online one; without the directory's answer the list decides; the
// Contacts dialog's rules find a user, add it to the person's contacts and show its status; and
// answers that nobody asked for change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/dialogs.h"
#include "app/reach.h"
#include "call/live_ports.h"
#include "core/phone_state.h"
#include "net/network.h"
#include "platform/settings.h"
#include "secure/device_key.h"
#include "standins/recording_ui.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_call_ports.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::WaitFor;
using testing_support::WaitForText;

const std::string kServer = "127.0.0.69";
const std::string kPhone = "127.0.0.60";
constexpr uint16_t kServerPort = 18269;
const std::string kOwnNumber = "12063330160";

standins::RecordingUi g_ui;

// ctest names the server's program; run by hand (as the ThreadSanitizer run does), it is beside this one.
std::string DirectoryBin() {
  const char* named = std::getenv("ORVANE_DIRECTORY_BIN");
  return named != nullptr ? named : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvane-directory").string();
}

// The phone of this test: its network, a call session over fakes on the recording UI's GUI thread,
// its dialogs and its reach.
struct ReachingPhone {
  explicit ReachingPhone(app::OwnContacts& contacts, app::CallHistory& history)
      : reach(g_ui, contacts, history, call.session, network.Queries(), dialogs) {
    dialogs.Attach(&call.session);
    dialogs.AttachReach(&reach, nullptr);
  }
  core::PhoneState state;
  net::Network network{state, net::NetworkConfigFromSettings(platform::ReadSettings())};
  call::LiveLoop loop{g_ui};
  call::LiveTransport transport{network};
  testing_support::SessionOverFakes call{state, loop, transport, network.Config().directory};
  app::Identity identity{g_ui, "", state.own};
  app::Dialogs dialogs{g_ui, nullptr, state, identity, network.Directory(), network.Config().bindAddress};
  app::Reach reach;
};

struct SimulatedUser {
  std::string number;
  std::string name;
  bool inCall = false;
  std::unique_ptr<testing_support::UdpEndpoint> socket;
};

class Reach : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = ::testing::TempDir();
    serverLog_ = dir + "/orvane_reach_server.log";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{DirectoryBin(), "--bind", kServer, "--port",
                                 std::to_string(kServerPort), "--db", dir + "/orvane_reach.sqlite"},
        std::map<std::string, std::string>{}, serverLog_);
    ASSERT_TRUE(WaitForText(serverLog_, "orvane-directory on UDP", 10s)) << ReadFile(serverLog_);
    for (int i = 0; i < 100; ++i) users_.push_back({std::to_string(15550000100 + i), "Filler " + std::to_string(100 + i), false, nullptr});
    users_.push_back({"12063330161", "Zed Reachable", false, nullptr});
    users_.push_back({"12063330162", "Zoe Busy", true, nullptr});
    for (size_t i = 0; i < users_.size(); ++i) {
      users_[i].socket = std::make_unique<testing_support::UdpEndpoint>(
          "127.0.3." + std::to_string(i + 1), static_cast<uint16_t>(41000));
    }
    KeepUsersAlive();
    phone_ = new ReachingPhone(contacts_, history_);
    phone_->state.own.phoneNumber.Set(kOwnNumber);
    phone_->state.own.userName.Set("Reacher");
    g_ui.SetTimerHandler([](int id) { phone_->call.session.Handle(call::TimerFired{id}); });
    ASSERT_TRUE(phone_->network.Directory().AllocateOnlineDb());
    ASSERT_TRUE(phone_->network.Start(&phone_->call.receiver).started);
    ASSERT_TRUE(WaitFor([] { return core::Get(phone_->network.Directory().Users()->count) == 100; }, 20s))
        << "the list is full";
  }

  void SetUp() override {
    g_ui.Clear();
    KeepUsersAlive();
  }

  static void KeepUsersAlive() {
    for (SimulatedUser& u : users_) {
      const protocol::OutgoingMessage m = protocol::BuildKeepAlive(
          keepAliveValue_, protocol::KeepAliveFields{u.number, "10.0.0.5", u.name, "4F52564E5043" + u.number.substr(3), u.inCall});
      u.socket->SendTo(kServer, kServerPort, m.bytes.data(), m.length);
    }
    ++keepAliveValue_;
  }

  // Runs the reach timer on the GUI thread, as the window would, until the condition holds.
  static bool RunReachUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return WaitFor([&] {
      g_ui.Post([] { phone_->reach.OnReachTimer(); });
      g_ui.Drain();
      return done();
    }, timeout);
  }

  static bool Boxed(const std::string& text) {
    for (const auto& box : g_ui.Boxes()) {
      if (box.text == text && box.caption == std::optional<std::string>("Call")) return true;
    }
    return false;
  }

  static bool Dial(const std::string& typed) {
    bool closes = false;
    g_ui.Post([&] { closes = phone_->dialogs.DialSign(typed); });
    g_ui.Drain();
    return closes;
  }

  static inline std::string serverLog_;
  static inline std::unique_ptr<ChildProcess> server_;
  static inline std::vector<SimulatedUser> users_;
  static inline uint16_t keepAliveValue_ = 0;
  static inline app::OwnContacts contacts_{""};
  static inline app::CallHistory history_{""};
  static inline ReachingPhone* phone_ = nullptr;
};

TEST_F(Reach, DiallingANumberBeyondTheListSaysWhyItCannotBeCalled) {
  struct Case {
    const char* typed;
    const char* told;
  } cases[] = {
      {"2063330162", app::kBusyText},
      {"2063339999", app::kNobodyHasText},
      {"123456789012345", app::kNobodyHasText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    g_ui.Clear();
    EXPECT_TRUE(Dial(c.typed));
    EXPECT_TRUE(RunReachUntil([&] { return Boxed(c.told); }, 5s));
    EXPECT_EQ(g_ui.Boxes().size(), 1u);
  }
  EXPECT_EQ(ReadFile(serverLog_).find("LookupReq from " + kOwnNumber), std::string::npos) << "nothing was dialled";
}

TEST_F(Reach, WithoutTheDirectorysAnswerTheListDecides) {
  phone_->network.Queries().SetOn(false);  // the questions stay unasked, as with a server that ignores them
  g_ui.Post([] { phone_->reach.ReachNumber("12063330161", "Zed"); });
  g_ui.Drain();
  EXPECT_TRUE(RunReachUntil([] { return Boxed("The number you type is not available."); }, 5s));
  // A search the directory does not answer says so, instead of searching for ever.
  std::vector<std::pair<std::string, int>> lines;
  g_ui.Post([&] {
    const ui::ContactsDialogRules rules = phone_->reach.ContactsRules();
    rules.reach->searchNow("zed");
    lines = rules.reach->lines();
  });
  g_ui.Drain();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::pair<std::string, int>{"The directory did not answer: search again in a moment.", -1}),
            lines.end());
  phone_->network.Queries().SetOn(true);
}

TEST_F(Reach, AnswersNobodyAskedForChangeNothing) {
  // As if from the server: a Presence and a SearchMatches with values this phone never sent.
  const protocol::OutgoingMessage presence = protocol::BuildPresence({0x1234, 0, {1}});
  phone_->network.Queries().OnDirectoryAnswer(presence.View());
  protocol::SearchMatchesFields found{0x5678, 0, 1, {{1, "19990000000", "Mallory"}}};
  const protocol::OutgoingMessage matches = protocol::BuildSearchMatches(found);
  phone_->network.Queries().OnDirectoryAnswer(matches.View());
  EXPECT_FALSE(phone_->network.Queries().SearchAnswerFor(0x5678));
  phone_->network.Queries().AskPresence({"12063330161"});
  EXPECT_TRUE(WaitFor([] { return phone_->network.Queries().PresenceOf("12063330161").has_value(); }, 5s));
  phone_->network.Queries().OnDirectoryAnswer(presence.View());
  EXPECT_EQ(phone_->network.Queries().PresenceOf("12063330161"), std::optional<uint8_t>(protocol::number_check::kIsOnline));
}

// With the directory server's key pinned, a KeyAnswer counts only with that key's signature over
// what it says: the fixture's server signs nothing, and a forger on the path who knows the
// question's value but not the key changes nothing.
TEST_F(Reach, AKeyAnswerCountsOnlyWithThePinnedServersSignature) {
  const secure::DeviceKey server = secure::DeviceKey::Generate(), forger = secure::DeviceKey::Generate();
  phone_->network.Queries().PinDirectoryKey(server.PublicKey());
  const uint64_t value = phone_->network.Queries().AskKey("12063330161");
  ASSERT_NE(value, 0u);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(phone_->network.Queries().KeyAnswerFor(value)) << "the real server's answer carries no signature";
  protocol::KeyAnswerFields answer{value, "12063330161", protocol::number_check::kKeyHeld, forger.PublicKey(), {}};
  const auto signWith = [&](const secure::DeviceKey& key) {
    const auto signedBytes = protocol::KeyAnswerSigned(answer);
    answer.signature = key.Sign(protocol::number_check::kKeyAnswerDomain, signedBytes.data(), signedBytes.size());
  };
  const auto arrive = [](const protocol::KeyAnswerFields& fields) {
    const protocol::OutgoingMessage message = protocol::BuildKeyAnswer(fields);
    phone_->network.Queries().OnDirectoryAnswer(message.View());
  };
  signWith(forger);
  arrive(answer);
  EXPECT_FALSE(phone_->network.Queries().KeyAnswerFor(value)) << "signed by another key";
  signWith(server);
  protocol::KeyAnswerFields changed = answer;
  changed.key[0] ^= 1;
  arrive(changed);
  EXPECT_FALSE(phone_->network.Queries().KeyAnswerFor(value)) << "the key changed after signing";
  arrive(answer);
  ASSERT_TRUE(phone_->network.Queries().KeyAnswerFor(value));
  EXPECT_EQ(phone_->network.Queries().KeyAnswerFor(value)->key, forger.PublicKey());
  phone_->network.Queries().PinDirectoryKey(std::nullopt);
}

TEST_F(Reach, TheContactsDialogFindsAUserAddsItAndShowsItOnline) {
  ui::ContactsDialogRules rules;
  g_ui.Post([&] { rules = phone_->reach.ContactsRules(); });
  g_ui.Drain();
  ASSERT_TRUE(rules.reach);
  const ui::ReachRules& reach = *rules.reach;
  std::vector<std::pair<std::string, int>> lines;
  const auto linesHold = [&](const std::function<bool()>& check) {
    return WaitFor([&] {
      g_ui.Post([&] { lines = reach.lines(); });
      g_ui.Drain();
      return check();
    }, 5s);
  };
  const auto indexOf = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].first == text) return static_cast<int>(i);
    }
    return -1;
  };
  g_ui.Post([&] { reach.searchNow("z"); });
  ASSERT_TRUE(linesHold([&] { return indexOf("Type two letters or more to search.") >= 0; }));
  g_ui.Post([&] { reach.searchNow("ZE"); });
  ASSERT_TRUE(linesHold([&] { return indexOf("Found for \"ZE\": 1") >= 0; })) << lines.size();
  const int zed = indexOf("Zed Reachable, 12063330161");
  ASSERT_EQ(zed, indexOf("Found for \"ZE\": 1") + 1);
  EXPECT_EQ(lines[static_cast<size_t>(zed)].second, 1);

  g_ui.Post([&] { reach.add(zed, "ZE"); });
  g_ui.Drain();
  ASSERT_NE(contacts_.Find("12063330161"), nullptr);
  ASSERT_TRUE(linesHold([&] { return !lines.empty() && lines[1] == std::pair<std::string, int>{"Zed Reachable, 12063330161", 1}; }))
      << "the new contact shows online once the directory answers";
  g_ui.Post([&] { reach.add(1, ""); });
  g_ui.Drain();
  EXPECT_EQ(g_ui.Boxes().back().text, app::ContactChangeText(app::ContactChange::AlreadyThere));

  // Calling the contact: the dialog closes with it chosen, and the directory pairs the call.
  bool closes = false;
  g_ui.Post([&] { closes = rules.sign(1); });
  g_ui.Drain();
  EXPECT_TRUE(closes);
  EXPECT_EQ(phone_->dialogs.ChosenContactNumber(), "12063330161");
  g_ui.Post([] { phone_->reach.ReachNumber(phone_->dialogs.ChosenContactNumber(), phone_->dialogs.ChosenContactName()); });
  EXPECT_TRUE(RunReachUntil([] { return ReadFile(serverLog_).find("LookupReq from " + kOwnNumber + " for 12063330161") != std::string::npos; }, 5s))
      << ReadFile(serverLog_);
}

TEST_F(Reach, AMissedCallIsNewUntilTheDialogClosesAndCallsBack) {
  history_.Add({"2026-12-17 10:05", true, app::CallOutcome::Missed, "12063330161", "Zed Reachable", false});
  ui::ContactsDialogRules rules;
  std::vector<std::pair<std::string, int>> lines;
  g_ui.Post([&] {
    rules = phone_->reach.ContactsRules();
    lines = rules.reach->lines();
  });
  g_ui.Drain();
  const std::pair<std::string, int> missed{"NEW 2026-12-17 10:05 from Zed Reachable, 12063330161: missed", 0};
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == missed.first; });
  ASSERT_NE(at, lines.end());
  EXPECT_EQ((at - 1)->first, "Calls (1 missed, new)");
  bool closes = false;
  g_ui.Post([&] {
    closes = rules.sign(static_cast<int>(at - lines.begin()));
    rules.reach->closed();
  });
  g_ui.Drain();
  EXPECT_TRUE(closes) << "a call back from the history";
  EXPECT_EQ(phone_->dialogs.ChosenContactNumber(), "12063330161");
  EXPECT_EQ(history_.Unseen(), 0u) << "seen once the dialog has been open";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("ORVANE_BIND_ADDRESS", kPhone.c_str(), 1);
  setenv("ORVANE_DIRECTORY_ADDRESS", kServer.c_str(), 1);
  setenv("ORVANE_DIRECTORY_PORT", std::to_string(kServerPort).c_str(), 1);
  ui::InstallUi(&g_ui);
  return RUN_ALL_TESTS();
}
