// Two Orvane phones in a call across a path that nftables limits: three hosts (the directory
// server, Alice and Bob) in network namespaces on a bridge, each phone's input limited to a rate.
//
//   1. 2 Mbit/s into each phone: both windows show the peer at 352x288 with at least 24 distinct
//      pictures a second (the video box sampled up to 100 times a second);
//   2. the limit drops to 150 kbit/s: both pictures step down (to 176x144) within 2 seconds, and
//      the peer's picture is never wrong for more than a second (sampled 20 times a second);
//   3. the limit goes back to 2 Mbit/s: both show 352x288 again within 15 seconds.
//
// And a phone with the extension beside one with it switched off: the wire between them (captured
// on Alice's side) carries what two phones without it exchange, with at most the three
// announcements the extension adds.
//
// The size of the peer's picture is read from the UI log, which notes each new size the video box
// shows; the picture numbers from the video box itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "call/call_session.h"
#include "protocol/wire_protocol.h"
#include "tests/support/bridged_hosts.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/phone_window.h"
#include "tests/support/picture_judge.h"
#include "tests/support/udp_capture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::BridgedHosts;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::RateRule;
using testing_support::Sample;
using testing_support::DistinctPerSecond;
using testing_support::ShownSize;
using namespace testing_support::phone_window;

constexpr int kCameraRate = 30;
constexpr int kTolerance = 8;
constexpr int kCleanKbps = 2000;
constexpr int kNarrowKbps = 150;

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
    aSaw.push_back({t, testing_support::CounterInBox(desktop, a.window, video)});
    bSaw.push_back({t, testing_support::CounterInBox(desktop, b.window, video)});
  }
  return {aSaw, bSaw};
}

// The pictures of the peer the phone has decoded so far (its diagnostic log has a line for each).
size_t PicturesDecoded(const Phone& phone) {
  return testing_support::Count(phone.DiagnosticLog(), "saving frame");
}

TEST(QualityCall, CifWhenThePathAllowsAStepDownWhenItNarrowsAndBackAgain) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, xdotool and nftables are installed by scripts/install-deps.sh";
  }
  BridgedHosts network;
  if (!network.Ready() || !network.ShapeInput("a", RateRule(kCleanKbps)) || !network.ShapeInput("b", RateRule(kCleanKbps))) {
    GTEST_SKIP() << "this machine refuses the network namespaces, bridge or nftables rules of the call: " << network.Failure();
  }
  testing_support::DesktopScene scene("orvane_e2e_quality_call", BridgedHosts::Address(1), 8238, {}, network.Launcher("d"));
  ASSERT_TRUE(scene.Ready());
  const Desktop& desktop = scene.Screen();
  const fs::path& root = scene.Root();
  const std::string& serverLog = scene.ServerLog();

  Phone alice{"Alice", "12065550302", BridgedHosts::Address(2), {}, nullptr, ""};
  Phone bob{"Bob", "12065550303", BridgedHosts::Address(3), {}, nullptr, ""};
  // The test scene with a webcam's grain, so that the encoder spends the rate a real picture costs.
  PhoneSetup bobSetup = scene.Setup("UDP Connection=ok", network.Launcher("b"));
  bobSetup.camera = "test:30:grain";
  ASSERT_TRUE(scene.Start(bob, bobSetup, "600 0"));
  PhoneSetup aliceSetup = scene.Setup("UDP Connection=ok,Dial=ok", network.Launcher("a"));
  aliceSetup.camera = "test:30:grain";
  ASSERT_TRUE(scene.Start(alice, aliceSetup, "0 0"));
  std::this_thread::sleep_for(1s);

  ASSERT_TRUE(Dial(desktop, alice, bob.number.substr(1), serverLog));
  ASSERT_TRUE(AnswerYes(desktop, 12s));
  ASSERT_TRUE(alice.Logged("\"text\":\"Connected to " + bob.number + ", 0:02", 20s)) << alice.UiLog();
  ASSERT_TRUE(bob.Logged("\"text\":\"Connected to " + alice.number + ", 0:02", 10s)) << bob.UiLog();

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

// A call between Alice and Bob from the dial to ten seconds after both show "Connected", with
// what crossed the wire between their phones and what each window logged.
struct RecordedCall {
  std::vector<testing_support::CapturedDatagram> wire;
  double connectedAt = 0;  // seconds into the capture
  double endedAt = 0;
  std::string aliceUi, bobUi;
};

