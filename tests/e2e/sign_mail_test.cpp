// Sign mail between two real Orvane phones under Xvfb, with orvane-directory and orvane-mail. Bob's
// phone registers and proves its key, then quits. Alice dials him: he is offline, and her phone
// offers to leave a sign mail; she records about ten seconds of her test camera, reviews it in her
// video box and sends it. What the server stores holds no H.264 start code and opens with Bob's
// key alone. Bob starts again: the toolbar's badge shows the message within one KeepAlive interval,
// the Contacts dialog lists it, a double click plays it in the video box within 2 seconds, and the
// pictures shown are the ones recorded, in order. He deletes it. Carol's mailbox is filled by
// others, and Alice's sign mail to her is refused with the mail server's plain reason. The phones pin
// the directory server's key, so every key they seal to or check a sender by came signed by it; and
// as neither made a private call with the other, the offer says that the key was not checked in one.
// To Dave, whose key Alice's private calls knew otherwise than the directory names it, none is offered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "mail/sign_mail_exchange.h"
#include "mail/sign_mail_player.h"
#include "mailserver/mail_service.h"
#include "mailserver/mail_store.h"
#include "secure/sign_mail.h"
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
// The directory takes a silent phone for offline after this, not its 30 seconds, so that the test
// does not wait them out; the phones' KeepAlives, every 10 seconds, keep them online.
constexpr std::chrono::seconds kOfflineAfter{15};
constexpr std::chrono::seconds kKeepAliveInterval{10};
constexpr int kDirectoryPort = 18340, kMailPort = 18341;

// The sign-mail window's buttons: 92 by 32, 100 apart from x 12, at y 52.
void ClickSignMailButton(const Desktop& desktop, int index) {
  const std::vector<std::string> windows = desktop.Windows("^Sign Mail$", 5s);
  ASSERT_FALSE(windows.empty());
  desktop.Focus(windows.front());
  desktop.Click(windows.front(), 12 + 100 * index + 46, 68);
}

// The test scene's picture numbers of a stored sign mail, opened with the key in a phone's
// settings folder; empty when it does not open.
std::vector<int> RecordedNumbers(const fs::path& stored, const fs::path& configFolder, const std::string& sender) {
  const secure::DeviceKeyLoad key = secure::LoadOrCreateDeviceKey(configFolder.string());
  const std::string bytes = ReadFile(stored.string());
  const secure::OpenedSignMail opened =
      secure::OpenSignMail(*key.key, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!opened.opened || opened.envelope.senderNumber != sender) return {};
  mail::SignMailPlayer player;
  if (!player.Load(mail::ReadVideoFile(opened.video.data(), opened.video.size()))) return {};
  return testing_support::PlayedNumbers(player);
}

