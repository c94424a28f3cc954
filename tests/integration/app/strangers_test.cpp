// What a stranger can make a real phone do, with nothing but datagrams: a real orvane-directory, a
// real orvane process (offscreen, the test camera), and this test as the stranger, registered with
// the server like anybody else. Each test has addresses of its own (127.0.0.N for the server,
// N + 1 for the phone, N + 2 for the stranger; the server's port 18200 + N), so that the tests run
// side by side.
//
// - The stranger looks the phone up (the server then names it as the peer of a new attempt) and
//   sends CallAccept at once, without any CallSetupReq: the phone sends no picture and shows
//   nothing; and the same after a real call with the stranger has ended.
// - An Orvane phone whose number another device holds learns it, draws a new number, registers
//   it and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "protocol/wire_protocol.h"
#include "services/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/phone_process.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::UdpEndpoint;
using testing_support::WaitFor;
using testing_support::WaitForText;

const std::string kVictimNumber = "12063334455";
const std::string kStrangerNumber = "12063339876";

using testing_support::Bin;

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

// A directory server of its own and an orvane phone registered with it, with this number and
// device, in a folder of the test's. The server takes a phone silent for offlineAfter for offline;
// a live phone sends a KeepAlive every 10 seconds.
struct Setting {
  Setting(const std::string& name, int n, std::chrono::seconds offlineAfter = std::chrono::seconds(30))
      : kServer("127.0.0." + std::to_string(n)), kPhone("127.0.0." + std::to_string(n + 1)),
        kStranger("127.0.0." + std::to_string(n + 2)), kServerPort(static_cast<uint16_t>(18200 + n)),
        folder(fs::path(::testing::TempDir()) / ("orvane_strangers_" + name)) {
    fs::remove_all(folder);
    fs::create_directories(folder / "config");
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{Bin("orvane-directory"), "--bind", kServer, "--port", std::to_string(kServerPort),
                                 "--offline-after", std::to_string(offlineAfter.count())},
        std::map<std::string, std::string>{}, ServerLog());
  }
  std::string ServerLog() const { return (folder / "server.log").string(); }
  std::string UiLog() const { return (folder / "ui.jsonl").string(); }
  void StartPhone(const std::string& number, const std::string& device) {
    auto key = services::RegistryKey::OpenOrCreate((folder / "config").string());
    key->WriteText("PhoneNumber", number);
    key->WriteText("DeviceID", device);
    phone = std::make_unique<ChildProcess>(
        std::vector<std::string>{Bin("orvane")},
        std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"ORVANE_BIND_ADDRESS", kPhone},
                                           {"ORVANE_DIRECTORY_ADDRESS", kServer},
                                           {"ORVANE_DIRECTORY_PORT", std::to_string(kServerPort)},
                                           {"ORVANE_CAMERA", "test"},
                                           {"ORVANE_AUDIO_DEVICE", "null"},
                                           {"ORVANE_AUTO_ANSWER", "Connection=yes,*=ok"},
                                           {"ORVANE_UI_LOG", UiLog()},
                                           {"ORVANE_CONFIG_DIR", (folder / "config").string()},
                                           {"ASAN_OPTIONS", "detect_leaks=0"}},
        (folder / "phone.log").string(), folder.string());
  }

  const std::string kServer, kPhone, kStranger;
  const uint16_t kServerPort;
  fs::path folder;
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<ChildProcess> phone;
};

// The stranger: registered with the server from its own address, as any phone is.
struct Stranger {
  explicit Stranger(const Setting& s)
      : kServer(s.kServer), kPhone(s.kPhone), kStranger(s.kStranger), kServerPort(s.kServerPort), socket(kStranger, 8200) {}
  const std::string kServer, kPhone, kStranger;
  const uint16_t kServerPort;
  UdpEndpoint socket;
  uint16_t attempt = 300;

