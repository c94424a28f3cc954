// Calls in which one phone's camera misbehaves, between two real phones under Xvfb on loopback
// addresses of their own, placed and answered through their windows: the peer's signing must stay
// on screen whatever the local camera does. Each window's video box is sampled ten times a second
// for 30 seconds and the peer's picture number read back; the phones' diagnostic files count the
// keyframe traffic (SeqMismatchReports received, IDR pictures sent, frames dropped for a backlog).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/phone_process.h"
#include "tests/support/phone_window.h"
#include "tests/support/picture_judge.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::Count;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::Sample;
using namespace testing_support::phone_window;

const std::string kServer = "127.0.0.84";
constexpr int kServerPort = 18284;
constexpr int kTolerance = 8;  // pictures
constexpr auto kSampling = 30s;
constexpr auto kSamplePeriod = 100ms;

// A directory server and two phones with the cameras given, Alice calling Bob through the windows.
class CameraCall {
 public:
  CameraCall(const std::string& folder, const std::string& aliceCamera, const std::string& bobCamera)
      : scene_(folder, kServer, kServerPort), desktop_(scene_.Screen()), root_(scene_.Root()) {
    if (!scene_.Ready()) return;
    PhoneSetup bobSetup = scene_.Setup("UDP Connection=ok,Camera Error=ok");
    bobSetup.camera = bobCamera;
    PhoneSetup aliceSetup = scene_.Setup("UDP Connection=ok,Dial=ok,Camera Error=ok");
    aliceSetup.camera = aliceCamera;
    if (!scene_.Start(bob, bobSetup, "600 0") || !scene_.Start(alice, aliceSetup, "0 0")) return;
    std::this_thread::sleep_for(1s);
    up_ = Dial(desktop_, alice, bob.number.substr(1), scene_.ServerLog()) && AnswerYes(desktop_, 12s) && alice.Logged("\"text\":\"Connected to " + bob.number + ", 0:02", 20s) &&
          bob.Logged("\"text\":\"Connected to " + alice.number + ", 0:02", 10s);
  }

  bool Up() const { return up_; }
  const Desktop& Screen() const { return desktop_; }
  const fs::path& Root() const { return root_; }

  // What each window's video box shows, ten times a second for the sampling time.
  void SampleVideoBoxes(std::vector<Sample>* aliceSaw, std::vector<Sample>* bobSaw, std::vector<bool>* bobSawCameraOff) const {
    const QRect video = InWindow(ViewOne(0).videoRect);
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next - start < kSampling; next += kSamplePeriod) {
      std::this_thread::sleep_until(next);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const QImage aliceShows = desktop_.Grab(alice.window);
      const QImage bobShows = desktop_.Grab(bob.window);
      aliceSaw->push_back({t, testing_support::CounterShown(aliceShows, video)});
      bobSaw->push_back({t, testing_support::CounterShown(bobShows, video)});
      bobSawCameraOff->push_back(testing_support::CameraOffShown(bobShows, video));
    }
    // What each side showed, for a look after a failure.
    std::ofstream csv(root_ / "samples.csv");
    csv << "seconds,alice_shows,bob_shows,bob_shows_camera_off\n";
    for (size_t i = 0; i < aliceSaw->size(); ++i) {
      csv << (*aliceSaw)[i].seconds << "," << (*aliceSaw)[i].counter << "," << (*bobSaw)[i].counter << ","
          << (*bobSawCameraOff)[i] << "\n";
    }
    desktop_.Grab(alice.window).save(QString::fromStdString((root_ / "alice.png").string()));
    desktop_.Grab(bob.window).save(QString::fromStdString((root_ / "bob.png").string()));
  }

  Phone alice{"Alice", "12063330085", "127.0.0.85", {}, nullptr, ""};
  Phone bob{"Bob", "12063330086", "127.0.0.86", {}, nullptr, ""};

 private:
  testing_support::DesktopScene scene_;
  const Desktop& desktop_;
  const fs::path& root_;
  bool up_ = false;
};

double Share(const testing_support::Verdict& v) { return static_cast<double>(v.right) / static_cast<double>(v.total); }

void RequireTools() {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  }
}