TEST(SignMail, AliceLeavesBobASignMailThatHeAloneWatches) {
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
  Desktop desktop;
  ASSERT_TRUE(desktop.Ready());
  ChildProcess directory({testing_support::Bin("orvane-directory"), "--bind", kServer, "--port", std::to_string(kDirectoryPort),
                          "--db", (root / "directory.sqlite").string(), "--mail-link", (root / "link.key").string(),
                          "--key-dir", (root / "directory-key").string(), "--offline-after",
                          std::to_string(kOfflineAfter.count())},
                         {}, directoryLog);
  ASSERT_TRUE(WaitForText(directoryLog, "orvane-directory on UDP", 10s)) << ReadFile(directoryLog);
  // The phones pin the directory's key: every key answer they take is signed by it.
  const std::string directoryKey = ReadFile((root / "directory-key" / "public_key").string()).substr(0, 64);
  ASSERT_EQ(directoryKey.size(), 64u) << ReadFile(directoryLog);
  ChildProcess mailServer({testing_support::Bin("orvane-mail"), "--bind", kServer, "--port", std::to_string(kMailPort), "--dir",
                           (root / "mail").string(), "--cert", (root / "mail.crt").string(), "--key", (root / "mail.key").string(),
                           "--directory", kServer + ":" + std::to_string(kDirectoryPort), "--link-key", (root / "link.key").string()},
                          {}, mailLog);
  ASSERT_TRUE(WaitForText(mailLog, "orvane-mail on", 10s)) << ReadFile(mailLog);

  PhoneSetup setup{desktop.Display(), kServer, kDirectoryPort, "Sign Mail=yes,*=ok", {}};
  setup.environment = {{"ORVANE_MAIL_HOST", kServer + ":" + std::to_string(kMailPort)}, {"ORVANE_MAIL_PIN", pin},
                       {"ORVANE_DIRECTORY_KEY", directoryKey}};
  Phone alice{"Alice", "12063330201", "127.0.0.141", {}, nullptr, ""};
  Phone bob{"Bob", "12063330202", "127.0.0.142", {}, nullptr, ""};
  std::vector<std::string> known;
  testing_support::KeyedPhone watcher("127.0.0.143", "12063330203", "4F52564E504332303332", {kServer, kDirectoryPort});
  ASSERT_TRUE(watcher.Register());
  // Carol proves her key now and falls silent: offline by the time her mailbox is full.
  testing_support::KeyedPhone carol("127.0.0.144", "12063330204", "4F52564E504332303432", {kServer, kDirectoryPort});
  ASSERT_TRUE(carol.Register());
  // Dave too; Alice's book of peers' keys holds another key for his number than the directory's,
  // as if her private calls with him had used it.
  testing_support::KeyedPhone dave("127.0.0.145", "12063330205", "4F52564E504332303532", {kServer, kDirectoryPort});
  ASSERT_TRUE(dave.Register());

  // Bob's phone proves its key once, then quits; the same installation starts again later, with it.
  testing_support::StartPhone(bob, root, setup);
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        watcher.KeepAlive();
        return watcher.KeyOf(bob.number).has_value();
      },
      30s))
      << ReadFile(directoryLog);
  bob.process.reset();
  const auto bobQuit = std::chrono::steady_clock::now();
  PhoneSetup bobsSetup = setup;
  bobsSetup.configFiles = {{"device_key", ReadFile((bob.folder / "config" / "device_key").string())}};

  // Alice dials him: he is offline, and her phone offers a sign mail.
  PhoneSetup alicesSetup = setup;
  alicesSetup.configFiles = {{"peer_keys", dave.number + " " + std::string(64, 'a') + " 1\n"}};
  testing_support::StartPhone(alice, root, alicesSetup);
  alice.window = testing_support::NewMainWindow(desktop, known);
  ASSERT_FALSE(alice.window.empty());
  known.push_back(alice.window);
  ASSERT_TRUE(WaitForText(directoryLog, "KeepAlive from " + alice.number, 25s)) << ReadFile(directoryLog);
  // The directory takes a number silent for kOfflineAfter for offline, and Alice's list learns it
  // with the answer to her next KeepAlive, at most one interval later: her dial dialog must find
  // Bob offline, or it asks the server, which says "User is not available" instead.
  std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now() + 1s, bobQuit + kOfflineAfter + kKeepAliveInterval + 3s));
  ASSERT_FALSE(OpenDial(desktop, alice).empty());
  desktop.Type("2063330202");
  desktop.Key("Return");
  ASSERT_TRUE(alice.Logged(R"({"kind":"box","caption":"Call","text":"The number you type is not online.","answer":"ok"})", 15s))
      << alice.UiLog();
  ASSERT_TRUE(alice.Logged(R"({"kind":"box","caption":"Sign Mail","text":"Leave a sign mail for Bob? Its key was not checked in a call.","answer":"yes"})", 10s))
      << alice.UiLog();

  // She records about ten seconds, stops, reviews the recording in her video box and sends it.
  ASSERT_FALSE(desktop.Windows("^Sign Mail$", 10s).empty()) << alice.UiLog();
  std::this_thread::sleep_for(10500ms);
  desktop.SaveScreen((root / "sign-mail.png").string());
  ClickSignMailButton(desktop, 0);
  ASSERT_TRUE(alice.Logged(R"({"kind":"signmail","recorded":)", 5s)) << alice.UiLog();
  ClickSignMailButton(desktop, 1);
  const QRect video = InWindow(ViewOne(0).videoRect);
  std::vector<int> reviewed;
  for (const auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
    const int counter = testing_support::CounterInBox(desktop, alice.window, video);
    if (counter >= 0 && (reviewed.empty() || reviewed.back() != counter)) reviewed.push_back(counter);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(reviewed.size(), 15u) << "the review plays in her video box";
  ClickSignMailButton(desktop, 2);
  ASSERT_TRUE(alice.Logged(R"({"kind":"box","caption":"Sign Mail","text":"The sign mail was sent.","answer":"ok"})", 20s))
      << alice.UiLog() << ReadFile(mailLog);

  // What the server stores: no start code in clear, opened by Bob's key and not by Alice's.
  std::vector<fs::path> stored;
  for (const auto& entry : fs::directory_iterator(root / "mail" / bob.number)) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFile(stored[0].string()).find(std::string("\0\0\0\1", 4)), std::string::npos) << "no start code in clear";
  EXPECT_TRUE(RecordedNumbers(stored[0], alice.folder / "config", alice.number).empty()) << "not even its sender opens it";
  const std::vector<int> recorded = RecordedNumbers(stored[0], bob.folder / "config", alice.number);
  EXPECT_GE(recorded.size(), 200u) << "about ten seconds at 25 pictures a second";

  // Bob starts: the badge shows the message within one KeepAlive interval.
  const auto started = std::chrono::steady_clock::now();
  testing_support::StartPhone(bob, root, bobsSetup);
  ASSERT_TRUE(bob.Logged(R"({"kind":"signmail","waiting":1})", 15s)) << bob.UiLog() << ReadFile(directoryLog);
  const double badgeAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  bob.window = testing_support::NewMainWindow(desktop, known);
  ASSERT_FALSE(bob.window.empty());
  known.push_back(bob.window);
  desktop.Do("xdotool windowmove " + bob.window + " 600 0");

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

  // The pictures in his video box are the recording's, in its order.
  std::vector<int> seen;
  for (const auto until = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < until;) {
    const int counter = testing_support::CounterInBox(desktop, bob.window, video);
    if (counter >= 0 && (seen.empty() || seen.back() != counter)) seen.push_back(counter);
    std::this_thread::sleep_for(20ms);
  }
  std::printf("badge %.1f s after the start, message shown %.2f s after the double click, %zu distinct pictures in 4 s\n",
              badgeAfter, shownAfter, seen.size());
  ASSERT_GE(seen.size(), 40u) << "the recording plays at its rate";
  size_t at = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    while (at < recorded.size() && recorded[at] != seen[i]) ++at;
    EXPECT_LT(at, recorded.size()) << "picture " << seen[i] << " (the " << i << "th seen) is not the recording's, in order";
  }

  // Bob deletes it from its window (Delete is its third button); the badge shows none.
  ClickSignMailButton(desktop, 2);
  EXPECT_TRUE(bob.Logged(R"({"kind":"box","caption":"Sign Mail","text":"Delete the sign mail from 12063330201?","answer":"yes"})", 10s))
      << bob.UiLog();
  EXPECT_TRUE(bob.Logged(R"({"kind":"signmail","waiting":0})", 10s)) << bob.UiLog();
  EXPECT_TRUE(testing_support::WaitFor([&] { return fs::is_empty(root / "mail" / bob.number); }, 5s));

  // Others fill Carol's mailbox; Alice's sign mail to her is refused with the server's plain reason.
  std::vector<std::unique_ptr<testing_support::KeyedPhone>> others;
  mail::Recording short_;
  short_.width = 352;
  short_.height = 288;
  short_.pictures = testing_support::RecordedScene(3);
  mail::MailServer server;
  server.hostAndPort = kServer + ":" + std::to_string(kMailPort);
  server.transport.pinnedKey = pin;
  watcher.KeepAlive();
  const std::optional<protocol::KeyBytes> carolsKey = watcher.KeyOf(carol.number);
  ASSERT_TRUE(carolsKey);
  for (int i = 0; i < mailserver::kMaxMessagesPerRecipient; ++i) {
    others.push_back(std::make_unique<testing_support::KeyedPhone>(
        "127.0.5." + std::to_string(i + 1), std::to_string(12063331000LL + i), "4F52564E5043" + std::to_string(50000000 + i),
        testing_support::DirectoryAt{kServer, kDirectoryPort}));
    ASSERT_TRUE(others.back()->Register()) << i;
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(mail::SendRecording(server, others.back()->Identity(), carol.number, *carolsKey, short_).outcome,
              mail::MailOutcome::Done)
        << i;
  }
  const size_t before = alice.UiLog().size();
  ASSERT_FALSE(OpenDial(desktop, alice).empty());
  desktop.Type("2063330204");
  desktop.Key("Return");
  ASSERT_TRUE(testing_support::WaitFor([&] {
    return alice.UiLog().find(R"("text":"Leave a sign mail for 12063330204? Its key was not checked in a call.","answer":"yes")", before) != std::string::npos;
  }, 15s)) << alice.UiLog();
  ASSERT_TRUE(testing_support::WaitFor([&] { return !desktop.Windows("^Sign Mail$", 0ms).empty(); }, 10s)) << alice.UiLog();
  std::this_thread::sleep_for(2s);
  ClickSignMailButton(desktop, 0);
  ASSERT_TRUE(testing_support::WaitFor([&] { return alice.UiLog().find(R"("recorded":)", before) != std::string::npos; }, 5s));
  ClickSignMailButton(desktop, 2);
  EXPECT_TRUE(alice.Logged(std::string(R"({"kind":"box","caption":"Sign Mail","text":"The sign mail was not sent. )") +
                               mailserver::kMailboxFullText + R"(","answer":"ok"})",
                           20s))
      << alice.UiLog();

  // To Dave, whose key the directory names otherwise than Alice's private calls knew it, no sign
  // mail is offered: she is told why.
  ASSERT_FALSE(OpenDial(desktop, alice).empty());
  desktop.Type("2063330205");
  desktop.Key("Return");
  EXPECT_TRUE(alice.Logged(R"({"kind":"box","caption":"Sign Mail","text":"No sign mail can be left for 12063330205: the )"
                           R"(directory server names another key for this number than your private calls with it used.","answer":"ok"})",
                           20s))
      << alice.UiLog();
}

}  // namespace
