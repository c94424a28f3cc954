// Calls between an Orvane phone and a standard SIP video phone that nobody here wrote: Debian's
// baresip (fakevideo as its camera, avcodec for H.264, driven through its TCP control interface),
// with the Orvane phone under Xvfb, its window answered and dialled through the desktop. Both ways
// the call comes up, Orvane's video box shows baresip's CIF pictures, baresip's own decoder shows
// Orvane's (its snapshot of what it received is CIF), the status line says the call is not
// private, the call ends from either side, and the history keeps it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/main_window_layout.h"
#include "tests/support/baresip.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/kamailio.h"
#include "tests/support/phone_process.h"
#include "tests/support/phone_window.h"
#include "tests/support/text_phone.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::Phone;
using testing_support::PhoneSetup;
using testing_support::WaitFor;
using namespace testing_support::phone_window;

constexpr uint16_t kOrvaneSipPort = 15160;

// Each case has addresses of its own: ctest runs them side by side.
struct Addresses {
  std::string server, orvane, baresip;
  int serverPort;
  uint16_t baresipMedia, orvaneMediaFirst;
};

testing_support::BaresipSetup BaresipSetupFor(const Addresses& at, bool answers, bool dtlsSrtp) {
  testing_support::BaresipSetup setup{at.baresip, 15170, 15180, at.baresipMedia, answers};
  setup.dtlsSrtp = dtlsSrtp;
  return setup;
}

class SipCall {
 public:
  SipCall(const std::string& folder, const Addresses& at, bool baresipAnswers, bool baresipPrivate = false)
      : scene_(folder, at.server, at.serverPort),
        alice{"Alice", "12063330161", at.orvane, {}, nullptr, ""},
        baresip(scene_.Root() / "baresip", BaresipSetupFor(at, baresipAnswers, baresipPrivate)) {
    // The boxes that only inform are answered as they open, and so logged.
    PhoneSetup setup = scene_.Setup("SIP Connection=ok");
    setup.environment["ORVANE_SIP_ADDRESS"] = at.orvane + ":" + std::to_string(kOrvaneSipPort);
    setup.environment["ORVANE_SIP_MEDIA_PORTS"] =
        std::to_string(at.orvaneMediaFirst) + "-" + std::to_string(at.orvaneMediaFirst + 99);
    ready_ = scene_.Ready() && scene_.Start(alice, setup, "0 0") && baresip.Start();
  }

  bool Ready() const { return ready_; }
  const testing_support::Desktop& Screen() const { return scene_.Screen(); }
  std::string OrvaneUri() const { return "sip:alice@" + alice.address + ":" + std::to_string(kOrvaneSipPort); }

  // Alice's video box shows baresip's pictures at CIF; baresip's decoder shows Alice's.
  void ExpectPicturesBothWays() {
    EXPECT_TRUE(WaitFor([&] { return testing_support::ShownSize(alice) == testing_support::ShownPictureSize{352, 288}; }, 15s))
        << "Alice shows " << testing_support::ShownSize(alice).width << "x" << testing_support::ShownSize(alice).height
        << "\n" << alice.DiagnosticLines("[sip]");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(baresip.Command("snapshot"));
    EXPECT_TRUE(WaitFor([&] { return testing_support::PngSize(baresip.ReceivedSnapshot()) == std::make_pair(352u, 288u); }, 10s))
        << "baresip saved " << baresip.ReceivedSnapshot() << "\n" << baresip.Log();
  }

  void ExpectStatus(const std::string& text) {
    EXPECT_TRUE(alice.Logged(text, 15s)) << alice.UiLog();
  }

  testing_support::DesktopScene scene_;
  Phone alice;
  testing_support::Baresip baresip;

 private:
  bool ready_ = false;
};

TEST(SipCall, BaresipCallsRingsIsAnsweredInTheWindowAndOrvaneReleases) {
  SipCall call("orvane_e2e_sip_in", {"127.0.0.160", "127.0.0.161", "127.0.0.162", 18360, 42800, 43000}, false);
  ASSERT_TRUE(call.Ready()) << call.baresip.Log();
  ASSERT_TRUE(call.baresip.Command("dial", call.OrvaneUri()));

  // The same prompt as our calls: it names baresip's address and its name, and Yes answers it.
  ASSERT_TRUE(AnswerYes(call.Screen(), 15s)) << call.baresip.Log();
  EXPECT_TRUE(call.alice.Logged("Incoming call from " + call.baresip.Uri() + " (Bob Baresip).", 5s)) << call.alice.UiLog();
  call.ExpectStatus("\"text\":\"Connected to Bob Baresip (" + call.baresip.Uri() + "), 0:02 - Not private (SIP without encryption)\"");
  call.ExpectPicturesBothWays();

  // Alice releases through the toolbar and her Yes; baresip sees the call end.
  ClickToolbar(call.Screen(), call.alice.window, 1);
  ASSERT_TRUE(AnswerYes(call.Screen(), 10s)) << "the release question did not open";
  call.ExpectStatus("{\"kind\":\"status\",\"text\":\"Disconnected, 0:");
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = call.baresip.Log();
    return log.find("terminated") != std::string::npos || log.find("closed") != std::string::npos;
  }, 10s)) << call.baresip.Log();
  EXPECT_NE(testing_support::ReadFile((call.alice.folder / "config" / "call_history").string()).find(call.baresip.Uri()),
            std::string::npos)
      << "the history keeps the call";
}