// Alice's camera cannot start (its file is missing, as a busy or absent webcam fails): she is told
// once, the call stays up, Bob's signing is on her screen, and Bob sees that her camera is off.
TEST(CameraCall, ACameraThatCannotStartStillShowsThePeerAndTellsIt) {
  RequireTools();
  CameraCall call("orvane_e2e_camera_missing", "file:/nonexistent/orvane-camera.mp4", "test");
  ASSERT_TRUE(call.Up()) << call.alice.UiLog() << call.bob.UiLog();
  // The camera-off picture reaches Bob within five seconds of the call coming up.
  const QRect video = InWindow(ViewOne(0).videoRect);
  bool cameraOffSeen = false;
  for (int i = 0; i < 30 && !cameraOffSeen; ++i) {
    cameraOffSeen = testing_support::CameraOffShown(call.Screen().Grab(call.bob.window), video);
    if (!cameraOffSeen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cameraOffSeen) << "Bob does not see that Alice's camera is off";

  const size_t reportsBefore = Count(call.bob.DiagnosticLog(), "[Rx] SeqMismatchReport");
  std::vector<Sample> aliceSaw, bobSaw;
  std::vector<bool> bobSawCameraOff;
  call.SampleVideoBoxes(&aliceSaw, &bobSaw, &bobSawCameraOff);
  const size_t reports = Count(call.bob.DiagnosticLog(), "[Rx] SeqMismatchReport") - reportsBefore;

  const testing_support::Verdict alice = testing_support::Judge(aliceSaw, 30, kTolerance);
  const size_t cameraOffShown = static_cast<size_t>(std::count(bobSawCameraOff.begin(), bobSawCameraOff.end(), true));
  std::cout << "Alice showed Bob's picture number right in " << alice.right << " of " << alice.total << " samples; Bob showed the "
            << "camera-off picture in " << cameraOffShown << "; Bob received " << reports << " SeqMismatchReports\n";
  EXPECT_GE(Share(alice), 0.95) << "Bob's signing on Alice's screen";
  EXPECT_EQ(cameraOffShown, bobSawCameraOff.size()) << "the camera-off picture stays on Bob's screen";
  EXPECT_LE(reports, 1u) << "Alice's side decodes every picture and asks for no keyframes";

  const std::string aliceLog = call.alice.UiLog();
  EXPECT_EQ(Count(aliceLog, R"("caption":"Camera Error","text":"The camera \"Video File /nonexistent/orvane-camera.mp4\" delivers no pictures: No such file or directory.)"), 1u)
      << aliceLog;
  EXPECT_NE(aliceLog.find("\"text\":\"Connected to " + call.bob.number + ", 0:3"), std::string::npos) << "still in the call";
  EXPECT_NE(aliceLog.find(" - camera off - Private, not checked\""), std::string::npos) << "the status line says so";
  EXPECT_EQ(aliceLog.find("disconnected by remote"), std::string::npos);
}

// Alice's webcam delivers ten pictures a second (a dim room), Bob's thirty: each side shows the
// other's signing right, nothing waits for a camera, and no keyframes are asked for.
TEST(CameraCall, ASlowCameraCostsThePeerNothing) {
  RequireTools();
  CameraCall call("orvane_e2e_camera_slow", "test:10", "test");
  ASSERT_TRUE(call.Up()) << call.alice.UiLog() << call.bob.UiLog();
  std::vector<Sample> aliceSaw, bobSaw;
  std::vector<bool> bobSawCameraOff;
  call.SampleVideoBoxes(&aliceSaw, &bobSaw, &bobSawCameraOff);

  const testing_support::Verdict alice = testing_support::Judge(aliceSaw, 30, kTolerance);
  const testing_support::Verdict bob = testing_support::Judge(bobSaw, 10, kTolerance);
  std::cout << "Alice showed Bob's picture number right in " << alice.right << " of " << alice.total << " samples, Bob Alice's in "
            << bob.right << " of " << bob.total << "\n";
  EXPECT_GE(Share(alice), 0.95);
  EXPECT_GE(Share(bob), 0.95);
  // A ten-pictures-a-second camera must not step past the encoder's pacing: Alice's picture never
  // stands still on Bob's screen for longer than a couple of dropped pictures.
  std::cout << "The peer's picture stood still at most " << testing_support::LongestStill(aliceSaw) << " s on Alice's screen, "
            << testing_support::LongestStill(bobSaw) << " s on Bob's\n";
  EXPECT_LE(testing_support::LongestStill(aliceSaw), 0.6);
  EXPECT_LE(testing_support::LongestStill(bobSaw), 0.6);
  for (const Phone* phone : {&call.alice, &call.bob}) {
    const std::string diagnostics = phone->DiagnosticLog();
    SCOPED_TRACE(phone->name);
    EXPECT_EQ(Count(diagnostics, "frames wait for the decoder"), 0u) << "no frame dropped for a backlog";
    EXPECT_LE(Count(diagnostics, "carries an IDR picture"), 2u) << "the first IDR picture and at most one more";
  }

  // F11 gives Bob the large view: Alice's signing fills the screen in its proportions and reads
  // back there; Escape brings the window back as it was.
  const Desktop& desktop = call.Screen();
  const QSize normal = desktop.Grab(call.bob.window).size();
  desktop.Focus(call.bob.window);
  desktop.Key("F11");
  // Without a window manager nothing raises it above Alice's window, which would hide a part.
  desktop.Do("xdotool windowraise " + call.bob.window);
  app::LayoutState state;
  state.largeView = true;
  state.peerVideoWidth = 176;
  const app::Layout layout = app::ComputeLayout(state, 1280, 800);
  const QRect video(layout.videoRect.left, layout.videoRect.top, layout.videoRect.right - layout.videoRect.left,
                    layout.videoRect.bottom - layout.videoRect.top);
  // The screen, once Alice's next picture is painted at the new size.
  QImage large;
  testing_support::WaitFor([&] {
    large = desktop.Grab(call.bob.window);
    return large.size() == QSize(1280, 800) && testing_support::CounterShown(large, video) >= 0;
  }, 5s);
  large.save(QString::fromStdString((call.Root() / "bob-large.png").string()));
  EXPECT_EQ(large.size(), QSize(1280, 800)) << "the whole screen";
  EXPECT_GE(testing_support::CounterShown(large, video), 0) << "Alice's picture number, read from the scaled picture";
  desktop.Key("Escape");
  EXPECT_TRUE(testing_support::WaitFor([&] { return desktop.Grab(call.bob.window).size() == normal; }, 5s))
      << "the window as it was";
}

}  // namespace
