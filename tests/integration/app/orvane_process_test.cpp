// A whole orvane process on loopback addresses of its own, under the offscreen platform, with
// its boxes written to the UI log: this test speaks to it as its directory server and as its
// peer, message by message, and checks what it answers.
//
// Addresses: the phone 127.0.0.30 (UDP 8200, TCP 8100), its directory server 127.0.0.31, the
// peer 127.0.0.32, a stranger 127.0.0.33.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>

#include <chrono>
#include <optional>
#include <regex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/encoded_scene.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testing_support::UdpEndpoint;

const std::string kPhone = "127.0.0.30";
const std::string kDirectory = "127.0.0.31";
const std::string kPeer = "127.0.0.32";
const std::string kStranger = "127.0.0.33";
constexpr uint16_t kDirectoryPort = 18239;

using testing_support::ReadFile;
using testing_support::WaitForText;

// The phone with its boxes answered automatically and written to the UI log.
// The phone's working directory, where it writes its logs.
std::string WorkFolder() {
  const std::string folder = ::testing::TempDir() + "/orvane_process_work";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

testing_support::ChildProcess StartPhone(const std::string& uiLog, const std::string& answers = "*=ok") {
  const char* bin = std::getenv("ORVANE_BIN");
  return testing_support::ChildProcess({bin != nullptr ? bin : "orvane"},
                                       {{"QT_QPA_PLATFORM", "offscreen"},
                                        {"ORVANE_BIND_ADDRESS", kPhone},
                                        {"ORVANE_DIRECTORY_ADDRESS", kDirectory},
                                        {"ORVANE_DIRECTORY_PORT", std::to_string(kDirectoryPort)},
                                        {"ORVANE_CAMERA", "test"},
                                        {"ORVANE_AUDIO_DEVICE", "null"},
                                        {"ORVANE_AUTO_ANSWER", answers},
                                        {"ORVANE_UI_LOG", uiLog},
                                        {"ORVANE_CONFIG_DIR", ::testing::TempDir() + "/orvane_process_config"},
                                        // A small quarantine keeps freed memory from counting as growth.
                                        {"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=16"}},
                                       "", WorkFolder());
}

std::string FreshLog(const char* name) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::remove(path.c_str());
  return path;
}

