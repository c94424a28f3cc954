// Two Orvane phones in a call across network namespaces joined by a bridge (each phone, and the
// directory server, a host of its own), the wire captured at Alice's host: what crosses it between
// the phones (no picture, no parameter set, no chat, nothing of the call in clear), what each
// window shows (the same check, "Private, not checked"), and a second call whose handshake the
// path strips (an nftables rule that drops every datagram with the private call's tag): both
// phones remember the call before and say that this one is not private. And a man in the middle
// on loopback (this program, named to each phone as the other by a directory server stand-in) who
// runs a handshake of its own with each phone and reseals what passes: both calls come up private,
// the two screens show different checks, and the phone that had checked the peer's real key says
// that this key is another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "secure/handshake.h"
#include "secure/sealed_channel.h"
#include "tests/support/bridged_hosts.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/loopback.h"
#include "tests/support/phone_window.h"
#include "tests/support/udp_capture.h"
#include "tests/support/wire_clarity.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::BridgedHosts;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::PhoneSetup;
using namespace testing_support::phone_window;

constexpr uint32_t kAliceAddress = (10u << 24) | (77u << 16) | 2u, kBobAddress = (10u << 24) | (77u << 16) | 3u;
// What an Ethernet frame of 1500 bytes leaves of a datagram's first fragment.
constexpr size_t kFirstFragmentBytes = 1472;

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
    ASSERT_TRUE(scene_.Ready());
    // A box that asks whether to end a call that is no longer private is answered No: the test reads it.
    ASSERT_TRUE(scene_.Start(bob_, scene_.Setup("UDP Connection=ok,Private Call=no", network_.Launcher("b")), "600 0"));
    ASSERT_TRUE(scene_.Start(alice_, scene_.Setup("UDP Connection=ok,Dial=ok,Private Call=no", network_.Launcher("a")), "0 0"));
    std::this_thread::sleep_for(2s);
  }

  // Alice dials Bob, Bob's prompt is answered Yes; true once both show the call with this privacy.
  bool CallUp(const std::string& privacy) {
    if (!Dial(desktop_, alice_, bob_.number.substr(1), scene_.ServerLog())) return false;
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
  testing_support::DesktopScene scene_{"orvane_e2e_private", BridgedHosts::Address(1), 8238, {}, network_.Launcher("d")};
  const Desktop& desktop_ = scene_.Screen();
  const fs::path& root_ = scene_.Root();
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
  desktop_.SaveScreen((root_ / "check.png").string());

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

  const testing_support::WireClarity seen = testing_support::ReadWire(
      wire,
      [](const testing_support::CapturedDatagram& d) {
        return (d.source == kAliceAddress && d.destination == kBobAddress) ||
               (d.source == kBobAddress && d.destination == kAliceAddress);
      },
      u"clinic");
  EXPECT_EQ(seen.withStartCode, 0) << "a start code between the phones";
  EXPECT_EQ(seen.withWord, 0) << "the chat between the phones";
  EXPECT_EQ(seen.CallMessagesInClear(), 0) << "the call's messages in clear";
  EXPECT_GT(seen.sealed, 50) << "the pictures travel sealed";
  std::map<int, int> types = seen.types;
  EXPECT_GT(types[protocol::kCallSetupReq], 0) << "the setup stays readable";
  std::cout << "between the phones: " << seen.sealed << " sealed datagrams, " << types[protocol::kCallSetupReq]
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

// Mallory: one socket that Alice takes for Bob, one that Bob takes for Alice. Setup messages pass
// with her own address written in; each handshake ends with her; sealed messages are opened with
// one side's keys and sealed again with the other's.
class ManInTheMiddle {
 public:
  ManInTheMiddle(const std::string& towardAlice, const std::string& towardBob, testing_support::Phone& alice,
                 testing_support::Phone& bob)
      : towardAlice_(towardAlice, 8200), towardBob_(towardBob, 8200), alice_(alice), bob_(bob),
        thread_([this] { Run(); }) {}
  ~ManInTheMiddle() {
    stop_ = true;
    thread_.join();
  }
  bool Bound() const { return towardAlice_.bound() && towardBob_.bound(); }
  int Resealed() const { return resealed_.load(); }

 private:
  struct Leg {
    std::unique_ptr<secure::Handshake> handshake;
    std::unique_ptr<secure::SealedChannel> channel;
  };

  void Run() {
    while (!stop_) {
      if (auto m = towardAlice_.Receive(-1, std::chrono::milliseconds(5))) FromAlice(*m);
      if (auto m = towardBob_.Receive(-1, std::chrono::milliseconds(5))) FromBob(*m);
    }
  }
  static bool NamesAnAddress(uint8_t type) {
    return type == protocol::kCallSetupReq || type == protocol::kCallAccept || type == protocol::kCallReject ||
           type == protocol::kCallSetupReqAck || type == protocol::kCallSetupDummyReq || type == protocol::kCallSetupDummyRsp;
  }
  // The setup message says: answer me here.
  static void NameMe(std::vector<uint8_t>& m, const std::string& ip) {
    if (m.size() < protocol::setup::kLength || !NamesAnAddress(m[1])) return;
    std::fill(m.begin() + protocol::setup::kPublicIp, m.begin() + protocol::setup::kPublicIp + protocol::setup::kIpWidth, 0);
    std::copy(ip.begin(), ip.end(), m.begin() + protocol::setup::kPublicIp);
    m[protocol::setup::kPublicPort] = 8200 & 0xff;
    m[protocol::setup::kPublicPort + 1] = 8200 >> 8;
  }
  static secure::CallBinding Binding(secure::Role role, uint16_t value, const std::string& own, const std::string& peer) {
    secure::CallBinding b;
    b.role = role;
    b.callValue = value;
    b.ownNumber = own;
    b.peerNumber = peer;
    b.ownDeviceIdHex = "4D414C4C4F5259000000";
    b.ownFlags = protocol::private_call::kCanSeal | protocol::private_call::kCanQuality;
    return b;
  }
  static void Send(const testing_support::UdpEndpoint& from, const std::string& to, const protocol::OutgoingMessage& m) {
    from.SendTo(to, 8200, m.bytes.data(), m.length);
  }
  static std::unique_ptr<secure::SealedChannel> ChannelOf(const secure::Handshake& h) {
    return std::make_unique<secure::SealedChannel>(h.Binding().callValue, h.Secrets().sendKey, h.Secrets().receiveKey, 0);
  }
  // Opens what one side sealed and seals it again for the other.
  void Reseal(std::vector<uint8_t>& m, Leg& from, Leg& to, const testing_support::UdpEndpoint& via, const std::string& dest) {
    if (!from.channel || !to.channel) return;
    constexpr size_t kRoom = protocol::kVideoMessageCapacity + protocol::private_call::kSealOverhead;
    std::vector<uint8_t> opened(kRoom), sealed(kRoom);
    const secure::OpenResult r = from.channel->Open(protocol::MessageView{m.data(), m.size()}, opened.data(), opened.size(), 0);
    if (r.outcome != secure::OpenOutcome::Opened) return;
    const size_t n = to.channel->Seal(opened.data(), r.size, sealed.data(), sealed.size(), 0);
    if (n > 0) {
      via.SendTo(dest, 8200, sealed.data(), n);
      ++resealed_;
    }
  }

  // A handshake message on one leg: its answer goes back along the leg, and a finished handshake
  // gives the leg its channel.
  void Step(Leg& leg, const protocol::MessageView& view, const testing_support::UdpEndpoint& back, const std::string& to) {
    if (!leg.handshake) return;
    const auto step = leg.handshake->OnMessage(view);
    if (step.reply) Send(back, to, *step.reply);
    if (step.outcome == secure::HandshakeOutcome::Finished) leg.channel = ChannelOf(*leg.handshake);
  }

  void FromAlice(std::vector<uint8_t>& m) {
    const protocol::MessageView view{m.data(), m.size()};
    switch (protocol::PrivateCallKind(view)) {
      case protocol::private_call::kCommit: {
        const uint16_t value = view.U16(protocol::private_call::kCallValue);
        if (!aliceLeg_.handshake) {
          aliceLeg_.handshake = std::make_unique<secure::Handshake>(key_, Binding(secure::Role::Callee, value, bob_.number, alice_.number));
          bobLeg_.handshake = std::make_unique<secure::Handshake>(key_, Binding(secure::Role::Caller, value, alice_.number, bob_.number));
          Send(towardBob_, bob_.address, *bobLeg_.handshake->Start());
        }
        Step(aliceLeg_, view, towardAlice_, alice_.address);
        return;
      }
      case protocol::private_call::kReveal: Step(aliceLeg_, view, towardAlice_, alice_.address); return;
      case protocol::private_call::kSealed: Reseal(m, aliceLeg_, bobLeg_, towardBob_, bob_.address); return;
      case 0:
        NameMe(m, towardBob_.ip());
        towardBob_.SendTo(bob_.address, 8200, m);
        return;
      default: return;
    }
  }

  void FromBob(std::vector<uint8_t>& m) {
    const protocol::MessageView view{m.data(), m.size()};
    switch (protocol::PrivateCallKind(view)) {
      case protocol::private_call::kKey:
      case protocol::private_call::kConfirm: Step(bobLeg_, view, towardBob_, bob_.address); return;
      case protocol::private_call::kSealed: Reseal(m, bobLeg_, aliceLeg_, towardAlice_, alice_.address); return;
      case 0:
        NameMe(m, towardAlice_.ip());
        towardAlice_.SendTo(alice_.address, 8200, m);
        return;
      default: return;
    }
  }

  testing_support::UdpEndpoint towardAlice_, towardBob_;
  testing_support::Phone& alice_;
  testing_support::Phone& bob_;
  const secure::DeviceKey key_ = secure::DeviceKey::Generate();
  Leg aliceLeg_, bobLeg_;
  std::atomic<bool> stop_{false};
  std::atomic<int> resealed_{0};
  std::thread thread_;
};

std::vector<uint8_t> PeerInfoFor(const std::string& peerNumber, const std::string& peerName, const std::string& peerAt,
                                 const std::string& ownAt, bool initiator) {
  protocol::PeerInfoFields f{initiator, peerNumber, peerName, 1, peerAt, 8200, ownAt, 8200};
  const protocol::OutgoingMessage m = protocol::BuildPeerInfo(1, f);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

TEST(PrivateCallMitm, AManInTheMiddleShowsAsDifferentChecksAndAsAnotherKey) {
  const fs::path root = fs::path(::testing::TempDir()) / "orvane_e2e_private_mitm";
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string directory = "127.0.0.75";
  constexpr uint16_t kDirectoryPort = 18275;
  testing_support::UdpEndpoint server(directory, kDirectoryPort);
  ASSERT_TRUE(server.bound());
  Phone alice{"Alice", "12065550471", "127.0.0.71", {}, nullptr, ""};
  Phone bob{"Bob", "12065550472", "127.0.0.72", {}, nullptr, ""};
  PhoneSetup bobSetup{"", directory, kDirectoryPort, "Connection=yes,*=ok", {}};
  testing_support::StartPhone(bob, root, bobSetup);
  // Bob's device key, as his phone made it at its first start; Alice checked it in an earlier call.
  const fs::path bobsKey = bob.folder / "config" / "device_key";
  ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(bobsKey) && fs::file_size(bobsKey) == 64; }, 20s));
  std::ifstream in(bobsKey, std::ios::binary);
  std::vector<uint8_t> secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  protocol::KeyBytes bobsPublic{};
  std::copy(secret.begin() + 32, secret.end(), bobsPublic.begin());
  PhoneSetup aliceSetup{"", directory, kDirectoryPort, "Private Call=no,*=ok", {}};
  aliceSetup.configFiles = {{"peer_keys", bob.number + " " + secure::KeyHex(bobsPublic) + " 1\n"}};
  testing_support::StartPhone(alice, root, aliceSetup);
  ASSERT_TRUE(server.Receive(protocol::kKeepAlive, 20s).has_value());
  ASSERT_TRUE(server.Receive(protocol::kKeepAlive, 20s).has_value());

  ManInTheMiddle mallory("127.0.0.73", "127.0.0.74", alice, bob);
  ASSERT_TRUE(mallory.Bound());
  // The stand-in pairs them, each with Mallory's address for the other.
  server.SendTo(bob.address, 8200, PeerInfoFor(alice.number, alice.name, "127.0.0.74", bob.address, false));
  server.SendTo(alice.address, 8200, PeerInfoFor(bob.number, bob.name, "127.0.0.73", alice.address, true));
  ASSERT_TRUE(alice.Logged("Connected to " + bob.number + ", 0:0", 20s)) << alice.UiLog() << bob.UiLog();
  ASSERT_TRUE(bob.Logged("Connected to " + alice.number + ", 0:0", 10s)) << bob.UiLog();
  EXPECT_TRUE(alice.Logged(" - Private, not checked\"", 5s)) << alice.UiLog();
  EXPECT_TRUE(bob.Logged(" - Private, not checked\"", 5s)) << bob.UiLog();
  EXPECT_TRUE(alice.Logged("\"caption\":\"Private Call\",\"text\":\"This number's phone has another key", 5s)) << alice.UiLog();
  const std::string aliceCheck = LastCheck(alice.UiLog()), bobCheck = LastCheck(bob.UiLog());
  ASSERT_FALSE(aliceCheck.empty());
  ASSERT_FALSE(bobCheck.empty());
  EXPECT_NE(aliceCheck, bobCheck) << "the two screens show different checks";
  // Mallory sees the call all the same: the pictures pass through her.
  EXPECT_TRUE(testing_support::WaitFor([&] { return mallory.Resealed() > 20; }, 10s)) << mallory.Resealed();
}

}  // namespace
