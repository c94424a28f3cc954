// A third phone dials a user who is in a call: orvane-directory and three orvane processes with
// the test camera under Xvfb, each on a loopback address of its own. Alice calls Bob through her
// window and Bob answers; then Carol dials Bob through hers and is told that the line is busy,
// while the call between Alice and Bob goes on, picture and clock.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/phone_window.h"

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

const std::string kServer = "127.0.0.100";
constexpr int kServerPort = 18300;

TEST(Busy, AThirdCallerHearsTheLineIsBusyAndTheCallGoesOn) {
  DesktopScene scene("orvane_e2e_busy", kServer, kServerPort);
  ASSERT_TRUE(scene.Ready());
  const Desktop& desktop = scene.Screen();
  const std::string& serverLog = scene.ServerLog();

  Phone bob{"Bob", "12063330102", "127.0.0.102", {}, nullptr, ""};
  Phone alice{"Alice", "12063330101", "127.0.0.101", {}, nullptr, ""};
  Phone carol{"Carol", "12063330103", "127.0.0.103", {}, nullptr, ""};
  // Each phone's window is found as it appears; none covers another.
  const struct {
    Phone* phone;
    const char* answers;
    const char* place;
  } phones[] = {{&bob, "Connection=yes,*=ok", "600 0"}, {&alice, "*=ok", "0 0"}, {&carol, "*=ok", "0 420"}};
  for (const auto& p : phones) {
    PhoneSetup setup = scene.Setup();
    setup.autoAnswer = p.answers;
    ASSERT_TRUE(scene.Start(*p.phone, setup, p.place));
  }
  std::this_thread::sleep_for(1s);  // each phone's list comes with the answer to its KeepAlive

  ASSERT_TRUE(Dial(desktop, alice, "2063330102", serverLog));
  ASSERT_TRUE(alice.Logged(R"("text":"Connected to 12063330102, 0:02 - Private, not checked")", 25s)) << alice.UiLog();
  ASSERT_TRUE(bob.Logged(R"("text":"Connected to 12063330101, 0:02 - Private, not checked")", 10s)) << bob.UiLog();

  // Carol may find Bob listed online or busy: either way she dials, and the server says busy.
  ASSERT_TRUE(Dial(desktop, carol, "2063330102", serverLog));
  EXPECT_TRUE(carol.Logged(
      R"({"kind":"box","caption":"UDP Connection","text":"The line is busy. Please try again later.","answer":"ok"})", 20s))
      << carol.UiLog();
  EXPECT_TRUE(WaitForText((carol.folder / "calllog.txt").string(), ", outgoing, busy, Carol, 12063330103, ", 5s));
  EXPECT_NE(ReadFile(serverLog).find("LookupReq from 12063330103 for 12063330102: busy"), std::string::npos);

  // The call between Alice and Bob goes on: the clock counts past Carol's attempt, the picture moves.
  const QRect video = InWindow(ViewOne(0).videoRect);
  const int before = testing_support::CounterShown(desktop.Grab(alice.window), video);
  EXPECT_TRUE(alice.Logged(R"("text":"Connected to 12063330102, 0:20 - Private, not checked")", 25s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"("text":"Connected to 12063330101, 0:20 - Private, not checked")", 5s)) << bob.UiLog();
  const int after = testing_support::CounterShown(desktop.Grab(alice.window), video);
  EXPECT_GE(before, 0);
  EXPECT_GT(after, before) << "Alice still sees Bob's moving picture";
  for (const Phone* p : {&alice, &bob}) {
    EXPECT_EQ(p->UiLog().find("Call is disconnected by remote."), std::string::npos) << p->name;
    EXPECT_EQ(testing_support::Count(p->UiLog(), "Incoming call from"), p == &bob ? 1u : 0u) << p->name;
  }
}

}  // namespace
