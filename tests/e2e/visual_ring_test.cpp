// The visual ring under Xvfb: while an incoming prompt is open the main window carries the
// urgency hint and the prompt's band flashes between its two colours; after a CallCancel the
// prompt is gone and so is the hint.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::Desktop;
using testing_support::UdpEndpoint;

const std::string kPhone = "127.0.0.150";
const std::string kDirectory = "127.0.0.151";
const std::string kPeer = "127.0.0.152";
constexpr uint16_t kDirectoryPort = 18296;

bool Urgent(const Desktop& desktop, const std::string& window) {
  return desktop.Do("xprop -id " + window + " WM_HINTS").find("urgency") != std::string::npos;
}

// The colour of the prompt's band, just inside its edge.
QColor Band(const Desktop& desktop, const std::string& window) {
  const QImage image = desktop.Grab(window);
  return image.isNull() ? QColor() : image.pixelColor(4, image.height() / 2);
}

TEST(VisualRing, TheDesktopIsAskedForAttentionAndTheBandFlashesUntilThePromptCloses) {
  const fs::path root = fs::path(::testing::TempDir()) / "orvane_visual_ring";
  fs::remove_all(root);
  fs::create_directories(root);
  Desktop desktop;
  ASSERT_TRUE(desktop.Ready());
  UdpEndpoint directory(kDirectory, kDirectoryPort);
  UdpEndpoint peer(kPeer, 8200);
  ChildProcess phone({testing_support::Bin("orvane")},
                     {{"DISPLAY", desktop.Display()},
                      {"QT_QPA_PLATFORM", "xcb"},
                      {"ORVANE_CAMERA", "test"},
                      {"ORVANE_CONFIG_DIR", (root / "config").string()},
                      {"ORVANE_BIND_ADDRESS", kPhone},
                      {"ORVANE_DIRECTORY_ADDRESS", kDirectory},
                      {"ORVANE_DIRECTORY_PORT", std::to_string(kDirectoryPort)},
                      {"ORVANE_UI_LOG", (root / "ui.jsonl").string()},
                      {"ORVANE_AUDIO_DEVICE", "null"},
                      {"ASAN_OPTIONS", "detect_leaks=0"}},
                     (root / "out.log").string(), root.string());
  ASSERT_TRUE(directory.Receive(65, 20s).has_value()) << "the phone's KeepAlive";
  const std::vector<std::string> mains = desktop.Windows("^Orvane_PC$");
  ASSERT_FALSE(mains.empty());
  const std::string main = mains.front();
  EXPECT_FALSE(Urgent(desktop, main));

  // The directory server names the peer, and the peer calls.
  std::vector<uint8_t> info(90, 0);
  info[0] = 0x11, info[1] = 68, info[2] = 90;
  const std::string peerIp = kPeer, phoneIp = kPhone;
  std::copy(peerIp.begin(), peerIp.end(), info.begin() + 46);
  info[66] = 8200 & 0xff, info[67] = 8200 >> 8;
  std::copy(phoneIp.begin(), phoneIp.end(), info.begin() + 68);
  info[88] = 8200 & 0xff, info[89] = 8200 >> 8;
  directory.SendTo(kPhone, 8200, info);
  std::this_thread::sleep_for(500ms);
  std::vector<uint8_t> request(106, 0);
  request[0] = 0x11, request[1] = 1, request[2] = 106, request[4] = 0x92, request[5] = 0x10;
  const std::string number = "12063330097", name = "Peter";
  std::copy(number.begin(), number.end(), request.begin() + 6);
  std::copy(peerIp.begin(), peerIp.end(), request.begin() + 22);
  request[42] = 8200 & 0xff, request[43] = 8200 >> 8;
  std::copy(name.begin(), name.end(), request.begin() + 44);
  peer.SendTo(kPhone, 8200, request);

  const std::vector<std::string> prompts = desktop.Windows("^Connection$");
  ASSERT_FALSE(prompts.empty()) << "the prompt keeps its caption";
  const std::string prompt = prompts.front();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Urgent(desktop, main)) << desktop.Do("xprop -id " + main + " WM_HINTS");
  const QColor first = Band(desktop, prompt);
  bool otherPhase = false;
  for (int i = 0; i < 8 && !otherPhase; ++i) {
    std::this_thread::sleep_for(125ms);
    otherPhase = Band(desktop, prompt) != first;
  }
  EXPECT_TRUE(otherPhase) << "the band flashes";
  EXPECT_TRUE(first == QColor(0xff, 0xd4, 0x00) || first == QColor(0x1e, 0x64, 0xff)) << first.name().toStdString();

  // The caller gives up: the prompt closes and the attention ends with it.
  std::vector<uint8_t> cancel(76, 0);
  cancel[0] = 0x11, cancel[1] = 52, cancel[2] = 76, cancel[4] = 1;
  directory.SendTo(kPhone, 8200, cancel);
  EXPECT_TRUE(testing_support::WaitFor([&] { return desktop.Do("xdotool search --name '^Connection$'").empty(); }, 5s));
  // The phone withdraws its request for attention as the prompt goes; the window system may show
  // the box gone a moment before the hint.
  EXPECT_TRUE(testing_support::WaitFor([&] { return !Urgent(desktop, main); }, 2s))
      << desktop.Do("xprop -id " + main + " WM_HINTS");
}

}  // namespace
