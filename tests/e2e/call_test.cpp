// Two phones call each other for real: orvane-directory and two orvane processes with the test
// camera under Xvfb, on loopback addresses of their own, driven through their windows with
// xdotool. Alice dials with the keyboard, Bob answers the prompt with its Yes button, both windows
// show the other's picture and a counting status line, they chat, and Alice releases. Then Bob
// declines, Alice cancels, and nobody answers. What the windows show is read from their pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/forged_udp.h"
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

const std::string kServer = "127.0.0.80";
constexpr int kServerPort = 18280;
struct StatusSeen {
  std::string text;
  int seconds = -1;  // the call clock, -1 when it cannot be read
};

StatusSeen ReadStatus(const Desktop& desktop, const Phone& phone, const fs::path& scratch) {
  const app::Layout layout = ViewOne(0);
  StatusSeen seen;
  seen.text = testing_support::ReadText(desktop.Grab(phone.window), InWindow(layout.status.rect), scratch, 7);
  const QRegularExpressionMatch clock = QRegularExpression(R"((\d+):(\d\d))").match(QString::fromStdString(seen.text));
  if (clock.hasMatch()) seen.seconds = clock.captured(1).toInt() * 60 + clock.captured(2).toInt();
  return seen;
}

// Restarts Bob with other answers once the server has his new registration.
void RestartCallee(DesktopScene& scene, Phone& bob, const PhoneSetup& setup) {
  bob.process.reset();
  scene.ForgetWindow(bob.window);
  ASSERT_TRUE(scene.Start(bob, setup, "600 0"));
  std::this_thread::sleep_for(500ms);
}

