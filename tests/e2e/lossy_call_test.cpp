// A call across a lossy network: three hosts (the directory server, Alice and Bob) in network
// namespaces of their own on a bridge, and in each phone's namespace an nftables rule that drops
// 5 % of the UDP datagrams it receives, at random. The call is placed through the windows, stays up
// for 60 seconds, and both windows are sampled ten times a second: the picture number of the peer's
// test scene read back from the video box must be right at least 90 % of the time, and no run of
// wrong pictures may last longer than a second (a broken picture chain asks for a new keyframe).
// The two phones speak Orvane's extension: through the loss they keep at least CIF at 15 pictures
// a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/bridged_hosts.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/phone_window.h"
#include "tests/support/picture_judge.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::Judge;
using testing_support::Sample;
using testing_support::Verdict;
using namespace testing_support::phone_window;

constexpr int kCameraRate = 30;    // pictures a second of the test camera, whose numbers follow the clock
constexpr int kTolerance = 8;      // pictures: the coded rate is about 12 a second, plus the way there
constexpr auto kSamplePeriod = 100ms;
constexpr double kShownFloor = 12.0;  // distinct pictures a second shown of the peer at CIF, through 5 % loss

TEST(LossyCall, PicturesStayRightWithFivePercentOfTheDatagramsLost) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, xdotool and nftables are installed by scripts/install-deps.sh";
  }
  testing_support::BridgedHosts network;
  if (!network.Ready() || !network.ShapeInput("a", testing_support::LossRule(5)) ||
      !network.ShapeInput("b", testing_support::LossRule(5))) {
    GTEST_SKIP() << "this machine refuses the network namespaces, bridge or nftables rules of the lossy call: "
                 << network.Failure();
  }
  testing_support::DesktopScene scene("orvane_e2e_lossy_call", testing_support::BridgedHosts::Address(1), 8238, {},
                                     network.Launcher("d"));
  ASSERT_TRUE(scene.Ready());
  const Desktop& desktop = scene.Screen();
  const fs::path& root = scene.Root();
  Phone alice{"Alice", "12065550202", testing_support::BridgedHosts::Address(2), {}, nullptr, ""};
  Phone bob{"Bob", "12065550203", testing_support::BridgedHosts::Address(3), {}, nullptr, ""};
  ASSERT_TRUE(scene.Start(bob, scene.Setup("UDP Connection=ok", network.Launcher("b")), "600 0"));
  ASSERT_TRUE(scene.Start(alice, scene.Setup("UDP Connection=ok,Dial=ok", network.Launcher("a")), "0 0"));
  std::this_thread::sleep_for(1s);

  // The setup messages cross the lossy network too; a user whose call does not come through tries
  // again, after giving up the attempt with Cancel.
  bool up = false;
  for (int attempt = 0; attempt < 4 && !up; ++attempt) {
    Dial(desktop, alice, "2065550203", scene.ServerLog());
    if (AnswerYes(desktop, 12s)) {
      up = alice.Logged("\"text\":\"Connected to " + bob.number + ", 0:02", 20s) &&
           bob.Logged("\"text\":\"Connected to " + alice.number + ", 0:02", 10s);
    }
    if (!up) {
      desktop.Click(alice.window, 183 + 25, 4 + 10 + kMenuBarHeight);  // Cancel, beside the calling indicator
      std::this_thread::sleep_for(2s);
    }
  }
  ASSERT_TRUE(up) << alice.UiLog() << bob.UiLog();

  const QRect video = InWindow(ViewOne(0).videoRect);
  std::vector<Sample> aliceSaw, bobSaw;
  const auto start = std::chrono::steady_clock::now();
  for (auto next = start; next - start < 60s; next += kSamplePeriod) {
    std::this_thread::sleep_until(next);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    aliceSaw.push_back({t, testing_support::CounterShown(desktop.Grab(alice.window), video)});
    bobSaw.push_back({t, testing_support::CounterShown(desktop.Grab(bob.window), video)});
  }
  {
    // What each side showed, for a look after a failure.
    std::ofstream csv(root / "samples.csv");
    csv << "seconds,alice_shows,bob_shows\n";
    for (size_t i = 0; i < aliceSaw.size(); ++i) {
      csv << aliceSaw[i].seconds << "," << aliceSaw[i].counter << "," << bobSaw[i].counter << "\n";
    }
  }
  // Two Orvane phones keep at least CIF at 15 pictures a second through the loss: once at CIF, the
  // picture never steps down to QCIF, and the box shows at least kShownFloor distinct pictures a
  // second: the lowest CIF level's 15, less the pictures that 5 % of the datagrams lost break
  // (a sender that stepped down to that level for a moment's silence shows about 14).
  std::vector<Sample> aliceFast, bobFast;
  {
    const auto fastStart = std::chrono::steady_clock::now();
    for (auto next = fastStart; next - fastStart < 4s; next += 10ms) {
      std::this_thread::sleep_until(next);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - fastStart).count();
      aliceFast.push_back({t, testing_support::CounterInBox(desktop, alice.window, video)});
      bobFast.push_back({t, testing_support::CounterInBox(desktop, bob.window, video)});
    }
  }
  for (const auto& [who, phone, fast, peer] :
       {std::tuple{"Alice", &alice, &aliceFast, &bob}, std::tuple{"Bob", &bob, &bobFast, &alice}}) {
    const std::vector<testing_support::ShownPictureSize> sizes = testing_support::ShownSizes(*phone);
    const auto cif = std::find(sizes.begin(), sizes.end(), testing_support::ShownPictureSize{352, 288});
    EXPECT_NE(cif, sizes.end()) << who << " never showed the peer at CIF";
    EXPECT_TRUE(std::all_of(cif, sizes.end(), [](const auto& s) { return s.width == 352; }))
        << who << " stepped down to QCIF; the sender's levels:\n" << peer->DiagnosticLines("[quality] sending");
    std::cout << who << " shows the peer at " << testing_support::ShownSize(*phone).width << "x"
              << testing_support::ShownSize(*phone).height << ", " << testing_support::DistinctPerSecond(*fast)
              << " distinct pictures a second\n";
    EXPECT_GE(testing_support::DistinctPerSecond(*fast), kShownFloor) << who;
  }

  desktop.Grab(alice.window).save(QString::fromStdString((root / "alice.png").string()));
  desktop.Grab(bob.window).save(QString::fromStdString((root / "bob.png").string()));

  // Both still in the call after the minute.
  EXPECT_TRUE(alice.Logged("\"text\":\"Connected to " + bob.number + ", 1:0", 5s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged("\"text\":\"Connected to " + alice.number + ", 1:0", 5s)) << bob.UiLog();
  EXPECT_EQ(alice.UiLog().find("disconnected by remote"), std::string::npos);
  EXPECT_EQ(bob.UiLog().find("disconnected by remote"), std::string::npos);

  const long droppedToAlice = network.Dropped("a"), droppedToBob = network.Dropped("b");
  EXPECT_GT(droppedToAlice, 0) << "the rule dropped nothing: the test would prove nothing";
  EXPECT_GT(droppedToBob, 0);
  const std::pair<const char*, Verdict> verdicts[] = {{"Alice", Judge(aliceSaw, kCameraRate, kTolerance)},
                                                          {"Bob", Judge(bobSaw, kCameraRate, kTolerance)}};
  for (const auto& [who, v] : verdicts) {
    std::cout << who << " showed the peer's picture number right in " << v.right << " of " << v.total
              << " samples (" << 100.0 * static_cast<double>(v.right) / static_cast<double>(v.total)
              << " %); longest run of wrong pictures " << v.longestWrongRun << " s\n";
    EXPECT_GE(static_cast<double>(v.right), 0.9 * static_cast<double>(v.total)) << who;
    EXPECT_LE(v.longestWrongRun, 1.0) << who;
  }
  std::cout << "UDP datagrams dropped on the way to Alice: " << droppedToAlice << ", to Bob: " << droppedToBob << "\n";
}

}  // namespace
