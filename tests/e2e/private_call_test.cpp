// Two Orvane phones in a call across network namespaces joined by a bridge (each phone, and the
// directory server, a host of its own), the wire captured at Alice's host: what crosses it between
// the phones (no picture, no parameter set, no chat, nothing of the call in clear), what each
// window shows (the same check, "Private, not checked"), and a second call whose handshake the
// path strips (an nftables rule that drops every datagram with the private call's tag): both
// phones remember the call before and say that this one is not private.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/bridged_hosts.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/phone_window.h"
#include "tests/support/udp_capture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::BridgedHosts;
using testing_support::ChildProcess;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using namespace testing_support::phone_window;

constexpr uint32_t kAliceAddress = (10u << 24) | (77u << 16) | 2u, kBobAddress = (10u << 24) | (77u << 16) | 3u;
// What an Ethernet frame of 1500 bytes leaves of a datagram's first fragment.
constexpr size_t kFirstFragmentBytes = 1472;

template <typename Needle>
bool Holds(const std::vector<uint8_t>& bytes, const Needle& needle) {
  return std::search(bytes.begin(), bytes.end(), std::begin(needle), std::end(needle)) != bytes.end();
}

// The check a window showed last, as its UI log has it.
std::string LastCheck(const std::string& log) {
  const std::string key = "{\"kind\":\"check\",\"text\":\"";
  const size_t at = log.rfind(key);
  if (at == std::string::npos) return "";
  const size_t end = log.find('"', at + key.size());
  return log.substr(at + key.size(), end - at - key.size());
}

class PrivateCallE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null") != 0) {
      GTEST_FAIL() << "Xvfb, xdotool and nftables are installed by scripts/install-deps.sh";
    }
    if (!network_.Ready()) GTEST_SKIP() << "this machine refuses the network namespaces of the call: " << network_.Failure();
    root_ = fs::path(::testing::TempDir()) / "orvane_e2e_private";
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_TRUE(desktop_.Ready());
    std::vector<std::string> args = network_.Launcher("d");
    args.insert(args.end(), {testing_support::Bin("orvane-directory"), "--bind", BridgedHosts::Address(1), "--port", "8238"});
    server_ = std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{},
                                             (root_ / "server.log").string());
    const std::string serverLog = (root_ / "server.log").string();
    // A box that asks whether to end a call that is no longer private is answered No: the test reads it.
    PhoneSetup bobSetup{desktop_.Display(), BridgedHosts::Address(1), 8238, "UDP Connection=ok,Private Call=no",
                        network_.Launcher("b")};
    testing_support::StartPhone(bob_, root_, bobSetup);
    bob_.window = testing_support::NewMainWindow(desktop_, {});
    PhoneSetup aliceSetup{desktop_.Display(), BridgedHosts::Address(1), 8238,
                          "UDP Connection=ok,Dial=ok,Private Call=no", network_.Launcher("a")};
    testing_support::StartPhone(alice_, root_, aliceSetup);
    alice_.window = testing_support::NewMainWindow(desktop_, {bob_.window});
    ASSERT_FALSE(alice_.window.empty());
    ASSERT_FALSE(bob_.window.empty());
    desktop_.Do("xdotool windowmove " + alice_.window + " 0 0");
    desktop_.Do("xdotool windowmove " + bob_.window + " 600 0");
    for (const Phone* p : {&bob_, &alice_}) {
      ASSERT_TRUE(testing_support::WaitForText(serverLog, "KeepAlive from " + p->number, 25s));
    }
    std::this_thread::sleep_for(2s);
  }

  // Alice dials Bob, Bob's prompt is answered Yes; true once both show the call with this privacy.
  bool CallUp(const std::string& privacy) {
    const std::string serverLog = (root_ / "server.log").string();
    if (!Dial(desktop_, alice_, bob_.number.substr(1), serverLog)) return false;
    if (!AnswerYes(desktop_, 12s)) return false;
    return alice_.Logged("\"text\":\"Connected to " + bob_.number + ", 0:02 - " + privacy + "\"", 20s) &&
           bob_.Logged("\"text\":\"Connected to " + alice_.number + ", 0:02 - " + privacy + "\"", 10s);
  }

  void Release() {
    desktop_.Focus(alice_.window);
    ClickToolbar(desktop_, alice_.window, 1);
    ASSERT_TRUE(AnswerYes(desktop_));
    ASSERT_TRUE(bob_.Logged("Call is disconnected by remote.", 10s)) << bob_.UiLog();
    std::this_thread::sleep_for(16s);  // the peer is a stranger again once its hold has passed
  }

  BridgedHosts network_;
  Desktop desktop_{":85"};
  fs::path root_;
  std::unique_ptr<ChildProcess> server_;
  Phone alice_{"Alice", "12065550412", BridgedHosts::Address(2), {}, nullptr, ""};
  Phone bob_{"Bob", "12065550413", BridgedHosts::Address(3), {}, nullptr, ""};
};