class TwoPhones {
 public:
  TwoPhones(BridgedHosts& network, testing_support::DesktopScene& scene)
      : network_(network), scene_(scene), desktop_(scene.Screen()) {}

  // Starts both phones afresh with the extension on or off, and records a call from Alice to Bob;
  // what failed, or an empty text.
  std::string Record(bool aliceExtension, bool bobExtension, RecordedCall* call) {
    alice_ = Phone{"Alice", "12065550312", BridgedHosts::Address(2), {}, nullptr, ""};
    bob_ = Phone{"Bob", "12065550313", BridgedHosts::Address(3), {}, nullptr, ""};
    const std::string& serverLog = scene_.ServerLog();
    PhoneSetup bobSetup = scene_.Setup("UDP Connection=ok", network_.Launcher("b"));
    bobSetup.extensions = bobExtension;
    if (const auto started = scene_.Start(bob_, bobSetup, "600 0"); !started) return started.message();
    PhoneSetup aliceSetup = scene_.Setup("UDP Connection=ok,Dial=ok", network_.Launcher("a"));
    aliceSetup.extensions = aliceExtension;
    if (const auto started = scene_.Start(alice_, aliceSetup, "0 0"); !started) return started.message();
    std::this_thread::sleep_for(1s);

    testing_support::UdpCapture capture(network_.Name("a"));
    if (!capture.Ready()) return capture.Failure();
    const auto start = std::chrono::steady_clock::now();
    if (!Dial(desktop_, alice_, bob_.number.substr(1), serverLog)) return "the dial did not reach the server";
    if (!AnswerYes(desktop_, 12s)) return "Bob's prompt did not open\n" + alice_.UiLog() + bob_.UiLog();
    if (!alice_.Logged("\"text\":\"Connected to " + bob_.number + ", 0:02", 20s) ||
        !bob_.Logged("\"text\":\"Connected to " + alice_.number + ", 0:02", 10s)) {
      return "the call did not come up\n" + alice_.UiLog() + bob_.UiLog();
    }
    call->connectedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(10s);
    call->endedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    call->wire = capture.Take();
    call->aliceUi = alice_.UiLog();
    call->bobUi = bob_.UiLog();
    // Both phones end; X may give the next ones' windows the same numbers.
    alice_.process.reset();
    bob_.process.reset();
    for (int i = 0; i < 50 && !desktop_.Windows("^Orvane_PC$", 0ms).empty(); ++i) std::this_thread::sleep_for(100ms);
    scene_.ForgetWindow(alice_.window);
    scene_.ForgetWindow(bob_.window);
    return "";
  }

 private:
  BridgedHosts& network_;
  testing_support::DesktopScene& scene_;
  const Desktop& desktop_;
  Phone alice_, bob_;
};

constexpr uint32_t kAliceAddress = (10u << 24) | (77u << 16) | 2u, kBobAddress = (10u << 24) | (77u << 16) | 3u;

bool IsOwnMessage(const testing_support::CapturedDatagram& d, const char* tag) {
  return d.head.size() >= 12 && d.head[1] == protocol::kProbeRsp && std::string(d.head.begin() + 6, d.head.begin() + 10) == tag;
}

// What one direction between the two phones carried: each message type's lengths, and VideoData's
// rate and mean size after the call came up.
struct Direction {
  std::map<int, std::set<size_t>> lengths;  // by type
  std::map<int, int> counts;
  double videoPerSecond = 0;
  double videoMeanBytes = 0;
  int announcements = 0;
  int handshakes = 0;  // the private call's Commits, which a phone without the extension never answers
};

Direction Carried(const RecordedCall& call, uint32_t from, uint32_t to) {
  Direction d;
  int videos = 0;
  double videoBytes = 0;
  for (const testing_support::CapturedDatagram& g : call.wire) {
    if (g.source != from || g.destination != to || g.sourcePort != 8200 || g.destinationPort != 8200 || g.head.size() < 2) continue;
    if (IsOwnMessage(g, "ORVQ")) {
      ++d.announcements;
      continue;
    }
    if (IsOwnMessage(g, "ORVP")) {
      ++d.handshakes;
      continue;
    }
    d.lengths[g.head[1]].insert(g.length);
    ++d.counts[g.head[1]];
    if (g.head[1] == protocol::kVideoData && g.seconds >= call.connectedAt) {
      ++videos;
      videoBytes += static_cast<double>(g.length);
    }
  }
  d.videoPerSecond = videos / (call.endedAt - call.connectedAt);
  d.videoMeanBytes = videos > 0 ? videoBytes / videos : 0;
  return d;
}