TEST(Call, TwoPhonesCallSeeEachOtherChatAndRelease) {
  DesktopScene scene("orvane_e2e_call", kServer, kServerPort);
  ASSERT_TRUE(scene.Ready({"Xvfb", "xdotool", "tesseract"}));
  const Desktop& desktop = scene.Screen();
  const fs::path& root = scene.Root();
  const PhoneSetup base = scene.Setup();
  PhoneSetup bobAnswers = base, aliceAnswers = base;
  bobAnswers.autoAnswer = "UDP Connection=ok";  // the prompt is answered through its window
  aliceAnswers.autoAnswer = "UDP Connection=ok,Dial=ok";

  Phone bob{"Bob", "12063330082", "127.0.0.82", {}, nullptr, ""};
  Phone alice{"Alice", "12063330081", "127.0.0.81", {}, nullptr, ""};
  ASSERT_TRUE(scene.Start(bob, bobAnswers, "600 0"));
  // Alice's KeepAlive brings her the list.
  ASSERT_TRUE(scene.Start(alice, aliceAnswers, "0 0"));
  std::this_thread::sleep_for(1s);

  // Alice dials Bob with the keyboard: Ctrl+D, the number, Enter; Bob presses Yes in the prompt.
  ASSERT_TRUE(Dial(desktop, alice, "2063330082", (root / "server.log").string()));  // ten digits: the leading 1 is added
  ASSERT_TRUE(AnswerYes(desktop)) << "Bob's prompt did not open";
  EXPECT_TRUE(bob.Logged(R"({"kind":"box","caption":"Connection","text":"Incoming call from 12063330081 (Alice).\n\n Accept?","answer":"yes"})", 20s))
      << bob.UiLog();
  ASSERT_TRUE(alice.Logged(R"("text":"Connected to 12063330082, 0:02 - Private, not checked")", 20s)) << alice.UiLog();
  ASSERT_TRUE(bob.Logged(R"("text":"Connected to 12063330081, 0:02 - Private, not checked")", 20s)) << bob.UiLog();

  // Each window's video box shows the other phone's test scene: its colour and a readable
  // picture number, neither its own scene nor the idle picture.
  const QRect video = InWindow(ViewOne(0).videoRect);
  const QImage aliceShows = desktop.Grab(alice.window), bobShows = desktop.Grab(bob.window);
  aliceShows.save(QString::fromStdString((root / "alice-call.png").string()));
  bobShows.save(QString::fromStdString((root / "bob-call.png").string()));
  const QPoint background = video.topLeft() + QPoint(4, 40);
  EXPECT_TRUE(testing_support::NearSceneColour(aliceShows.pixelColor(background), bob.number)) << "Alice sees Bob's scene";
  EXPECT_FALSE(testing_support::NearSceneColour(aliceShows.pixelColor(background), alice.number));
  EXPECT_TRUE(testing_support::NearSceneColour(bobShows.pixelColor(background), alice.number)) << "Bob sees Alice's scene";
  EXPECT_FALSE(testing_support::NearSceneColour(bobShows.pixelColor(background), bob.number));
  EXPECT_GE(testing_support::CounterShown(aliceShows, video), 0);
  EXPECT_GE(testing_support::CounterShown(bobShows, video), 0);

  // The status lines name the peer and count.
  const StatusSeen aliceFirst = ReadStatus(desktop, alice, root / "status.png");
  const StatusSeen bobFirst = ReadStatus(desktop, bob, root / "status.png");
  EXPECT_NE(aliceFirst.text.find("Connected to 12063330082"), std::string::npos) << aliceFirst.text;
  EXPECT_NE(bobFirst.text.find("Connected to 12063330081"), std::string::npos) << bobFirst.text;
  std::this_thread::sleep_for(2500ms);
  const StatusSeen aliceLater = ReadStatus(desktop, alice, root / "status.png");
  const StatusSeen bobLater = ReadStatus(desktop, bob, root / "status.png");
  EXPECT_GE(aliceFirst.seconds, 0) << aliceFirst.text;
  EXPECT_GE(aliceLater.seconds, aliceFirst.seconds + 2) << aliceLater.text;
  EXPECT_GE(bobLater.seconds, bobFirst.seconds + 2) << bobLater.text;

  // Both open the chat panel (the Aa button); Alice writes a line and presses Send.
  ClickToolbar(desktop, alice.window, 5);
  ClickToolbar(desktop, bob.window, 5);
  std::this_thread::sleep_for(500ms);
  const app::Layout chat = ViewOne(1);
  const QRect edit = InWindow(chat.chatEdit.rect), send = InWindow(chat.chatSend.rect), list = InWindow(chat.chatList.rect);
  desktop.Focus(alice.window);
  desktop.Click(alice.window, edit.center().x(), edit.center().y());
  desktop.Key("ctrl+a");
  desktop.Type("hello Bob");
  desktop.Click(alice.window, send.center().x(), send.center().y());
  EXPECT_TRUE(alice.Logged(R"({"kind":"chat","text":"Me> hello Bob"})", 10s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"({"kind":"chat","text":"You> hello Bob"})", 10s)) << bob.UiLog();
  std::this_thread::sleep_for(300ms);
  const QImage aliceChat = desktop.Grab(alice.window), bobChat = desktop.Grab(bob.window);
  aliceChat.save(QString::fromStdString((root / "alice-chat.png").string()));
  bobChat.save(QString::fromStdString((root / "bob-chat.png").string()));
  const std::string aliceLines = testing_support::ReadText(aliceChat, list, root / "chat.png", 6);
  const std::string bobLines = testing_support::ReadText(bobChat, list, root / "chat.png", 6);
  EXPECT_NE(aliceLines.find("Me> hello Bob"), std::string::npos) << aliceLines;
  EXPECT_NE(bobLines.find("You> hello Bob"), std::string::npos) << bobLines;
  ClickToolbar(desktop, alice.window, 5);
  ClickToolbar(desktop, bob.window, 5);

  // Alice releases (second toolbar button) and presses Yes; Bob is told; both show Disconnected.
  ClickToolbar(desktop, alice.window, 1);
  ASSERT_TRUE(AnswerYes(desktop)) << "the release question did not open";
  EXPECT_TRUE(alice.Logged(R"("text":"Do you want to release the call?","answer":"yes")", 10s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"("caption":"UDP Connection","text":"Call is disconnected by remote.")", 10s)) << bob.UiLog();
  EXPECT_TRUE(alice.Logged(R"({"kind":"status","text":"Disconnected, 0:)", 10s));
  EXPECT_TRUE(bob.Logged(R"({"kind":"status","text":"Disconnected, 0:)", 10s));
  StatusSeen aliceAfter, bobAfter;
  testing_support::WaitFor([&] {
    aliceAfter = ReadStatus(desktop, alice, root / "status.png");
    bobAfter = ReadStatus(desktop, bob, root / "status.png");
    return aliceAfter.text.rfind("Disconnected", 0) == 0 && bobAfter.text.rfind("Disconnected", 0) == 0;
  }, 5s);
  EXPECT_EQ(aliceAfter.text.rfind("Disconnected", 0), 0u) << aliceAfter.text;
  EXPECT_EQ(bobAfter.text.rfind("Disconnected", 0), 0u) << bobAfter.text;
  EXPECT_FALSE(fs::exists(alice.folder / "calllog.txt")) << "calls that come about are not logged";
  EXPECT_FALSE(fs::exists(bob.folder / "calllog.txt"));

  // Three seconds after they hung up, Bob calls Alice back. The directory server may not have
  // heard yet that her call is over, but the one she spoke with finds her free: it rings at once.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(Dial(desktop, bob, "2063330081", (root / "server.log").string()));
  ASSERT_TRUE(AnswerYes(desktop)) << "Alice's prompt did not open: " << bob.UiLog();
  EXPECT_TRUE(alice.Logged(R"("text":"Incoming call from 12063330082 (Bob).\n\n Accept?","answer":"yes")", 20s))
      << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"("text":"Connected to 12063330081, 0:0)", 20s)) << bob.UiLog();
  EXPECT_EQ(bob.UiLog().find("The line is busy"), std::string::npos) << bob.UiLog();
  // Bob hangs up once his screen shows the call: while two CIF calls' first pictures keep this
  // sanitizer build's X server busy, what it shows (and a click) can lag seconds behind.
  EXPECT_TRUE(testing_support::WaitFor([&] {
    return ReadStatus(desktop, bob, root / "status.png").text.rfind("Connected to 12063330081, 0:0", 0) == 0;
  }, 20s));
  ClickToolbar(desktop, bob.window, 1);
  ASSERT_TRUE(AnswerYes(desktop, 20s)) << "the release question did not open";
  EXPECT_TRUE(alice.Logged(R"("caption":"UDP Connection","text":"Call is disconnected by remote.")", 10s)) << alice.UiLog();

  // Bob declines: Alice is told, and both write their rejected lines.
  PhoneSetup declining = base;
  declining.autoAnswer = "Connection=no,*=ok";
  RestartCallee(scene, bob, declining);
  ASSERT_TRUE(Dial(desktop, alice, "2063330082", (root / "server.log").string()));
  EXPECT_TRUE(alice.Logged(R"("caption":"UDP Connection","text":"User is not available. Please try again later.")", 20s))
      << alice.UiLog();
  EXPECT_TRUE(WaitForText((alice.folder / "calllog.txt").string(), ", outgoing, rejected, ", 5s));
  EXPECT_NE(ReadFile((alice.folder / "calllog.txt").string()).find(", , Bob, 12063330082, "), std::string::npos);
  EXPECT_TRUE(WaitForText((bob.folder / "calllog.txt").string(), ", incoming, rejected, ", 5s));

  // Alice gives up with Cancel while Bob's prompt is open; a CallCancel from the directory
  // server's address then writes only the caller's cancelled line.
  PhoneSetup silent = base;
  silent.autoAnswer = "UDP Connection=ok,DEBUGGING=ok";  // the prompt stays open
  RestartCallee(scene, bob, silent);
  std::remove((alice.folder / "calllog.txt").string().c_str());
  ASSERT_TRUE(Dial(desktop, alice, "2063330082", (root / "server.log").string()));
  EXPECT_FALSE(desktop.Windows("^Connection$", 10s).empty()) << "Bob's prompt is open";
  desktop.Click(alice.window, 183 + 25, 4 + 10 + kMenuBarHeight);  // the Cancel button beside the calling indicator
  std::this_thread::sleep_for(500ms);
  {
    std::vector<uint8_t> cancel(76, 0);
    cancel[0] = 0x11;
    cancel[1] = 52;
    cancel[2] = 76;
    cancel[4] = 1;
    const std::string name = "Bob";
    std::copy(name.begin(), name.end(), cancel.begin() + 44);
    // The phone takes it from the directory server's own address and port only: from there it is sent.
    ASSERT_TRUE(testing_support::SendForgedUdp(kServer, kServerPort, alice.address, 8200, cancel))
        << "sending from the directory server's port needs root";
    // Another port of the server's host is a stranger, whose CallCancel changes nothing.
    testing_support::UdpEndpoint elsewhere(kServer, 0);
    elsewhere.SendTo(alice.address, 8200, cancel);
  }
  EXPECT_TRUE(WaitForText((alice.folder / "calllog.txt").string(), ", outgoing, cancelled, ", 10s))
      << ReadFile((alice.folder / "calllog.txt").string());
  EXPECT_EQ(ReadFile((bob.folder / "calllog.txt").string()).find("cancelled"), std::string::npos);

  // Nobody answers: after 30 seconds Alice writes the missed line and the OU* history entry, and
  // nothing more: Bob's phone, whose prompt closes at the same time, sends no CallReject for it.
  RestartCallee(scene, bob, silent);
  std::remove((alice.folder / "calllog.txt").string().c_str());
  const std::string notAvailable = "\"text\":\"User is not available. Please try again later.\"";
  const size_t notAvailableBefore = testing_support::Count(alice.UiLog(), notAvailable);
  ASSERT_TRUE(Dial(desktop, alice, "2063330082", (root / "server.log").string()));
  EXPECT_TRUE(WaitForText((alice.folder / "calllog.txt").string(), ", outgoing, missed, ", 45s))
      << ReadFile((alice.folder / "calllog.txt").string());
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(testing_support::Count(ReadFile((alice.folder / "calllog.txt").string()), "\n"), 1u)
      << ReadFile((alice.folder / "calllog.txt").string());
  EXPECT_EQ(testing_support::Count(alice.UiLog(), notAvailable), notAvailableBefore + 1) << alice.UiLog();
  EXPECT_TRUE(WaitForText((alice.folder / "history_info.txt").string(), "OU*, [", 5s));
  // The name is the one the list had; a phone's first KeepAlive may still go out without it.
  EXPECT_NE(ReadFile((alice.folder / "history_info.txt").string()).find(", 12063330082\r\n"), std::string::npos);
  EXPECT_TRUE(alice.Logged(R"("caption":"Dial","text":"User is not available. Please try again later.")", 5s));
}

}  // namespace