TEST_F(PrivateCallE2e, TheWireHoldsNoPictureNoChatAndNothingOfTheCallInClear) {
  testing_support::UdpCapture capture(network_.Name("a"), kFirstFragmentBytes);
  ASSERT_TRUE(capture.Ready()) << capture.Failure();
  ASSERT_TRUE(CallUp("Private, not checked")) << alice_.UiLog() << bob_.UiLog();
  const std::string aliceCheck = LastCheck(alice_.UiLog()), bobCheck = LastCheck(bob_.UiLog());
  EXPECT_FALSE(aliceCheck.empty());
  EXPECT_EQ(aliceCheck, bobCheck) << "both screens show the same check";

  // Both open the chat panel; Alice writes a line.
  ClickToolbar(desktop_, alice_.window, 5);
  ClickToolbar(desktop_, bob_.window, 5);
  std::this_thread::sleep_for(500ms);
  const app::Layout chat = ViewOne(1);
  const QRect edit = InWindow(chat.chatEdit.rect), send = InWindow(chat.chatSend.rect);
  desktop_.Focus(alice_.window);
  desktop_.Click(alice_.window, edit.center().x(), edit.center().y());
  desktop_.Key("ctrl+a");
  desktop_.Type("the clinic at noon");
  desktop_.Click(alice_.window, send.center().x(), send.center().y());
  EXPECT_TRUE(bob_.Logged(R"({"kind":"chat","text":"You> the clinic at noon"})", 10s)) << bob_.UiLog();
  std::this_thread::sleep_for(3s);
  const std::vector<testing_support::CapturedDatagram> wire = capture.Take();

  std::map<int, int> types;
  int sealed = 0;
  const std::array<uint8_t, 4> startCode = {0, 0, 0, 1};
  const std::u16string word = u"clinic";
  const auto* wordBytes = reinterpret_cast<const uint8_t*>(word.data());
  const std::vector<uint8_t> wideWord(wordBytes, wordBytes + 2 * word.size());
  const std::string narrowWord = "clinic";
  for (const testing_support::CapturedDatagram& d : wire) {
    const bool betweenPhones = (d.source == kAliceAddress && d.destination == kBobAddress) ||
                               (d.source == kBobAddress && d.destination == kAliceAddress);
    if (!betweenPhones || d.head.size() < 12) continue;
    ++types[d.head[1]];
    const bool isSealed = d.head[1] == protocol::kProbeRsp && std::string(d.head.begin() + 6, d.head.begin() + 10) == "ORVP" &&
                          d.head[11] == protocol::private_call::kSealed;
    if (isSealed) ++sealed;
    // A sealed message's clear prefix is its counter, which may read as anything.
    const std::vector<uint8_t> body(d.head.begin() + (isSealed ? protocol::private_call::kSealedPrefix : 0), d.head.end());
    EXPECT_FALSE(Holds(body, startCode)) << "a start code in a datagram of type " << int{d.head[1]};
    EXPECT_FALSE(Holds(body, wideWord) || Holds(body, narrowWord)) << "the chat in a datagram of type " << int{d.head[1]};
  }
  for (uint8_t clear : {protocol::kVideoData, protocol::kChatText, protocol::kVideoHiddenState, protocol::kSeqMismatchReport}) {
    EXPECT_EQ(types[clear], 0) << "type " << int{clear} << " in clear";
  }
  EXPECT_GT(sealed, 50) << "the pictures travel sealed";
  EXPECT_GT(types[protocol::kCallSetupReq], 0) << "the setup stays readable";
  std::cout << "between the phones: " << sealed << " sealed datagrams, " << types[protocol::kCallSetupReq]
            << " CallSetupReq in clear\n";
  Release();
}

TEST_F(PrivateCallE2e, AStrippedHandshakeAfterAPrivateCallIsShownOnBothPhones) {
  ASSERT_TRUE(CallUp("Private, not checked")) << alice_.UiLog() << bob_.UiLog();
  Release();
  // Every datagram that carries the private call's tag is dropped on the way into either phone.
  const std::string strip = "udp dport 8200 @th,112,32 0x4f525650 counter drop";
  ASSERT_TRUE(network_.ShapeInput("a", strip)) << network_.Failure();
  ASSERT_TRUE(network_.ShapeInput("b", strip)) << network_.Failure();
  ASSERT_TRUE(CallUp("Not private")) << alice_.UiLog() << bob_.UiLog();
  const std::string asked = "\"caption\":\"Private Call\",\"text\":\"This call is not private, but your earlier calls";
  EXPECT_TRUE(alice_.Logged(asked, 10s)) << alice_.UiLog();
  EXPECT_TRUE(bob_.Logged(asked, 10s)) << bob_.UiLog();
  EXPECT_GT(network_.Dropped("b"), 0);
  Release();
}

}  // namespace
