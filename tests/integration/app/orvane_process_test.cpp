// A whole orvane process on loopback addresses of its own, under the offscreen platform, with
// its boxes answered automatically and written to the UI log.
//
// Addresses: the phone 127.0.0.30 (UDP 8200, TCP 8100), its directory server 127.0.0.31,
// a stranger 127.0.0.33.
#include <gtest/gtest.h>


#include <chrono>
#include <regex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testing_support::UdpEndpoint;

const std::string kPhone = "127.0.0.30";
const std::string kDirectory = "127.0.0.31";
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

testing_support::ChildProcess StartPhone(const std::string& uiLog) {
  const char* bin = std::getenv("ORVANE_BIN");
  return testing_support::ChildProcess({bin != nullptr ? bin : "orvane"},
                                       {{"QT_QPA_PLATFORM", "offscreen"},
                                        {"ORVANE_BIND_ADDRESS", kPhone},
                                        {"ORVANE_DIRECTORY_ADDRESS", kDirectory},
                                        {"ORVANE_DIRECTORY_PORT", std::to_string(kDirectoryPort)},
                                        {"ORVANE_AUTO_ANSWER", "*=ok"},
                                        {"ORVANE_UI_LOG", uiLog},
                                        {"ORVANE_CONFIG_DIR", ::testing::TempDir() + "/orvane_process_config"},
                                        {"ASAN_OPTIONS", "detect_leaks=0"}},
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

}  // namespace