std::vector<std::string> Lines(const std::string& log, const std::string& kind) {
  std::vector<std::string> kept;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"kind\":\"" + kind + "\"") != std::string::npos) kept.push_back(line);
  }
  return kept;
}

TEST(QualityCall, APhoneWithTheExtensionTalksToOneWithoutItAsTodaysPhonesDo) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, xdotool and nftables are installed by scripts/install-deps.sh";
  }
  BridgedHosts network;
  if (!network.Ready()) GTEST_SKIP() << "this machine refuses the network namespaces or bridge of the call: " << network.Failure();
  testing_support::DesktopScene scene("orvane_e2e_quality_identity", BridgedHosts::Address(1), 8238, {}, network.Launcher("d"));
  ASSERT_TRUE(scene.Ready());
  TwoPhones phones(network, scene);
  RecordedCall today, mixed;
  ASSERT_EQ(phones.Record(false, false, &today), "") << "the call of two phones without the extension";
  ASSERT_EQ(phones.Record(true, false, &mixed), "") << "the call of Alice with the extension and Bob without";

  for (const auto& [name, from, to] : {std::tuple{"Alice to Bob", kAliceAddress, kBobAddress}, std::tuple{"Bob to Alice", kBobAddress, kAliceAddress}}) {
    SCOPED_TRACE(name);
    const Direction before = Carried(today, from, to), now = Carried(mixed, from, to);
    EXPECT_EQ(before.announcements, 0);
    EXPECT_LE(now.announcements, 3);
    // The same message types, each of the same lengths; SeqMismatchReports come when a picture is
    // late, so only their length is compared.
    std::map<int, std::set<size_t>> beforeLengths = before.lengths, nowLengths = now.lengths;
    for (auto* lengths : {&beforeLengths, &nowLengths}) {
      lengths->erase(protocol::kSeqMismatchReport);
      lengths->erase(protocol::kVideoData);
    }
    EXPECT_EQ(nowLengths, beforeLengths);
    for (const auto& [type, lengths] : now.lengths) {
      if (type == protocol::kSeqMismatchReport) {
        EXPECT_EQ(lengths, std::set<size_t>{10});
      }
    }
    EXPECT_NEAR(now.videoPerSecond, before.videoPerSecond, 0.15 * before.videoPerSecond);
    EXPECT_NEAR(now.videoMeanBytes, before.videoMeanBytes, 0.3 * before.videoMeanBytes);
    std::cout << name << ": VideoData " << before.videoPerSecond << " a second of " << before.videoMeanBytes
              << " bytes without the extension, " << now.videoPerSecond << " of " << now.videoMeanBytes
              << " with it on Alice's side; announcements " << now.announcements << "\n";
  }
  EXPECT_EQ(Carried(mixed, kAliceAddress, kBobAddress).announcements, 3) << "Alice announced herself, and nobody answered";
  EXPECT_EQ(Carried(mixed, kBobAddress, kAliceAddress).announcements, 0);
  EXPECT_LE(Carried(mixed, kAliceAddress, kBobAddress).handshakes, 1 + call::kHandshakeRepeats)
      << "Alice offered a private call a few times, and nobody answered";
  EXPECT_EQ(Carried(mixed, kBobAddress, kAliceAddress).handshakes, 0);
  // The same boxes and the same pictures on both sides: 176x144 only.
  EXPECT_EQ(Lines(mixed.aliceUi, "box"), Lines(today.aliceUi, "box"));
  EXPECT_EQ(Lines(mixed.bobUi, "box"), Lines(today.bobUi, "box"));
  for (const std::string* ui : {&mixed.aliceUi, &mixed.bobUi, &today.aliceUi, &today.bobUi}) {
    for (const std::string& line : Lines(*ui, "video")) EXPECT_NE(line.find("\"width\":176,\"height\":144"), std::string::npos) << line;
  }
}

}  // namespace
