// Two Orvane phones in a call across a path that nftables limits: three hosts (the directory
// server, Alice and Bob) in network namespaces on a bridge, each phone's input limited to a rate.
//
//   1. 2 Mbit/s into each phone: both windows show the peer at 352x288 with at least 24 distinct
//      pictures a second (the video box sampled up to 100 times a second);
//   2. the limit drops to 150 kbit/s: both pictures step down (to 176x144) within 2 seconds, and
//      the peer's picture is never wrong for more than a second (sampled 20 times a second);
//   3. the limit goes back to 2 Mbit/s: both show 352x288 again within 15 seconds.
//
// The size of the peer's picture is read from the UI log, which notes each new size the video box
// shows; the picture numbers from the video box itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bridged_hosts.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/phone_window.h"
#include "tests/support/picture_judge.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::BridgedHosts;
using testing_support::ChildProcess;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::RateRule;
using testing_support::Sample;
using testing_support::WaitForText;
using namespace testing_support::phone_window;

constexpr int kCameraRate = 30;
constexpr int kTolerance = 8;
constexpr int kCleanKbps = 2000;
constexpr int kNarrowKbps = 150;

struct Size {
  int width = 0;
  int height = 0;
};

// The last size of the peer's picture that the phone's video box showed.
Size ShownSize(const Phone& phone) {
  static const std::regex line(R"re("kind":"video","width":(\d+),"height":(\d+))re");
  const std::string log = phone.UiLog();
  Size last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
  }
  return last;
}

