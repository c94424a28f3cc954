// A real orvane-directory pairs two phones over loopback: phone B is an orvane process on
// 127.0.0.52, phone A the network and a call session of this process on 127.0.0.51 (its GUI
// thread the recording UI's, its media, window, boxes and logs fakes); the server listens on
// 127.0.0.50. Both register, A dials B, both setup attempts run and report to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "call/live_ports.h"
#include "core/diagnostic_log.h"
#include "core/phone_state.h"
#include "net/network.h"
#include "platform/settings.h"
#include "standins/recording_ui.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_call_ports.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::WaitForText;

const std::string kServer = "127.0.0.50";
const std::string kPhoneA = "127.0.0.51";
const std::string kPhoneB = "127.0.0.52";
constexpr uint16_t kServerPort = 18250;

standins::RecordingUi g_ui;

// Phone A's call session: live network and GUI thread, fakes for the rest.
struct PhoneA {
  core::PhoneState state;
  net::Network network{state, net::NetworkConfigFromSettings(platform::ReadSettings())};
  call::LiveLoop loop{g_ui};
  call::LiveTransport transport{network};
  testing_support::SessionOverFakes call{state, loop, transport, network.Config().directory};
  call::CallSession& session = call.session;

  // Reads the session on its own thread.
  template <typename F>
  auto Read(F read) {
    decltype(read()) value{};
    g_ui.Post([&] { value = read(); });
    g_ui.Drain();
    return value;
  }
};

std::string Bin(const char* variable) {
  const char* path = std::getenv(variable);
  return path != nullptr ? path : "";
}

using testing_support::WaitFor;