  void Register() {
    socket.SendTo(kServer, kServerPort,
                  Bytes(protocol::BuildKeepAlive(1, {kStrangerNumber, kStranger, "Mallory", "4F52564E504339393939", false})));
  }
  // Looks the phone up; true when the server paired the two (its PeerInfo came back).
  bool LookUp() {
    while (socket.Receive(-1, 50ms)) {
    }
    socket.SendTo(kServer, kServerPort, Bytes(protocol::BuildLookupReq(++attempt, kStrangerNumber, kVictimNumber)));
    return socket.Receive(protocol::kPeerInfo, 5s).has_value();
  }
  protocol::SetupFields Self() const { return {kStrangerNumber, kStranger, 8200, "Mallory", protocol::setup::kFormatWithSize}; }
  void Send(const protocol::OutgoingMessage& m) { socket.SendTo(kPhone, 8200, Bytes(m)); }
  // The phone's VideoData that reach the stranger in a while.
  int PicturesIn(std::chrono::milliseconds duration) const { return socket.CountIn(protocol::kVideoData, duration); }
};

TEST(Strangers, ACallAcceptNobodyAskedForStartsNoCamera) {
  Setting setting("accept", 90);
  Stranger stranger(setting);
  ASSERT_TRUE(stranger.socket.bound());
  ASSERT_TRUE(WaitForText(setting.ServerLog(), "orvane-directory on UDP", 10s));
  setting.StartPhone(kVictimNumber, "4F52564E504334343535");
  ASSERT_TRUE(WaitForText(setting.ServerLog(), "KeepAlive from " + kVictimNumber, 20s)) << ReadFile(setting.ServerLog());
  stranger.Register();

  // Looked up, the phone is the called side of a new attempt whose peer is the stranger.
  ASSERT_TRUE(stranger.LookUp());
  stranger.Send(protocol::BuildCallAnswer(true, stranger.Self()));
  EXPECT_EQ(stranger.PicturesIn(4s), 0) << "no picture for a CallAccept nobody asked for";
  const std::string ui = ReadFile(setting.UiLog());
  EXPECT_EQ(ui.find("Connected to"), std::string::npos) << ui;
  EXPECT_EQ(ui.find("Incoming call"), std::string::npos) << "and nothing shown: " << ui;

  // A real call with the stranger: it rings, is taken, and pictures flow; then the stranger hangs up.
  stranger.Register();
  ASSERT_TRUE(stranger.LookUp());
  stranger.Send(protocol::BuildCallSetupReq(++stranger.attempt, stranger.Self()));
  ASSERT_TRUE(stranger.socket.Receive(protocol::kCallAccept, 20s).has_value()) << ReadFile(setting.UiLog());
  EXPECT_GE(stranger.PicturesIn(2s), 10) << "the call's pictures";
  stranger.Send(protocol::BuildCallRelease());
  ASSERT_TRUE(WaitForText(setting.UiLog(), "\"text\":\"Disconnected, 0:0", 10s)) << ReadFile(setting.UiLog());

  // The past peer is a stranger again: its CallAccept three seconds later starts nothing.
  std::this_thread::sleep_for(3s);
  while (stranger.socket.Receive(-1, 100ms)) {
  }
  stranger.Send(protocol::BuildCallAnswer(true, stranger.Self()));
  EXPECT_EQ(stranger.PicturesIn(4s), 0) << "a past peer's CallAccept starts nothing";
  EXPECT_TRUE(setting.phone->Running());
}

