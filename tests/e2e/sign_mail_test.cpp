// Sign mail reaching a real phone: orvane-directory and orvane-mail, Bob's Orvane phone under Xvfb,
// and Alice as a phone of the test's own (her endpoint and device key). Bob's phone registers and
// proves its key, then quits. Alice asks the directory for Bob's key and sends him a 10-second
// recording of the test scene, sealed to that key. Bob starts again: the toolbar's badge shows the
// message within one KeepAlive interval, the Contacts dialog lists it, a double click plays it in
// the video box within 2 seconds, and the pictures shown are the ones recorded, in order. What the
// server stores holds no H.264 start code. Bob deletes it: the badge goes back to none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "mail/sign_mail_exchange.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/keyed_phone.h"
#include "tests/support/phone_window.h"
#include "tests/support/recorded_scene.h"
#include "tests/support/tls_certificate.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::ReadFile;
using testing_support::WaitForText;
using namespace testing_support::phone_window;

const std::string kServer = "127.0.0.140";
constexpr int kDirectoryPort = 18340, kMailPort = 18341;
// Ten seconds at 25 pictures a second.
constexpr int kRecordedPictures = 250;

TEST(SignMail, BobSeesTheBadgeAndWatchesTheRecordedPictures) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  }
  const fs::path root = fs::path(::testing::TempDir()) / "orvane_e2e_sign_mail";
  fs::remove_all(root);
  fs::create_directories(root / "mail");
  ASSERT_TRUE(testing_support::MakeCertificate(root, "mail", kServer));
  const std::string pin = testing_support::PinOf(root, "mail");
  {
    std::ofstream key(root / "link.key");
    key << "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677\n";
  }
  ::chmod((root / "link.key").c_str(), 0600);
  const std::string directoryLog = (root / "directory.log").string(), mailLog = (root / "mail.log").string();
  Desktop desktop(":92");
  ASSERT_TRUE(desktop.Ready());
  ChildProcess directory({testing_support::Bin("orvane-directory"), "--bind", kServer, "--port", std::to_string(kDirectoryPort),
                          "--db", (root / "directory.sqlite").string(), "--mail-link", (root / "link.key").string()},
                         {}, directoryLog);
  ASSERT_TRUE(WaitForText(directoryLog, "orvane-directory on UDP", 10s)) << ReadFile(directoryLog);
  ChildProcess mailServer({testing_support::Bin("orvane-mail"), "--bind", kServer, "--port", std::to_string(kMailPort), "--dir",
                           (root / "mail").string(), "--cert", (root / "mail.crt").string(), "--key", (root / "mail.key").string(),
                           "--directory", kServer + ":" + std::to_string(kDirectoryPort), "--link-key", (root / "link.key").string()},
                          {}, mailLog);
  ASSERT_TRUE(WaitForText(mailLog, "orvane-mail on", 10s)) << ReadFile(mailLog);

  PhoneSetup setup{desktop.Display(), kServer, kDirectoryPort, "Sign Mail=yes,*=ok", {}};
  setup.environment = {{"ORVANE_MAIL_HOST", kServer + ":" + std::to_string(kMailPort)}, {"ORVANE_MAIL_PIN", pin}};
  Phone bob{"Bob", "12063330202", "127.0.0.142", {}, nullptr, ""};
  testing_support::KeyedPhone alice("127.0.0.141", "12063330201", "4F52564E504332303132", {kServer, kDirectoryPort});
  ASSERT_TRUE(alice.Register());

  // Bob's phone proves its key once, then quits.
  testing_support::StartPhone(bob, root, setup);
  std::optional<protocol::KeyBytes> bobsKey;
  ASSERT_TRUE(testing_support::WaitFor([&] { return (bobsKey = alice.KeyOf(bob.number)).has_value(); }, 30s))
      << ReadFile(directoryLog);
  bob.process.reset();
  // The same installation starts again: with its device key.
  setup.configFiles = {{"device_key", ReadFile((bob.folder / "config" / "device_key").string())}};

  // Alice sends him ten seconds of the test scene, sealed to his key.
  mail::Recording recording;
  recording.width = 352;
  recording.height = 288;
  recording.pictures = testing_support::RecordedScene(kRecordedPictures);
  mail::MailServer server;
  server.hostAndPort = kServer + ":" + std::to_string(kMailPort);
  server.transport.pinnedKey = pin;
  const mail::MailAnswer sent = mail::SendRecording(server, alice.Identity(), bob.number, *bobsKey, recording);
  ASSERT_EQ(sent.outcome, mail::MailOutcome::Done) << sent.status << " " << sent.text << ReadFile(mailLog);
  std::vector<fs::path> stored;
  for (const auto& entry : fs::directory_iterator(root / "mail" / bob.number)) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFile(stored[0].string()).find(std::string("\0\0\0\1", 4)), std::string::npos) << "no start code in clear";

  // Bob starts: the badge shows the message within one KeepAlive interval.
  const auto started = std::chrono::steady_clock::now();
  testing_support::StartPhone(bob, root, setup);
  ASSERT_TRUE(bob.Logged(R"({"kind":"signmail","waiting":1})", 15s)) << bob.UiLog() << ReadFile(directoryLog);
  const double badgeAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  bob.window = testing_support::NewMainWindow(desktop, {});
  ASSERT_FALSE(bob.window.empty());

  // The badge's button opens the Contacts dialog, which lists it first; a double click (Enter on
  // the row) plays it.
  desktop.Focus(bob.window);
  ClickToolbar(desktop, bob.window, 6);
  const std::vector<std::string> contacts = desktop.Windows("^Contacts$", 10s);
  ASSERT_FALSE(contacts.empty());
  desktop.Focus(contacts.front());
  ASSERT_TRUE(bob.Logged(R"({"text":"Sign mail (1 new): double-click to watch","status":-1},{"text":"NEW From 12063330201)", 10s))
      << bob.UiLog();
  SelectRow(desktop, 1);
  const auto asked = std::chrono::steady_clock::now();
  desktop.Key("Return");
  ASSERT_TRUE(bob.Logged(R"({"kind":"signmail","shown":"12063330201","width":352,"height":288})", 5s)) << bob.UiLog();
  const double shownAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(shownAfter, 2.0);

  // The pictures in the video box are the recording's, in order.
  const QRect video = InWindow(ViewOne(0).videoRect);
  std::vector<int> seen;
  for (const auto until = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < until;) {
    const int counter = testing_support::CounterInBox(desktop, bob.window, video);
    if (counter >= 0 && (seen.empty() || seen.back() != counter)) seen.push_back(counter);
    std::this_thread::sleep_for(20ms);
  }
  std::printf("badge %.1f s after the start, message shown %.2f s after the double click, %zu distinct pictures in 4 s\n",
              badgeAfter, shownAfter, seen.size());
  ASSERT_GE(seen.size(), 40u) << "the recording plays at its rate";
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_LT(seen[i], kRecordedPictures) << i;
    if (i > 0) EXPECT_GT(seen[i], seen[i - 1]) << "in order, at " << i;
  }

  // Bob deletes it from its window (Delete is its third button); the badge shows none.
  const std::vector<std::string> windows = desktop.Windows("^Sign Mail$", 5s);
  ASSERT_FALSE(windows.empty());
  desktop.Focus(windows.front());
  desktop.Key("Tab Tab space");
  EXPECT_TRUE(bob.Logged(R"({"kind":"box","caption":"Sign Mail","text":"Delete the sign mail from 12063330201?","answer":"yes"})", 10s))
      << bob.UiLog();
  EXPECT_TRUE(bob.Logged(R"({"kind":"signmail","waiting":0})", 10s)) << bob.UiLog();
  EXPECT_TRUE(testing_support::WaitFor([&] { return fs::is_empty(root / "mail" / bob.number); }, 5s));
}

}  // namespace