TEST(DirectoryPairing, TwoPhonesRegisterPairAndReport) {
  const std::string dir = ::testing::TempDir();
  const std::string db = dir + "/orvane_pairing.sqlite";
  const std::string serverLog = dir + "/orvane_pairing_server.log";
  std::remove(db.c_str());
  ChildProcess server({Bin("ORVANE_DIRECTORY_BIN"), "--bind", kServer, "--port", std::to_string(kServerPort), "--db", db},
                      {}, serverLog);
  ASSERT_TRUE(WaitForText(serverLog, "orvane-directory on UDP", 10s)) << ReadFile(serverLog);

  std::system(("rm -rf '" + dir + "/orvane_pairing_b'").c_str());
  const std::string diagnosticsB = dir + "/orvane_pairing_b_diagnostics.txt";
  std::remove(diagnosticsB.c_str());
  ChildProcess phoneB({Bin("ORVANE_BIN")}, {{"QT_QPA_PLATFORM", "offscreen"},
                                            {"ORVANE_BIND_ADDRESS", kPhoneB},
                                            {"ORVANE_DIRECTORY_ADDRESS", kServer},
                                            {"ORVANE_DIRECTORY_PORT", std::to_string(kServerPort)},
                                            {"ORVANE_AUTO_ANSWER", "*=ok"},
                                            {"ORVANE_CONFIG_DIR", dir + "/orvane_pairing_b"},
                                            {"ORVANE_DIAGNOSTIC_FILE", diagnosticsB},
                                            {"ASAN_OPTIONS", "detect_leaks=0"}});
  // Phone B's number is the one its first start created: read it from the server's log.
  const std::regex registered("KeepAlive from (1206333[0-9]{4}) at 127\\.0\\.0\\.52:8200");
  std::smatch match;
  std::string log;
  ASSERT_TRUE(WaitFor([&] {
    log = ReadFile(serverLog);
    return std::regex_search(log, match, registered);
  }, 20s)) << log;
  const std::string numberB = match[1];

  // Phone A registers as soon as its network is up and gets the list with B online.
  PhoneA a;
  a.state.own.phoneNumber.Set("5550001");
  a.state.own.userName.Set("Phone A");
  g_ui.SetTimerHandler([&](int id) { a.session.Handle(call::TimerFired{id}); });
  ASSERT_TRUE(a.network.Directory().AllocateOnlineDb());
  ASSERT_TRUE(a.network.Start(&a.call.receiver).started);
  ASSERT_TRUE(WaitFor([&] {
    net::OnlineDb* table = a.network.Directory().Users();
    for (int i = 0; i < core::Get(table->count); ++i) {
      if (table->entries[static_cast<size_t>(i)].phoneNumber.Get() == numberB) {
        return core::Get(table->entries[static_cast<size_t>(i)].status) == 1;
      }
    }
    return false;
  }, 20s)) << "phone A's list shows B online";
  EXPECT_EQ(a.state.own.publicIp.Get(), kPhoneA);
  EXPECT_EQ(core::Get(a.state.own.publicPort), 8200);

  g_ui.Post([&] { a.session.Handle(call::PlaceCall{numberB, "B"}); });
  ASSERT_TRUE(WaitFor([&] { return a.state.call.peerIp.Get() == kPhoneB; }, 10s)) << "the PeerInfo names B";
  EXPECT_EQ(core::Get(a.state.call.peerPort), 8200);
  EXPECT_TRUE(a.Read([&] { return a.call.display.indicator; })) << "A calls: its calling indicator shows";
  // B acknowledges A's CallSetupReq. The server tells A first, and A's first request can reach B
  // before B has heard of A, which drops it; the repetition a second later is acknowledged. The
  // recording UI fires no timer by itself: the test fires the repetition when its second is up.
  bool acknowledged = false;
  for (int second = 0; second < 5 && !acknowledged; ++second) {
    if (second > 0) {
      ASSERT_TRUE(g_ui.FireTimer(call::kSetupRepeatTimer));
    }
    acknowledged = WaitFor([&] { return a.Read([&] { return a.session.AttemptAcknowledged(); }); }, 1s);
  }
  EXPECT_TRUE(acknowledged) << "B acknowledged A's CallSetupReq\nA: " << core::DiagnosticLogText()
                            << "\nB: " << ReadFile(diagnosticsB);
  // The attempt ends, and reports, at its next repetition's time.
  ASSERT_TRUE(g_ui.FireTimer(call::kSetupRepeatTimer));

  // Each side's CallReport reaches the server.
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(serverLog).find("CallReport from " + numberB) != std::string::npos &&
           ReadFile(serverLog).find("CallReport from 5550001") != std::string::npos;
  }, 10s)) << ReadFile(serverLog);
  // The server stores its changes about once a second, beside the running server.
  const std::string reportsPath = dir + "/orvane_pairing_reports.txt";
  std::string reports;
  EXPECT_TRUE(WaitFor([&] {
    ChildProcess lister({Bin("ORVANE_DIRECTORY_BIN"), "--db", db, "--reports"}, {}, reportsPath);
    reports = lister.Wait() == 0 ? ReadFile(reportsPath) : "";
    return std::count(reports.begin(), reports.end(), '\n') == 2;
  }, 5s)) << reports;
  // Acknowledged: in the first second, or after a repetition when the machine is busy.
  EXPECT_TRUE(std::regex_search(reports, std::regex("from=127\\.0\\.0\\.51:8200 acknowledged=1 initiator=1 dial_state=2 "
                                                    "repetitions=[0-4] peer_number=" + numberB)))
      << reports;
  EXPECT_TRUE(std::regex_search(reports, std::regex("from=127\\.0\\.0\\.52:8200 acknowledged=1 initiator=0 dial_state=2 "
                                                    "repetitions=[01] peer_number=5550001 peer_name=Phone A")))
      << reports;
  EXPECT_NE(reports.find("own_number=" + numberB + " own_local_ip="), std::string::npos);
  EXPECT_TRUE(phoneB.Running());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("ORVANE_BIND_ADDRESS", kPhoneA.c_str(), 1);
  setenv("ORVANE_DIRECTORY_ADDRESS", kServer.c_str(), 1);
  setenv("ORVANE_DIRECTORY_PORT", std::to_string(kServerPort).c_str(), 1);
  ui::InstallUi(&g_ui);
  return RUN_ALL_TESTS();
}
