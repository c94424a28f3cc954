// Reaching anyone on the service: orvane-directory with 300 simulated users online, two Orvane
// phones (Alice, Bob) and a phone without Orvane's extensions (Carol) under Xvfb, each on a
// loopback address of its own. Bob is the 250th user by name, so no phone's list of 100 holds him.
// Alice finds him in her Contacts dialog by three letters, adds him and sees him online; Bob calls
// a user beyond his list and Alice sees him busy, within a KeepAlive interval; Bob's phone quits
// and Alice sees him offline, within a KeepAlive interval of the server's noticing it. Dialling him
// then tells Alice that he is offline, and an unknown number that nobody has it. Bob starts again
// and Alice calls him from her contacts. Carol's list and dialling are as ever: Bob is not
// available to her, and a user of her list is called.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/loopback.h"
#include "tests/support/phone_window.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::Desktop;
using testing_support::DesktopScene;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::ReadFile;
using testing_support::WaitForText;
using namespace testing_support::phone_window;

const std::string kServer = "127.0.0.110";
constexpr int kServerPort = 18310;
constexpr int kSimulatedUsers = 300;

// Users who keep themselves registered from an address each, as phones behind their own routers:
// 248 whose names come before "Alice" and "Bob", the others after everyone's.
class SimulatedUsers {
 public:
  SimulatedUsers() {
    for (int i = 0; i < kSimulatedUsers; ++i) {
      const std::string address = "127.0.4." + std::to_string(i % 250 + 1);
      users_.push_back({std::to_string(14250000000LL + i), i < 248 ? "Aaron " + std::to_string(1000 + i)
                                                                   : "Zora " + std::to_string(1000 + i),
                        std::make_unique<testing_support::UdpEndpoint>(address, static_cast<uint16_t>(42000 + i / 250))});
    }
    sender_ = std::thread([this] {
      for (uint16_t value = 0; !stop_; ++value) {
        for (const User& u : users_) {
          const protocol::OutgoingMessage m = protocol::BuildKeepAlive(
              value, protocol::KeepAliveFields{u.number, "10.0.0.5", u.name, "4F52564E5043" + u.number.substr(1), false});
          u.socket->SendTo(kServer, kServerPort, m.bytes.data(), m.length);
        }
        for (int i = 0; i < 80 && !stop_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~SimulatedUsers() {
    stop_ = true;
    sender_.join();
  }

 private:
  struct User {
    std::string number;
    std::string name;
    std::unique_ptr<testing_support::UdpEndpoint> socket;
  };
  std::vector<User> users_;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// Alice's Contacts dialog as the UI log shows it: the line after the heading of her contacts.
std::string FirstContact(const std::string& text, int status) {
  return R"("lines":[{"text":"My contacts","status":-1},{"text":")" + text + R"(","status":)" + std::to_string(status) + "}";
}

// Whether the phone's UI log shows the text after its first `since` bytes, within the timeout.
bool LoggedSince(const Phone& phone, size_t since, const std::string& text, std::chrono::milliseconds timeout) {
  return testing_support::WaitFor([&] { return phone.UiLog().find(text, since) != std::string::npos; }, timeout);
}

void DialNumber(const Desktop& desktop, const Phone& phone, const std::string& tenDigits) {
  ASSERT_FALSE(OpenDial(desktop, phone).empty()) << phone.name;
  desktop.Type(tenDigits);
  desktop.Key("Return");
}

TEST(Reach, AliceFindsBobAmongThreeHundredFollowsHisStatusAndCallsHim) {
  // The server's store lies in the scene's folder, which the scene makes afresh.
  DesktopScene scene("orvane_e2e_reach", kServer, kServerPort,
                     {"--db", (fs::path(::testing::TempDir()) / "orvane_e2e_reach" / "directory.sqlite").string()});
  ASSERT_TRUE(scene.Ready());
  const Desktop& desktop = scene.Screen();
  const std::string& serverLog = scene.ServerLog();
  SimulatedUsers simulated;
  // The server logs at most 20 changes a second: the second of the 300 registrations passes before
  // a phone's own registration, at its first KeepAlive, is looked for in the log.
  std::this_thread::sleep_for(1100ms);

  Phone alice{"Alice", "12063330101", "127.0.0.111", {}, nullptr, ""};
  Phone bob{"Bob Signer", "12063330102", "127.0.0.112", {}, nullptr, ""};
  Phone carol{"Carol", "12063330103", "127.0.0.113", {}, nullptr, ""};
  const auto start = [&](Phone& phone, const char* answers, bool extensions, const char* place) {
    PhoneSetup setup = scene.Setup();
    setup.autoAnswer = answers;
    setup.extensions = extensions;
    ASSERT_TRUE(scene.Start(phone, setup, place));
  };
  start(bob, "Connection=yes,*=ok", true, "600 0");
  start(alice, "*=ok", true, "0 0");
  start(carol, "Connection=yes,*=ok", false, "600 420");
  std::this_thread::sleep_for(1s);  // each phone's list comes with the answer to its KeepAlive

  // Carol, without the extensions, dials Bob as always: her list does not hold him.
  DialNumber(desktop, carol, "2063330102");
  EXPECT_TRUE(carol.Logged(R"({"kind":"box","caption":"Call","text":"The number you type is not available.","answer":"ok"})", 10s))
      << carol.UiLog();

  // Alice finds Bob by three letters of his name.
  ASSERT_TRUE(OpenContacts(desktop, alice));
  desktop.Type("bob");
  ASSERT_TRUE(alice.Logged(R"({"text":"Found for \"bob\": 1","status":-1},{"text":"Bob Signer, 12063330102","status":1})", 10s))
      << alice.UiLog();
  EXPECT_EQ(alice.UiLog().find(R"({"text":"Bob Signer, 12063330102","status":1}]})"), std::string::npos)
      << "Bob is not in the list of 100 that the server sends";
  desktop.SaveScreen((scene.Root() / "contacts.png").string());
  SelectRow(desktop, 2);  // "My contacts: none yet", "Found for", Bob
  desktop.Key("alt+a");
  ASSERT_TRUE(alice.Logged(FirstContact("Bob Signer, 12063330102", 1), 10s)) << alice.UiLog();

  // Bob calls one of the simulated users: Alice sees him busy within one KeepAlive interval of the
  // pairing.
  DialNumber(desktop, bob, "4250000290");
  ASSERT_TRUE(WaitForText(serverLog, "LookupReq from 12063330102 for 14250000290: paired", 10s)) << bob.UiLog();
  const auto paired = std::chrono::steady_clock::now();
  ASSERT_TRUE(alice.Logged(FirstContact("Bob Signer, 12063330102", 2), 12s)) << alice.UiLog();
  const auto busySeenAfter = std::chrono::steady_clock::now() - paired;

  // Bob's phone quits: the server notices his silence, and Alice sees it within one interval.
  const size_t logged = alice.UiLog().size();
  bob.process.reset();
  scene.ForgetWindow(bob.window);  // the X server may give the next client the same window
  const auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(LoggedSince(alice, logged, FirstContact("Bob Signer, 12063330102", 0), 45s)) << alice.UiLog();
  const auto offlineSeenAfter = std::chrono::steady_clock::now() - quit;
  std::printf("Alice saw Bob busy %.1f s after the pairing and offline %.1f s after his phone quit\n",
              std::chrono::duration<double>(busySeenAfter).count(), std::chrono::duration<double>(offlineSeenAfter).count());
  for (const char* title : {"^Contacts$", "^IP Address$"}) {
    for (const std::string& id : desktop.Windows(title, 0ms)) {
      desktop.Focus(id);
      desktop.Key("Escape");
    }
  }
  std::this_thread::sleep_for(500ms);

  // Dialling Bob now tells Alice he is offline; a number nobody has, that nobody has it.
  ASSERT_TRUE(desktop.Windows("^Contacts$", 0ms).empty());
  for (const auto& [typed, told] : {std::pair<std::string, std::string>{"2063330102", "The number you type is not online."},
                                    {"2069999999", "There is no user with the number you typed."}}) {
    DialNumber(desktop, alice, typed);
    EXPECT_TRUE(alice.Logged(R"({"kind":"box","caption":"Call","text":")" + told + R"(","answer":"ok"})", 10s))
        << typed << alice.UiLog();
  }

  // Bob is back: Alice calls him from her contacts, and the call connects.
  start(bob, "Connection=yes,*=ok", true, "600 0");
  const size_t reopened = alice.UiLog().size();
  ASSERT_TRUE(OpenContacts(desktop, alice));
  ASSERT_TRUE(LoggedSince(alice, reopened, FirstContact("Bob Signer, 12063330102", 1), 25s)) << alice.UiLog();
  SelectRow(desktop, 1);
  desktop.Key("Return");
  EXPECT_TRUE(alice.Logged(R"("text":"Connected to 12063330102)", 25s)) << alice.UiLog() << ReadFile(serverLog);
  EXPECT_TRUE(bob.Logged(R"("text":"Connected to 12063330101)", 10s)) << bob.UiLog();

  // Carol's list is the server's first hundred, as ever: she dials one of them.
  DialNumber(desktop, carol, "4250000005");
  EXPECT_TRUE(WaitForText(serverLog, "LookupReq from 12063330103 for 14250000005: paired", 10s)) << carol.UiLog();
}

}  // namespace