// baresip's media is SRTP keyed by DTLS: the status line says the call is private, and both see
// the other's pictures.
TEST(SipCall, ACallToABaresipWithSrtpSaysPrivateAndBothSeeTheOther) {
  SipCall call("orvane_e2e_sip_private", {"127.0.0.176", "127.0.0.177", "127.0.0.178", 18376, 46200, 46300}, true, true);
  ASSERT_TRUE(call.Ready()) << call.baresip.Log();
  ASSERT_FALSE(OpenDial(call.Screen(), call.alice).empty());
  call.Screen().Type(call.baresip.Uri());
  call.Screen().Key("Return");
  call.ExpectStatus("\"text\":\"Connected to " + call.baresip.Uri() + ", 0:02 - Private (SIP with SRTP, keys by DTLS)\"");
  call.ExpectPicturesBothWays();
  EXPECT_FALSE(call.alice.Logged("Not private (SIP", 0s)) << call.alice.UiLog();
  EXPECT_TRUE(WaitFor([&] { return call.baresip.Log().find("dtls_srtp") != std::string::npos; }, 1s)) << call.baresip.Log();
}

TEST(SipCall, OrvaneDialsASipAddressBaresipAnswersAndHangsUp) {
  SipCall call("orvane_e2e_sip_out", {"127.0.0.165", "127.0.0.166", "127.0.0.167", 18365, 42900, 43100}, true);
  ASSERT_TRUE(call.Ready()) << call.baresip.Log();

  // The SIP address typed into the dial dialog.
  ASSERT_FALSE(OpenDial(call.Screen(), call.alice).empty());
  call.Screen().Type(call.baresip.Uri());
  call.Screen().Key("Return");
  call.ExpectStatus("\"text\":\"Connected to " + call.baresip.Uri() + ", 0:02 - Not private (SIP without encryption)\"");
  call.ExpectPicturesBothWays();

  // baresip hangs up: Alice is told and shows Disconnected.
  ASSERT_TRUE(call.baresip.Command("hangup"));
  EXPECT_TRUE(call.alice.Logged("\"caption\":\"SIP Connection\",\"text\":\"Call is disconnected by remote.\"", 10s))
      << call.alice.UiLog();
  call.ExpectStatus("{\"kind\":\"status\",\"text\":\"Disconnected, 0:");
}

// A text phone of the test's own (T.140 with redundancy, from the RFCs) calls: what the person
// types in the chat panel reaches it as it is typed, and what it types grows in the panel's live
// line and ends as a chat line.
TEST(SipCall, TextAsItIsTypedCrossesBetweenTheChatPanelAndATextPhone) {
  testing_support::DesktopScene scene("orvane_e2e_sip_text", "127.0.0.170", 18370);
  Phone alice{"Alice", "12063330171", "127.0.0.171", {}, nullptr, ""};
  PhoneSetup setup = scene.Setup("SIP Connection=ok");
  setup.environment["ORVANE_SIP_ADDRESS"] = alice.address + ":" + std::to_string(kOrvaneSipPort);
  setup.environment["ORVANE_SIP_MEDIA_PORTS"] = "43200-43299";
  ASSERT_TRUE(scene.Ready());
  ASSERT_TRUE(scene.Start(alice, setup, "0 0"));
  testing_support::TextPhone peer({"127.0.0.172", 15190, 44200, alice.address, kOrvaneSipPort});
  peer.Invite();
  ASSERT_TRUE(AnswerYes(scene.Screen(), 15s));
  ASSERT_TRUE(peer.AwaitAnswer(10s));
  ASSERT_TRUE(alice.Logged("\"text\":\"Connected to Text Phone (sip:text@127.0.0.172:15190), 0:01", 15s)) << alice.UiLog();

  // Alice opens the chat panel and types: the peer has each piece as she types it.
  ClickToolbar(scene.Screen(), alice.window, 5);
  std::this_thread::sleep_for(500ms);
  const QRect edit = InWindow(ViewOne(1).chatEdit.rect);
  scene.Screen().Focus(alice.window);
  scene.Screen().Click(alice.window, edit.center().x(), edit.center().y());
  scene.Screen().Key("ctrl+a");  // over the hint the input opens with
  scene.Screen().Type("hi there");
  scene.Screen().Key("Return");
  const testing_support::TextPhone::Read read = peer.ReadFor(3s, [] { return false; });
  EXPECT_EQ(read.text, "hi there\xE2\x80\xA8");
  EXPECT_TRUE(alice.Logged(R"({"kind":"chat","text":"Me> hi there"})", 5s)) << alice.UiLog();

  // The peer types; Alice's live line grows, and its line separator makes it a chat line.
  for (const char* piece : {"sig", "n ", "with me", "\xE2\x80\xA8"}) {
    peer.Type(piece, false);
    std::this_thread::sleep_for(150ms);
  }
  peer.Type("", false);
  peer.Type("", false);
  EXPECT_TRUE(alice.Logged(R"({"kind":"live","who":"peer","text":"sign "})", 5s)) << alice.UiLog();
  EXPECT_TRUE(alice.Logged(R"({"kind":"chat","text":"You> sign with me"})", 5s)) << alice.UiLog();
}

