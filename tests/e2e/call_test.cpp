// Two phones call each other for real: orvane-directory and two orvane processes with the test
// camera under Xvfb, on loopback addresses of their own. The caller dials through its window with
// the keyboard (xdotool), the callee's prompt is answered through ORVANE_AUTO_ANSWER, both sides
// show the other's picture, chat, and the caller releases.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/media/test_scene.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::WaitForText;

const std::string kDisplay = ":87";
const std::string kServer = "127.0.0.80";
constexpr int kServerPort = 18280;
const std::string kMenuBarTop = "19";  // the client area starts below the menu bar

std::string Bin(const char* name) {
  const char* dir = std::getenv("ORVANE_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// Runs a command with the test display and returns its standard output.
std::string OnDisplay(const std::string& command) {
  const std::string full = "DISPLAY=" + kDisplay + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(full.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    pclose(p);
  }
  return out;
}

struct Phone {
  std::string name;
  std::string number;
  std::string address;
  fs::path folder;
  std::unique_ptr<ChildProcess> process;
  std::string window;

  std::string UiLog() const { return ReadFile((folder / "ui.jsonl").string()); }
  bool Logged(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitForText((folder / "ui.jsonl").string(), text, timeout);
  }
};

void Start(Phone& phone, const fs::path& root, const std::string& autoAnswer = "*=ok") {
  phone.folder = root / phone.name;
  fs::remove_all(phone.folder);
  fs::create_directories(phone.folder / "config");
  auto key = platform::RegistryKey::OpenOrCreate((phone.folder / "config").string());
  key->WriteText("PhoneNumber", phone.number);
  key->WriteText("UserName", phone.name);
  key.reset();
  phone.process = std::make_unique<ChildProcess>(
      std::vector<std::string>{Bin("orvane")},
      std::map<std::string, std::string>{{"DISPLAY", kDisplay},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"ORVANE_CAMERA", "test"},
                                         {"ORVANE_CONFIG_DIR", (phone.folder / "config").string()},
                                         {"ORVANE_BIND_ADDRESS", phone.address},
                                         {"ORVANE_DIRECTORY_ADDRESS", kServer},
                                         {"ORVANE_DIRECTORY_PORT", std::to_string(kServerPort)},
                                         {"ORVANE_AUTO_ANSWER", autoAnswer},
                                         {"ORVANE_UI_LOG", (phone.folder / "ui.jsonl").string()},
                                         {"ORVANE_AUDIO_DEVICE", "null"},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}},
      (phone.folder / "out.log").string(), phone.folder.string());
}

