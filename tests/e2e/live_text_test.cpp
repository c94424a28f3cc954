// Text as it is typed, between two real Orvane phones on a desktop: the directory server, Alice and
// Bob in network namespaces of their own on a bridge, nftables rules in each phone's namespace to
// drop what a lossy link would. Bob's computer has no camera at all. Alice types into her chat
// input one key every 150 ms, without Enter; each character must show in Bob's panel (read from his
// UI log) within 500 ms (95th percentile; 300 ms median), a backspace too, and Enter finishes the
// line on both. Then 5 % of the datagrams to each phone are dropped, and no character may go
// missing; then 20 %, and what is missing is marked. Beside them, a phone without the extension gets
// today's ChatText on Send and nothing else new.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/bridged_hosts.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/phone_window.h"
#include "tests/support/picture_judge.h"
#include "tests/support/udp_capture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::BridgedHosts;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::WaitForText;
using namespace testing_support::phone_window;

constexpr auto kKeyPeriod = 150ms;
constexpr const char* kLostMark = "--Some text was lost--";

// Every text the phone's UI log showed as the peer's live line, with when this test first read it.
class LiveLineWatch {
 public:
  explicit LiveLineWatch(const Phone& phone) : phone_(phone), thread_([this] { Run(); }) {}
  ~LiveLineWatch() {
    stop_.store(true);
    thread_.join();
  }
  // The first time a peer's live line began with this text (std::nullopt: never).
  std::optional<Clock::time_point> FirstStartingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Clock::time_point> first;
    for (const auto& [text, at] : seen_) {
      if (text.rfind(prefix, 0) == 0 && (!first || at < *first)) first = at;
    }
    return first;
  }
  bool Shown(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.count(text) != 0;
  }

 private:
  void Run() {
    static const std::regex line(R"re(\{"kind":"live","who":"peer","text":"([^"]*)"\})re");
    size_t read = 0;
    while (!stop_.load()) {
      const std::string log = phone_.UiLog();
      const Clock::time_point now = Clock::now();
      const size_t end = log.rfind('\n');
      if (end != std::string::npos && end + 1 > read) {
        // Whole lines only: a line being written is read again next time.
        const std::string fresh = log.substr(read, end + 1 - read);
        read = end + 1;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = std::sregex_iterator(fresh.begin(), fresh.end(), line); it != std::sregex_iterator(); ++it) {
          seen_.emplace((*it)[1].str(), now);
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  const Phone& phone_;
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Types the text into the window that has the keyboard, one key every 150 ms; when each key went.
std::vector<Clock::time_point> TypeSlowly(const Desktop& desktop, const std::string& text) {
  std::vector<Clock::time_point> typed;
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < text.size(); ++i) {
    std::this_thread::sleep_until(start + i * kKeyPeriod);
    typed.push_back(Clock::now());
    desktop.Do(text[i] == ' ' ? std::string("xdotool key space") : "xdotool type --delay 0 '" + std::string(1, text[i]) + "'");
  }
  return typed;
}

// The chat lines the UI log shows, in order.
std::vector<std::string> ChatLines(const Phone& phone) {
  static const std::regex line(R"re(\{"kind":"chat","text":"([^"]*)"\})re");
  const std::string log = phone.UiLog();
  std::vector<std::string> lines;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) lines.push_back((*it)[1]);
  return lines;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Call {
  explicit Call(const std::string& name)
      : scene("orvane_e2e_live_text_" + name, BridgedHosts::Address(1), 8238, {}, network.Launcher("d")),
        desktop(scene.Screen()),
        root(scene.Root()) {}

  BridgedHosts network;
  testing_support::DesktopScene scene;
  const Desktop& desktop;
  const fs::path& root;
  Phone alice{"Alice", "12065550402", BridgedHosts::Address(2), {}, nullptr, ""};
  Phone bob{"Bob", "12065550403", BridgedHosts::Address(3), {}, nullptr, ""};

  const std::string& ServerLog() const { return scene.ServerLog(); }

  // Both phones registered and in a call that Alice placed; what failed, or an empty text.
  std::string Up(bool bobExtension, const std::string& bobCamera) {
    PhoneSetup bobSetup = scene.Setup("UDP Connection=ok", network.Launcher("b"));
    bobSetup.camera = bobCamera;
    bobSetup.extensions = bobExtension;
    if (const auto started = scene.Start(bob, bobSetup, "600 0"); !started) return started.message();
    if (const auto started = scene.Start(alice, scene.Setup("UDP Connection=ok,Dial=ok", network.Launcher("a")), "0 0"); !started) {
      return started.message();
    }
    std::this_thread::sleep_for(1s);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!Dial(desktop, alice, bob.number.substr(1), ServerLog()) || !AnswerYes(desktop, 12s)) continue;
      if (alice.Logged("\"text\":\"Connected to " + bob.number + ", 0:02", 20s) &&
          bob.Logged("\"text\":\"Connected to " + alice.number + ", 0:02", 10s)) {
        return "";
      }
    }
    return "the call did not come up\n" + alice.UiLog() + bob.UiLog();
  }

  // Opens the phone's chat panel and puts the keyboard in its empty input.
  void IntoChatInput(const Phone& phone, bool panelOpen) {
    if (!panelOpen) ClickToolbar(desktop, phone.window, 5);
    std::this_thread::sleep_for(300ms);
    const QRect edit = InWindow(ViewOne(1).chatEdit.rect);
    desktop.Focus(phone.window);
    desktop.Click(phone.window, edit.center().x(), edit.center().y());
    desktop.Key("ctrl+a BackSpace");
  }
};

bool Ready(Call& call, std::string* why) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null") != 0) {
    *why = "Xvfb, xdotool and nftables are installed by scripts/install-deps.sh";
    return false;
  }
  if (!call.network.Ready()) {
    *why = "this machine refuses the network namespaces or bridge: " + call.network.Failure();
    return false;
  }
  return true;
}