// An Orvane phone started with a number that another device holds (two installations that drew
// the same number): its KeepAlives are refused, it asks, learns, draws a new number, registers it
// and tells the person.
TEST(Strangers, APhoneWhoseNumberIsHeldTakesANewOne) {
  Setting setting("held", 93);
  const std::string& kServer = setting.kServer;
  const uint16_t kServerPort = setting.kServerPort;
  ASSERT_TRUE(WaitForText(setting.ServerLog(), "orvane-directory on UDP", 10s));
  UdpEndpoint holder(setting.kStranger, 8200);
  ASSERT_TRUE(holder.bound());
  const auto holderKeepAlive =
      Bytes(protocol::BuildKeepAlive(1, {kVictimNumber, setting.kStranger, "Holder", "4F52564E504331313131", false}));
  holder.SendTo(kServer, kServerPort, holderKeepAlive);
  ASSERT_TRUE(holder.Receive(protocol::kOnlineListPage, 5s).has_value());
  // The holder goes on sending KeepAlives while the phone starts with the same number.
  std::atomic<bool> holding{true};
  std::thread keepAlives([&] {
    while (holding) {
      holder.SendTo(kServer, kServerPort, holderKeepAlive);
      for (int i = 0; i < 50 && holding; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  setting.StartPhone(kVictimNumber, "4F52564E504334343535");
  const std::regex told(R"re("caption":"Phone Number","text":"The phone number 12063334455 belongs to another device\. This phone's new number is (1206333[0-9]{4})\.")re");
  std::smatch match;
  std::string ui;
  EXPECT_TRUE(WaitFor([&] {
    ui = ReadFile(setting.UiLog());
    return std::regex_search(ui, match, told);
  }, 60s)) << ui << ReadFile(setting.ServerLog());
  holding = false;
  keepAlives.join();
  if (match.empty()) return;
  const std::string newNumber = match[1];
  EXPECT_NE(newNumber, kVictimNumber);
  // The new number is kept for the next start, and registered with the server.
  EXPECT_EQ(services::RegistryKey::OpenOrCreate((setting.folder / "config").string())->ReadText("PhoneNumber"), newNumber);
  EXPECT_TRUE(WaitForText(setting.ServerLog(), "KeepAlive from " + newNumber + " at " + setting.kPhone + ":8200", 20s))
      << ReadFile(setting.ServerLog());
  const std::string log = ReadFile(setting.ServerLog());
  EXPECT_NE(log.find("told device"), std::string::npos) << log;
  EXPECT_EQ(log.find("took its number back"), std::string::npos) << "the holder keeps its number: " << log;
}

}  // namespace

// A real phone proves its device key to a real directory server, which from then on holds the
// number for that key: once the phone is gone, a stranger who sends the phone's own device
// identifier (it travels in clear in every KeepAlive) from elsewhere does not take the number, as
// it would take a number held by the identifier alone.
TEST(Strangers, ANumberHeldByAKeyIsNotTakenWithTheDeviceIdentifier) {
  // Offline after 12 seconds, not 30: the rule is not waited out at its full length.
  constexpr auto kOfflineAfter = std::chrono::seconds(12);
  Setting setting("keyed", 97, kOfflineAfter);
  ASSERT_TRUE(WaitForText(setting.ServerLog(), "orvane-directory on UDP", 10s));
  const std::string device = "4F52564E504334343536";
  setting.StartPhone(kVictimNumber, device);
  ASSERT_TRUE(WaitForText(setting.ServerLog(), kVictimNumber + " at " + setting.kPhone + ":8200 is held by key", 30s))
      << ReadFile(setting.ServerLog());
  setting.phone.reset();
  // Past the time after which the same device would take its number back at a new address.
  std::this_thread::sleep_for(kOfflineAfter + std::chrono::milliseconds(1500));
  UdpEndpoint stranger(setting.kStranger, 8200);
  ASSERT_TRUE(stranger.bound());
  stranger.SendTo(setting.kServer, setting.kServerPort,
                  Bytes(protocol::BuildKeepAlive(7, {kVictimNumber, setting.kStranger, "Mallory", device, false})));
  EXPECT_FALSE(stranger.Receive(protocol::kOnlineListPage, 3s).has_value());
  EXPECT_TRUE(WaitForText(setting.ServerLog(), "the number is held by a key", 5s)) << ReadFile(setting.ServerLog());
  EXPECT_EQ(ReadFile(setting.ServerLog()).find("took its number back"), std::string::npos);
}