// Seconds until both phones show the peer at the width, or -1 after the timeout.
double SecondsUntilBothShow(const Phone& a, const Phone& b, int width, std::chrono::seconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < timeout) {
    if (ShownSize(a).width == width && ShownSize(b).width == width) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// The peer's picture numbers in both video boxes, sampled at the period for the duration.
std::pair<std::vector<Sample>, std::vector<Sample>> SampleBoth(const Desktop& desktop, const Phone& a, const Phone& b,
                                                               std::chrono::milliseconds period, std::chrono::milliseconds duration) {
  const QRect video = InWindow(ViewOne(0).videoRect);
  std::vector<Sample> aSaw, bSaw;
  const auto start = std::chrono::steady_clock::now();
  for (auto next = start; next - start < duration; next += period) {
    std::this_thread::sleep_until(next);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QImage aShows = desktop.Grab(a.window, video), bShows = desktop.Grab(b.window, video);
    aSaw.push_back({t, testing_support::CounterShown(aShows, aShows.rect())});
    bSaw.push_back({t, testing_support::CounterShown(bShows, bShows.rect())});
  }
  return {aSaw, bSaw};
}

// The pictures of the peer the phone has decoded so far (its diagnostic log has a line for each).
size_t PicturesDecoded(const Phone& phone) {
  return testing_support::Count(testing_support::ReadFile((phone.folder / "diagnostic.log").string()), "saving frame");
}

double DistinctPerSecond(const std::vector<Sample>& samples) {
  std::set<int> seen;
  for (const Sample& s : samples) {
    if (s.counter >= 0) seen.insert(s.counter);
  }
  const double span = samples.empty() ? 0 : samples.back().seconds - samples.front().seconds;
  return span > 0 ? static_cast<double>(seen.size()) / span : 0;
}

TEST(QualityCall, CifWhenThePathAllowsAStepDownWhenItNarrowsAndBackAgain) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, xdotool and nftables are installed by scripts/install-deps.sh";
  }
  BridgedHosts network;
  if (!network.Ready() || !network.ShapeInput("a", RateRule(kCleanKbps)) || !network.ShapeInput("b", RateRule(kCleanKbps))) {
    GTEST_SKIP() << "this machine refuses the network namespaces, bridge or nftables rules of the call: " << network.Failure();
  }
  const fs::path root = fs::path(::testing::TempDir()) / "orvane_e2e_quality_call";
  fs::remove_all(root);
  fs::create_directories(root);
  Desktop desktop(":87");
  ASSERT_TRUE(desktop.Ready());
  const std::string directory = BridgedHosts::Address(1);
  std::vector<std::string> serverArgs = network.Launcher("d");
  serverArgs.insert(serverArgs.end(), {testing_support::Bin("orvane-directory"), "--bind", directory, "--port", "8238"});
  ChildProcess server(serverArgs, {}, (root / "server.log").string());
  const std::string serverLog = (root / "server.log").string();

  Phone alice{"Alice", "12065550302", BridgedHosts::Address(2), {}, nullptr, ""};
  Phone bob{"Bob", "12065550303", BridgedHosts::Address(3), {}, nullptr, ""};
  // The test scene with a webcam's grain, so that the encoder spends the rate a real picture costs.
  PhoneSetup bobSetup{desktop.Display(), directory, 8238, "UDP Connection=ok", network.Launcher("b"), "test:30:grain"};
  testing_support::StartPhone(bob, root, bobSetup);
  ASSERT_TRUE(WaitForText(serverLog, "KeepAlive from " + bob.number, 30s));
  bob.window = testing_support::NewMainWindow(desktop, {});
  PhoneSetup aliceSetup{desktop.Display(), directory, 8238, "UDP Connection=ok,Dial=ok", network.Launcher("a"), "test:30:grain"};
  testing_support::StartPhone(alice, root, aliceSetup);
  alice.window = testing_support::NewMainWindow(desktop, {bob.window});
  ASSERT_FALSE(alice.window.empty());
  ASSERT_FALSE(bob.window.empty());
  desktop.Do("xdotool windowmove " + alice.window + " 0 0");
  desktop.Do("xdotool windowmove " + bob.window + " 600 0");
  ASSERT_TRUE(WaitForText(serverLog, "KeepAlive from " + alice.number, 30s));
  std::this_thread::sleep_for(1s);

  ASSERT_TRUE(Dial(desktop, alice, bob.number.substr(1), serverLog));
  ASSERT_TRUE(AnswerYes(desktop, 12s));
  ASSERT_TRUE(alice.Logged("\"text\":\"Connected to " + bob.number + ", 0:02\"", 20s)) << alice.UiLog();
  ASSERT_TRUE(bob.Logged("\"text\":\"Connected to " + alice.number + ", 0:02\"", 10s)) << bob.UiLog();

  // 1. A clean path of 2 Mbit/s.
  const double cifAfter = SecondsUntilBothShow(alice, bob, 352, 10s);
  ASSERT_GE(cifAfter, 0) << "Alice shows " << ShownSize(alice).width << ", Bob " << ShownSize(bob).width;
  std::this_thread::sleep_for(1s);
  const size_t aliceDecodedBefore = PicturesDecoded(alice), bobDecodedBefore = PicturesDecoded(bob);
  const auto [aliceClean, bobClean] = SampleBoth(desktop, alice, bob, 10ms, 4s);
  const double aliceDecoded = static_cast<double>(PicturesDecoded(alice) - aliceDecodedBefore) / 4;
  const double bobDecoded = static_cast<double>(PicturesDecoded(bob) - bobDecodedBefore) / 4;
  const double aliceRate = DistinctPerSecond(aliceClean), bobRate = DistinctPerSecond(bobClean);
  std::cout << "clean " << kCleanKbps << " kbit/s: both at 352x288; distinct pictures a second: Alice shows " << aliceRate
            << ", Bob " << bobRate << " (" << aliceClean.size() << " samples); decoded a second: Alice " << aliceDecoded
            << ", Bob " << bobDecoded << "\n";
  EXPECT_EQ(ShownSize(alice).height, 288);
  EXPECT_EQ(ShownSize(bob).height, 288);
  EXPECT_GE(aliceRate, 24);
  EXPECT_GE(bobRate, 24);

  // 2. The path narrows to 150 kbit/s: the pictures step down, and stay right.
  ASSERT_TRUE(network.ShapeInput("a", RateRule(kNarrowKbps)) && network.ShapeInput("b", RateRule(kNarrowKbps))) << network.Failure();
  std::vector<Sample> aliceNarrow, bobNarrow;
  double steppedAfter = -1;
  std::thread watch([&] { steppedAfter = SecondsUntilBothShow(alice, bob, 176, 10s); });
  std::tie(aliceNarrow, bobNarrow) = SampleBoth(desktop, alice, bob, 50ms, 10s);
  watch.join();
  const testing_support::Verdict aliceVerdict = testing_support::Judge(aliceNarrow, kCameraRate, kTolerance);
  const testing_support::Verdict bobVerdict = testing_support::Judge(bobNarrow, kCameraRate, kTolerance);
  std::cout << "narrowed to " << kNarrowKbps << " kbit/s: both at 176x144 after " << steppedAfter
            << " s; longest wrong picture: Alice " << aliceVerdict.longestWrongRun << " s, Bob " << bobVerdict.longestWrongRun
            << " s; right " << aliceVerdict.right << " and " << bobVerdict.right << " of " << aliceVerdict.total
            << "; distinct pictures a second " << DistinctPerSecond(aliceNarrow) << " and " << DistinctPerSecond(bobNarrow)
            << "; datagrams dropped into Alice " << network.Dropped("a") << ", into Bob " << network.Dropped("b") << "\n";
  EXPECT_GE(steppedAfter, 0);
  EXPECT_LE(steppedAfter, 2.0);
  EXPECT_LE(aliceVerdict.longestWrongRun, 1.0);
  EXPECT_LE(bobVerdict.longestWrongRun, 1.0);

  // 3. The path is clean again.
  ASSERT_TRUE(network.ShapeInput("a", RateRule(kCleanKbps)) && network.ShapeInput("b", RateRule(kCleanKbps))) << network.Failure();
  const double backAfter = SecondsUntilBothShow(alice, bob, 352, 20s);
  std::cout << "clean again: both at 352x288 after " << backAfter << " s\n";
  EXPECT_GE(backAfter, 0);
  EXPECT_LE(backAfter, 15.0);
  {
    std::ofstream csv(root / "narrow.csv");
    csv << "seconds,alice_shows,bob_shows\n";
    for (size_t i = 0; i < aliceNarrow.size(); ++i) {
      csv << aliceNarrow[i].seconds << "," << aliceNarrow[i].counter << "," << bobNarrow[i].counter << "\n";
    }
  }
  EXPECT_EQ(alice.UiLog().find("disconnected by remote"), std::string::npos);
  EXPECT_EQ(bob.UiLog().find("disconnected by remote"), std::string::npos);
}

}  // namespace