// The window of a phone, found by its process's windows titled Orvane_PC.
std::string WindowOf(const std::string& knownOther) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::istringstream ids(OnDisplay("xdotool search --name Orvane_PC"));
    for (std::string id; ids >> id;) {
      if (id != knownOther) return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

void Click(const std::string& window, int clientX, int clientY) {
  OnDisplay("xdotool mousemove --window " + window + " " + std::to_string(clientX) + " " +
      std::to_string(clientY + std::stoi(kMenuBarTop)) + " click 1");
}

QImage Grab(const std::string& window, const fs::path& file) {
  OnDisplay("import -window " + window + " " + file.string());
  return QImage(QString::fromStdString(file.string()));
}

// The picture of a phone's test scene has its background colour; decoded, it stays close.
bool NearColour(QColor seen, uint32_t seed) {
  const int b = 40 + static_cast<int>(seed % 150), g = 40 + static_cast<int>((seed >> 8) % 150),
            r = 40 + static_cast<int>((seed >> 16) % 150);
  return std::abs(seen.red() - r) < 24 && std::abs(seen.green() - g) < 24 && std::abs(seen.blue() - b) < 24;
}

// Dials a ten-digit number from a phone's window with the keyboard.
void Dial(const Phone& caller, const std::string& tenDigits) {
  OnDisplay("xdotool windowfocus --sync " + caller.window);
  OnDisplay("xdotool key ctrl+d");
  std::this_thread::sleep_for(1s);
  OnDisplay("xdotool type --delay 40 " + tenDigits);
  OnDisplay("xdotool key Return");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Restarts Bob with other answers and waits until the server has his new registration.
void RestartCallee(Phone& bob, const Phone& alice, const fs::path& root, const std::string& autoAnswer) {
  bob.process.reset();
  const size_t before = Count(ReadFile((root / "server.log").string()), "KeepAlive from 12063330082");
  Start(bob, root, autoAnswer);
  for (int i = 0; i < 200 && Count(ReadFile((root / "server.log").string()), "KeepAlive from 12063330082") == before; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  bob.window = WindowOf(alice.window);
  OnDisplay("xdotool windowmove " + bob.window + " 600 0");
  std::this_thread::sleep_for(500ms);
}

TEST(Call, TwoPhonesCallSeeEachOtherChatAndRelease) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, xdotool and import are installed by scripts/install-deps.sh";
  }
  const fs::path root = fs::path(::testing::TempDir()) / "orvane_e2e_call";
  fs::remove_all(root);
  fs::create_directories(root);
  ChildProcess xvfb({"/usr/bin/Xvfb", kDisplay, "-screen", "0", "1280x800x24"}, {});
  std::this_thread::sleep_for(1s);
  ChildProcess server({Bin("orvane-directory"), "--bind", kServer, "--port", std::to_string(kServerPort)}, {},
                      (root / "server.log").string());

  Phone bob{"Bob", "12063330082", "127.0.0.82", {}, nullptr, ""};
  Phone alice{"Alice", "12063330081", "127.0.0.81", {}, nullptr, ""};
  Start(bob, root);
  ASSERT_TRUE(WaitForText((root / "server.log").string(), "KeepAlive from 12063330082", 20s));
  bob.window = WindowOf("");
  Start(alice, root);
  alice.window = WindowOf(bob.window);
  ASSERT_FALSE(bob.window.empty());
  ASSERT_FALSE(alice.window.empty());
  OnDisplay("xdotool windowmove " + bob.window + " 600 0");
  OnDisplay("xdotool windowmove " + alice.window + " 0 0");
  // Alice's second KeepAlive (the first goes out before her identity is read) brings her the list.
  ASSERT_TRUE(WaitForText((root / "server.log").string(), "KeepAlive from 12063330081", 25s));
  std::this_thread::sleep_for(1s);

  // Alice dials Bob with the keyboard: Ctrl+D, the number, Enter.
  OnDisplay("xdotool windowfocus --sync " + alice.window);
  OnDisplay("xdotool key ctrl+d");
  std::this_thread::sleep_for(1s);
  OnDisplay("xdotool type --delay 40 2063330082");  // ten digits: the leading 1 is added
  OnDisplay("xdotool key Return");

  EXPECT_TRUE(bob.Logged(R"({"kind":"box","caption":"Connection","text":"Incoming call from 12063330081 (Alice).\n\n Accept?","answer":"yes"})", 20s))
      << bob.UiLog();
  ASSERT_TRUE(alice.Logged(R"("text":"Connected to 12063330082, 0:02")", 20s)) << alice.UiLog();
  ASSERT_TRUE(bob.Logged(R"("text":"Connected to 12063330081, 0:02")", 20s)) << bob.UiLog();

  // Each side shows the other's scene in its video box (view 1: 176x144 at the window's centre).
  const int videoLeft = (528 - 264) / 2 + 8, videoTop = (315 - 173) / 2 + 29 + 72 + std::stoi(kMenuBarTop);
  const QImage aliceShows = Grab(alice.window, root / "alice.png");
  const QImage bobShows = Grab(bob.window, root / "bob.png");
  ASSERT_FALSE(aliceShows.isNull());
  EXPECT_TRUE(NearColour(aliceShows.pixelColor(videoLeft, videoTop), platform::media::TestSceneSeed(bob.number)))
      << "Alice sees Bob's background";
  EXPECT_TRUE(NearColour(bobShows.pixelColor(videoLeft, videoTop), platform::media::TestSceneSeed(alice.number)))
      << "Bob sees Alice's background";

  // Alice opens the chat panel (sixth toolbar button), writes a line and sends it with Enter.
  Click(alice.window, 4 + 24 * 5 + 11, 14);
  std::this_thread::sleep_for(500ms);
  Click(alice.window, 100, 315 - 10);
  OnDisplay("xdotool key ctrl+a");
  OnDisplay("xdotool type --delay 40 'hello Bob'");
  OnDisplay("xdotool key Return");
  EXPECT_TRUE(alice.Logged(R"({"kind":"chat","text":"Me> hello Bob"})", 10s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"({"kind":"chat","text":"You> hello Bob"})", 10s)) << bob.UiLog();

  // Alice releases (second toolbar button) and confirms; Bob is told.
  Click(alice.window, 4 + 24 + 11, 14);
  EXPECT_TRUE(alice.Logged(R"("text":"Do you want to release the call?","answer":"yes")", 10s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"("caption":"UDP Connection","text":"Call is disconnected by remote.")", 10s)) << bob.UiLog();
  EXPECT_TRUE(alice.Logged(R"({"kind":"status","text":"Disconnected, 0:)", 10s));
  EXPECT_TRUE(bob.Logged(R"({"kind":"status","text":"Disconnected, 0:)", 10s));
  EXPECT_FALSE(fs::exists(alice.folder / "calllog.txt")) << "calls that come about are not logged";
  EXPECT_FALSE(fs::exists(bob.folder / "calllog.txt"));

  // Bob declines: Alice is told, and both write their rejected lines.
  RestartCallee(bob, alice, root, "Connection=no,*=ok");
  Dial(alice, "2063330082");
  EXPECT_TRUE(alice.Logged(R"("caption":"UDP Connection","text":"User is not available. Please try again later.")", 20s))
      << alice.UiLog();
  EXPECT_TRUE(WaitForText((alice.folder / "calllog.txt").string(), ", outgoing, rejected, ", 5s));
  EXPECT_NE(ReadFile((alice.folder / "calllog.txt").string()).find(", , Bob, 12063330082, "), std::string::npos);
  EXPECT_TRUE(WaitForText((bob.folder / "calllog.txt").string(), ", incoming, rejected, ", 5s));

  // Alice gives up with Cancel while Bob's prompt is open; a CallCancel from the directory
  // server's address then writes only the caller's cancelled line.
  RestartCallee(bob, alice, root, "UDP Connection=ok,DEBUGGING=ok");
  std::remove((alice.folder / "calllog.txt").string().c_str());
  Dial(alice, "2063330082");
  std::this_thread::sleep_for(3s);
  Click(alice.window, 183 + 25, 4 + 10);  // the Cancel button beside the calling indicator
  std::this_thread::sleep_for(500ms);
  {
    testing_support::UdpEndpoint directory(kServer, 0);
    std::vector<uint8_t> cancel(76, 0);
    cancel[0] = 0x11;
    cancel[1] = 52;
    cancel[2] = 76;
    cancel[4] = 1;
    const std::string name = "Bob";
    std::copy(name.begin(), name.end(), cancel.begin() + 44);
    directory.SendTo(alice.address, 8200, cancel);
  }
  EXPECT_TRUE(WaitForText((alice.folder / "calllog.txt").string(), ", outgoing, cancelled, ", 10s))
      << ReadFile((alice.folder / "calllog.txt").string());
  EXPECT_EQ(ReadFile((bob.folder / "calllog.txt").string()).find("cancelled"), std::string::npos);

  // Nobody answers: after 30 seconds Alice writes the missed line and the OU* history entry.
  RestartCallee(bob, alice, root, "UDP Connection=ok,DEBUGGING=ok");
  std::remove((alice.folder / "calllog.txt").string().c_str());
  Dial(alice, "2063330082");
  EXPECT_TRUE(WaitForText((alice.folder / "calllog.txt").string(), ", outgoing, missed, ", 45s))
      << ReadFile((alice.folder / "calllog.txt").string());
  EXPECT_TRUE(WaitForText((alice.folder / "history_info.txt").string(), "OU*, [", 5s));
  // The name is the one the list had; a phone's first KeepAlive may still go out without it.
  EXPECT_NE(ReadFile((alice.folder / "history_info.txt").string()).find(", 12063330082\r\n"), std::string::npos);
  EXPECT_TRUE(alice.Logged(R"("caption":"Dial","text":"User is not available. Please try again later.")", 5s));
}

}  // namespace