// The phone with an account at a SIP service (Debian's kamailio, whose challenge its password from
// the owner-only file answers) is called at the account's address by baresip, registered there
// too: the prompt, the pictures both ways. Then the phone calls baresip's address through the
// service, and baresip answers.
TEST(SipCall, ThePhonesAccountAtAServiceTakesACallToItsAddressAndPlacesOneThroughIt) {
  testing_support::DesktopScene scene("orvane_e2e_sip_account", "127.0.0.173", 18373);
  std::string password;
  for (int i = 0; i < 16; ++i) password.push_back(static_cast<char>('a' + std::random_device{}() % 26));
  testing_support::Kamailio service(scene.Root() / "kamailio", {"127.0.0.174", 15230, "orvane.test", "alice", password});
  ASSERT_TRUE(service.Start()) << "kamailio is installed by scripts/install-deps.sh\n" << service.Log();
  Phone alice{"Alice", "12063330175", "127.0.0.175", {}, nullptr, ""};
  PhoneSetup setup = scene.Setup("SIP Connection=ok");
  setup.environment["ORVANE_SIP_ADDRESS"] = alice.address + ":" + std::to_string(kOrvaneSipPort);
  setup.environment["ORVANE_SIP_MEDIA_PORTS"] = "43500-43599";
  setup.environment["ORVANE_SIP_ACCOUNT"] = service.AddressOf("alice");
  setup.environment["ORVANE_SIP_REGISTRAR"] = service.Uri();
  setup.configFiles.push_back({"sip_password", password + "\n"});
  ASSERT_TRUE(scene.Ready());
  ASSERT_TRUE(scene.Start(alice, setup, "0 0"));
  ASSERT_TRUE(testing_support::WaitForText(alice.DiagnosticLogPath(), "[sip] registered as sip:alice@orvane.test", 10s))
      << alice.DiagnosticLines("[sip]") << service.Log();
  EXPECT_EQ(alice.DiagnosticLog().find(password), std::string::npos) << "the password is never logged";

  // baresip sends its media from 127.0.0.1 whatever its address on loopback, and this call's SIP
  // comes from the service: baresip's SDP must name where its media comes from.
  testing_support::Baresip baresip(scene.Root() / "baresip",
                                   {"127.0.0.1", 15240, 15245, 43700, true, service.AddressOf("bob"), service.Uri()});
  ASSERT_TRUE(baresip.Start()) << baresip.Log();
  ASSERT_TRUE(testing_support::WaitFor([&] { return baresip.Log().find("200 OK") != std::string::npos; }, 10s)) << baresip.Log();
  ASSERT_TRUE(baresip.Command("dial", service.AddressOf("alice")));
  ASSERT_TRUE(AnswerYes(scene.Screen(), 15s)) << baresip.Log() << service.Log();
  EXPECT_TRUE(alice.Logged("\"text\":\"Connected to Bob Baresip (sip:bob@orvane.test), 0:02", 15s)) << alice.UiLog();
  EXPECT_TRUE(WaitFor([&] { return testing_support::ShownSize(alice) == testing_support::ShownPictureSize{352, 288}; }, 15s));
  EXPECT_TRUE(testing_support::WaitForText(baresip.LogPath(), "receiving with resolution 352 x 288", 15s)) << baresip.Log();
  ASSERT_TRUE(baresip.Command("hangup"));
  ASSERT_TRUE(alice.Logged("{\"kind\":\"status\",\"text\":\"Disconnected, 0:", 10s));

  ASSERT_FALSE(OpenDial(scene.Screen(), alice).empty());
  scene.Screen().Type(service.AddressOf("bob"));
  scene.Screen().Key("Return");
  EXPECT_TRUE(alice.Logged("\"text\":\"Connected to " + service.AddressOf("bob") + ", 0:02", 15s))
      << alice.UiLog() << service.Log() << alice.DiagnosticLines("[sip]") << baresip.Log();
}

}  // namespace