TEST(OrvaneProcess, StartsTheNetworkAndReportsBadDatagrams) {
  const std::string uiLog = FreshLog("orvane_process_ui.jsonl");
  UdpEndpoint directory(kDirectory, kDirectoryPort);
  UdpEndpoint stranger(kStranger, 8200);
  ASSERT_TRUE(directory.bound() && stranger.bound());
  testing_support::ChildProcess phone = StartPhone(uiLog);

  // The keep-alive thread announces the phone as soon as the network is up.
  auto keepAlive = directory.Receive(protocol::kKeepAlive, 20s);
  ASSERT_TRUE(keepAlive.has_value()) << "no KeepAlive from the phone";
  ASSERT_EQ(keepAlive->size(), 124u);
  EXPECT_EQ(std::string(keepAlive->begin() + 116, keepAlive->end()), "keep ali");
  // The first KeepAlive already names the phone: the directory takes it at once.
  const protocol::KeepAliveFields first = protocol::ParseKeepAlive(protocol::MessageView{keepAlive->data(), keepAlive->size()});
  EXPECT_FALSE(first.phoneNumber.empty()) << "the number, read before the network started";
  EXPECT_FALSE(first.deviceIdHex.empty()) << "the device identifier too";
  EXPECT_EQ((std::string(reinterpret_cast<const char*>(keepAlive->data()) + 76)), "1.0.5");

  const std::vector<uint8_t> fromStranger = {0x13, 1, 2, 3, 4, 5};
  stranger.SendTo(kPhone, 8200, fromStranger);
  const std::vector<uint8_t> bad = {0x12, 0x00, 0xab, 0x07, 0xff, 0x01};
  directory.SendTo(kPhone, 8200, bad);
  EXPECT_TRUE(WaitForText(uiLog, R"({"kind":"box","caption":"UDP Socket","text":"[18] 12 00 ab 07 ff","answer":"ok"})",
                          10s))
      << ReadFile(uiLog);
  EXPECT_EQ(ReadFile(uiLog).find("[19]"), std::string::npos) << "the stranger's datagram is dropped";

  const std::vector<uint8_t> type53 = {0x11, 53, 6, 0, 1, 0};
  directory.SendTo(kPhone, 8200, type53);
  EXPECT_TRUE(WaitForText(uiLog, R"("caption":"UDP Socket","text":"Undefined Message Type")", 10s));
  EXPECT_TRUE(phone.Running());
  // Start-up ended with the banner line in the debug file.
  const std::string debug = ReadFile(WorkFolder() + "/orvane_debug.txt");
  EXPECT_TRUE(std::regex_search(debug, std::regex("###### starting logging at [0-9]{2}/[0-9]{2}/[0-9]{4} "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} ######\n")))
      << debug;
}

TEST(OrvaneProcess, ATakenUdpPortIsReportedAndStartUpGoesOn) {
  const std::string uiLog = FreshLog("orvane_process_taken_ui.jsonl");
  UdpEndpoint directory(kDirectory, kDirectoryPort);
  UdpEndpoint squatter(kPhone, 8200);
  ASSERT_TRUE(directory.bound() && squatter.bound());
  testing_support::ChildProcess phone = StartPhone(uiLog);
  EXPECT_TRUE(WaitForText(uiLog, R"({"kind":"box","caption":null,"text":"UDP Binding Error","answer":"ok"})", 20s))
      << ReadFile(uiLog);
  // Start-up went on: the keep-alive thread still sends, from an unbound socket, and the window lives.
  EXPECT_TRUE(directory.Receive(protocol::kKeepAlive, 20s).has_value());
  EXPECT_TRUE(phone.Running());
  EXPECT_EQ(ReadFile(uiLog).find("TCP Binding Error"), std::string::npos);
}

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

// The directory server and the peer of a phone, played by this test.
struct CallHarness {
  UdpEndpoint directory{kDirectory, kDirectoryPort};
  UdpEndpoint peer{kPeer, 8200};
  uint16_t attempt = 100;

  bool Bound() const { return directory.bound() && peer.bound(); }
  // The server pairs the phone with this test's peer; the peer calls, with a picture of this size.
  // True when the phone acknowledged and answered with CallAccept.
  bool Call(uint16_t width = 176, uint16_t height = 144) {
    protocol::PeerInfoFields info{false, "12063330032", "Peter", 7, kPeer, 8200, kPhone, 8200};
    directory.SendTo(kPhone, 8200, Bytes(protocol::BuildPeerInfo(7, info)));
    if (!peer.Receive(protocol::kCallSetupDummyReq, 10s)) return false;
    protocol::OutgoingMessage request = protocol::BuildCallSetupReq(++attempt, {"12063330032", kPeer, 8200, "Peter", 1005});
    request.PutU16(protocol::setup::kWidth, width);
    request.PutU16(protocol::setup::kHeight, height);
    peer.SendTo(kPhone, 8200, Bytes(request));
    return peer.Receive(protocol::kCallSetupReqAck, 10s).has_value() && peer.Receive(protocol::kCallAccept, 20s).has_value();
  }
  // VideoData datagrams the peer receives in a while.
  int PicturesIn(std::chrono::milliseconds duration) const { return peer.CountIn(protocol::kVideoData, duration); }
  // How long the phone took to answer a ProbeReq, or nothing when it did not answer in time.
  std::optional<std::chrono::microseconds> Probe(uint16_t word, std::chrono::milliseconds timeout) {
    // What the phone answered to the flood may still fill the peer's socket, which would drop the answer.
    while (peer.Receive(-1, 50ms)) {
    }
    protocol::OutgoingMessage probe(protocol::kProbeReq, 12, 0);
    probe.PutU16(6, word);
    const auto sent = std::chrono::steady_clock::now();
    peer.SendTo(kPhone, 8200, Bytes(probe));
    while (std::chrono::steady_clock::now() < sent + timeout) {
      auto reply = peer.Receive(protocol::kProbeRsp, 100ms);
      if (reply && protocol::MessageView{reply->data(), reply->size()}.U16(6) == word) {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
      }
    }
    return std::nullopt;
  }
};

// The phone under test, registered with this test's directory server and, when up, in a call that
// the test's peer placed with a picture of this size.
struct PhoneInCall {
  CallHarness harness;  // bound before the phone starts
  testing_support::ChildProcess phone;
  bool up = false;

  PhoneInCall(const std::string& uiLog, const std::string& answers, uint16_t width = 176, uint16_t height = 144)
      : phone(StartPhone(uiLog, answers)) {
    up = harness.Bound() && harness.directory.Receive(protocol::kKeepAlive, 20s).has_value() &&
         harness.Call(width, height);
  }
};

long ResidentKilobytes(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The peer hangs up and nobody closes "Call is disconnected by remote.": the phone goes on
// answering at once, and the next call rings.
TEST(OrvaneProcess, AnOpenBoxHoldsUpNeitherTheNetworkNorTheNextCall) {
  const std::string uiLog = FreshLog("orvane_process_release_ui.jsonl");
  PhoneInCall call(uiLog, "Connection=yes");
  ASSERT_TRUE(call.up) << ReadFile(uiLog);
  CallHarness& harness = call.harness;
  ASSERT_TRUE(WaitForText(uiLog, "\"text\":\"Connected to 12063330032, 0:01\"", 10s)) << ReadFile(uiLog);
  harness.peer.SendTo(kPhone, 8200, Bytes(protocol::BuildCallRelease()));
  EXPECT_TRUE(WaitForText(uiLog, "{\"kind\":\"status\",\"text\":\"Disconnected, 0:0", 5s))
      << "the call ends at once, with its box still open";
  // The bound is generous for loaded sanitizer runs; the measured answer time is recorded.
  const auto answered = harness.Probe(0x5151, 2s);
  ASSERT_TRUE(answered.has_value()) << "a probe is answered while the box is open";
  RecordProperty("probe_answer_us_with_box_open", static_cast<int>(answered->count()));
  EXPECT_TRUE(harness.Call()) << "a new call rings and is taken";
  EXPECT_EQ(ReadFile(uiLog).find("Call is disconnected by remote."), std::string::npos) << "the box is still open";
  EXPECT_TRUE(call.phone.Running());
}

// Ending the phone while a call is up tells the peer, which would otherwise stay "Connected".
TEST(OrvaneProcess, EndingThePhoneDuringACallSendsCallRelease) {
  const std::string uiLog = FreshLog("orvane_process_exit_ui.jsonl");
  PhoneInCall call(uiLog, "*=ok");
  ASSERT_TRUE(call.up) << ReadFile(uiLog);
  ASSERT_TRUE(WaitForText(uiLog, "\"text\":\"Connected to 12063330032, 0:01\"", 10s));
  kill(call.phone.Pid(), SIGTERM);
  auto release = call.harness.peer.Receive(protocol::kCallRelease, 10s);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->size(), 106u);
  EXPECT_EQ(call.phone.Wait(), 0);
}

// A peer that announces a picture far larger than any the design knows is taken as QCIF: the call
// runs as usual.
TEST(OrvaneProcess, APeerAnnouncingAHugePictureChangesNothing) {
  const std::string uiLog = FreshLog("orvane_process_huge_ui.jsonl");
  PhoneInCall call(uiLog, "*=ok", 4000, 4000);
  ASSERT_TRUE(call.up) << ReadFile(uiLog);
  EXPECT_GE(call.harness.PicturesIn(3s), 20) << "about twelve pictures a second go to the peer";
  EXPECT_TRUE(call.phone.Running());
}

// A million hostile datagrams from the peer's own address and port while a call is up (a tenth
// of them VideoData carrying a picture whose parameter sets announce 4096x2176): the phone stays
// whole, its memory stays where it was, and the call goes on.
TEST(OrvaneProcess, AMillionHostileDatagramsFromThePeerLeaveTheCallUp) {
  const std::string uiLog = FreshLog("orvane_process_flood_ui.jsonl");
  PhoneInCall call(uiLog, "*=ok");
  ASSERT_TRUE(call.up) << ReadFile(uiLog);
  CallHarness& harness = call.harness;
  testing_support::ChildProcess& phone = call.phone;
  harness.PicturesIn(2s);
  const long before = ResidentKilobytes(phone.Pid());
  const std::vector<uint8_t> huge = testing_support::EncodeFlatPictures(4096, 2176, 1, 0).at(0);
  std::vector<uint8_t> hugeVideo(protocol::kHeaderLength + std::min(huge.size(), protocol::kMaxVideoFrameBytes));
  std::copy_n(huge.begin(), hugeVideo.size() - protocol::kHeaderLength, hugeVideo.begin() + protocol::kHeaderLength);
  std::mt19937 random(17);
  // Everything but what would end the call for real: CallRelease, and a new call's PeerInfo.
  const std::vector<uint8_t> types = {0, 1, 2, 3, 4, 5, 6, 7, 8, 33, 34, 35, 49, 50, 51, 52, 53, 65, 66, 67, 69, 200};
  std::vector<uint8_t> datagram(200);
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 10 == 5) {
      protocol::WriteHeader(hugeVideo.data(), protocol::kVideoData, static_cast<uint16_t>(hugeVideo.size()),
                            static_cast<uint16_t>(random()));
      harness.peer.SendTo(kPhone, 8200, hugeVideo);
      continue;
    }
    const size_t size = 1 + random() % datagram.size();
    for (size_t b = 0; b < size; ++b) datagram[b] = static_cast<uint8_t>(random());
    if (i % 4 != 0 || (datagram[0] == protocol::kMessageMagic &&
                       (datagram[1] == protocol::kCallRelease || datagram[1] == protocol::kPeerInfo))) {
      datagram[0] = protocol::kMessageMagic;
      datagram[1] = types[random() % types.size()];
    }
    harness.peer.SendTo(kPhone, 8200, datagram.data(), size);
  }
  EXPECT_TRUE(harness.Probe(0x6262, 10s).has_value()) << "the phone answers again once the flood is over";
  EXPECT_TRUE(phone.Running());
  EXPECT_GE(harness.PicturesIn(2s), 10) << "the call goes on";
  const std::string ui = ReadFile(uiLog);
  EXPECT_EQ(ui.find("Disconnected", ui.find("Connected to")), std::string::npos) << "no call ended";
  const long after = ResidentKilobytes(phone.Pid());
  EXPECT_LT(after - before, 64 * 1024) << "memory stays flat: " << before << " kB before, " << after << " kB after";
}

}  // namespace