TEST(LiveText, CharactersCrossAsTheyAreTypedThroughLossAndWithoutACamera) {
  Call call("orvane");
  std::string why;
  if (!Ready(call, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(call.scene.Ready());
  const std::string failed = call.Up(true, "none");
  ASSERT_EQ(failed, "");
  Phone& alice = call.alice;
  Phone& bob = call.bob;
  const std::string aliceDiagnostics = alice.DiagnosticLogPath();
  const std::string bobDiagnostics = bob.DiagnosticLogPath();
  ASSERT_TRUE(WaitForText(aliceDiagnostics, "the peer takes text as it is typed", 15s));
  ASSERT_TRUE(WaitForText(bobDiagnostics, "the peer takes text as it is typed", 15s));

  // Bob has no camera: the call came up all the same, Alice sees the camera-off picture, Bob sees Alice.
  const QRect video = InWindow(ViewOne(0).videoRect);
  EXPECT_TRUE(testing_support::WaitFor([&] { return testing_support::CameraOffShown(call.desktop.Grab(alice.window), video); }, 10s))
      << "Alice shows Bob's camera-off picture";
  EXPECT_TRUE(testing_support::WaitFor([&] { return testing_support::CounterShown(call.desktop.Grab(bob.window), video) >= 0; }, 10s))
      << "Bob shows Alice's picture";
  EXPECT_TRUE(bob.Logged(" - camera off", 5s)) << bob.UiLog();
  for (const char* box : {"Abnormal End", "Set Window Param Error"}) EXPECT_EQ(bob.UiLog().find(box), std::string::npos) << box;

  // Clean link: each key's character on Bob's screen, timed; Bob's panel opens by itself.
  LiveLineWatch bobSees(bob);
  call.IntoChatInput(alice, false);
  const std::string phrase = "meet me at the clinic";
  const std::vector<Clock::time_point> typed = TypeSlowly(call.desktop, phrase);
  std::this_thread::sleep_for(1s);
  std::vector<double> delays;
  for (size_t i = 0; i < phrase.size(); ++i) {
    const std::optional<Clock::time_point> seen = bobSees.FirstStartingWith(phrase.substr(0, i + 1));
    ASSERT_TRUE(seen.has_value()) << "\"" << phrase.substr(0, i + 1) << "\" never showed\n" << bob.UiLog();
    delays.push_back(std::chrono::duration<double, std::milli>(*seen - typed[i]).count());
  }
  const double median = Percentile(delays, 0.5), p95 = Percentile(delays, 0.95);
  std::cout << "keystroke to Bob's screen: median " << median << " ms, 95th percentile " << p95 << " ms, most "
            << *std::max_element(delays.begin(), delays.end()) << " ms\n";
  EXPECT_LE(median, 300);
  EXPECT_LE(p95, 500);
  call.desktop.Key("BackSpace");
  EXPECT_TRUE(testing_support::WaitFor([&] { return bobSees.Shown("meet me at the clini"); }, 2s)) << bob.UiLog();
  call.desktop.Grab(bob.window).save(QString::fromStdString((call.root / "bob-live.png").string()));
  call.desktop.Key("Return");
  EXPECT_TRUE(alice.Logged(R"({"kind":"chat","text":"Me> meet me at the clini"})", 5s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(R"({"kind":"chat","text":"You> meet me at the clini"})", 5s)) << bob.UiLog();
  const QImage bobPanel = call.desktop.Grab(bob.window);
  bobPanel.save(QString::fromStdString((call.root / "bob-panel.png").string()));

  // Bob answers in text: his panel is open, his input takes the keys.
  call.IntoChatInput(bob, true);
  call.desktop.Type("I will be there");
  call.desktop.Key("Return");
  EXPECT_TRUE(alice.Logged(R"({"kind":"chat","text":"You> I will be there"})", 5s)) << alice.UiLog();

  // Through loss: lines typed and finished with Enter, each in its place on Bob's screen.
  struct LossRow {
    int percent;
    bool everyCharacter;  // else what is missing is marked
  };
  std::vector<std::string> saidThroughLoss;
  for (const LossRow row : {LossRow{5, true}, LossRow{20, false}}) {
    ASSERT_TRUE(call.network.ShapeInput("a", testing_support::LossRule(row.percent)) &&
                call.network.ShapeInput("b", testing_support::LossRule(row.percent)));
    call.IntoChatInput(alice, true);
    std::vector<std::string> said;
    for (int line = 0; line < 3; ++line) {
      const std::string text = "at " + std::to_string(row.percent) + " line " + std::to_string(line) + " goes";
      TypeSlowly(call.desktop, text);
      call.desktop.Key("Return");
      said.push_back("You> " + text);
      saidThroughLoss.push_back(said.back());
    }
    std::this_thread::sleep_for(3s);
    const long dropped = call.network.Dropped("b");
    EXPECT_GT(dropped, 0) << "the rule dropped nothing: the row would prove nothing";
    const std::vector<std::string> lines = ChatLines(bob);
    size_t shown = 0, marked = 0;
    for (const std::string& line : said) shown += std::count(lines.begin(), lines.end(), line);
    for (const std::string& line : lines) marked += line == kLostMark;
    std::cout << row.percent << " % lost (" << dropped << " datagrams to Bob): " << shown << " of " << said.size()
              << " lines whole, " << marked << " marked lost\n";
    if (row.everyCharacter) {
      EXPECT_EQ(shown, said.size()) << bob.UiLog();
      EXPECT_EQ(marked, 0u);
    } else {
      EXPECT_EQ(shown + marked, said.size()) << "a line that did not come is marked, never silently gone\n" << bob.UiLog();
    }
    // Nothing on Bob's screen that Alice did not say.
    for (const std::string& line : lines) {
      if (line.rfind("You> at ", 0) == 0) {
        EXPECT_NE(std::find(saidThroughLoss.begin(), saidThroughLoss.end(), line), saidThroughLoss.end()) << line;
      }
    }
  }
  call.network.ShapeInput("a", "");
  call.network.ShapeInput("b", "");
}

// A phone without the extension, as every phone that speaks only the published protocol: Alice's
// chat with it is today's, whole lines on Send as ChatText, and the wire holds nothing else new.
TEST(LiveText, APhoneWithoutTheExtensionGetsTodaysChatText) {
  Call call("plain");
  std::string why;
  if (!Ready(call, &why)) GTEST_SKIP() << why;
  ASSERT_TRUE(call.scene.Ready());
  ASSERT_EQ(call.Up(false, "test"), "");
  testing_support::UdpCapture capture(call.network.Name("a"), 16);
  ASSERT_TRUE(capture.Ready()) << capture.Failure();
  call.IntoChatInput(call.alice, false);
  TypeSlowly(call.desktop, "hello there");
  call.desktop.Key("Return");
  EXPECT_TRUE(call.bob.Logged(R"({"kind":"chat","text":"You> hello there"})", 5s)) << call.bob.UiLog();
  EXPECT_EQ(call.bob.UiLog().find(R"("kind":"live")"), std::string::npos);
  std::this_thread::sleep_for(1s);
  int chatTexts = 0, liveTexts = 0;
  constexpr uint32_t kBob = (10u << 24) | (77u << 16) | 3u;
  for (const testing_support::CapturedDatagram& d : capture.Take()) {
    if (d.destination != kBob || d.head.size() < 12) continue;
    chatTexts += d.head[1] == protocol::kChatText;
    const bool quality = d.head[1] == protocol::kProbeRsp && std::string(d.head.begin() + 6, d.head.begin() + 10) == "ORVQ";
    liveTexts += quality && d.head[11] == protocol::quality::kLiveText;
  }
  EXPECT_EQ(chatTexts, 1) << "one line, one ChatText";
  EXPECT_EQ(liveTexts, 0) << "nothing typed goes to a phone that did not say it takes it";
}

}  // namespace
