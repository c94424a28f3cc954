// A whole orvane process on loopback addresses of its own, under the offscreen platform, with
// its boxes answered automatically and written to the UI log.
//
// Addresses: the phone 127.0.0.30 (UDP 8200, TCP 8100), its directory server 127.0.0.31,
// a stranger 127.0.0.33.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/wire_protocol.h"
#include "tests/support/loopback.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::UdpEndpoint;

const std::string kPhone = "127.0.0.30";
const std::string kDirectory = "127.0.0.31";
const std::string kStranger = "127.0.0.33";
constexpr uint16_t kDirectoryPort = 18239;

class OrvaneProcess {
 public:
  explicit OrvaneProcess(const std::string& uiLog) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["ORVANE_BIND_ADDRESS"] = kPhone;
    env["ORVANE_DIRECTORY_ADDRESS"] = kDirectory;
    env["ORVANE_DIRECTORY_PORT"] = std::to_string(kDirectoryPort);
    env["ORVANE_AUTO_ANSWER"] = "*=ok";
    env["ORVANE_UI_LOG"] = uiLog;
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* bin = std::getenv("ORVANE_BIN");
    std::string path = bin != nullptr ? bin : "orvane";
    char* argv[] = {path.data(), nullptr};
    spawned_ = posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
  }
  ~OrvaneProcess() {
    if (spawned_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const {
    int status = 0;
    return spawned_ && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = 0;
  bool spawned_ = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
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
  OrvaneProcess phone(uiLog);

  // The keep-alive thread announces the phone as soon as the network is up.
  auto keepAlive = directory.Receive(net::kKeepAlive, 20s);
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
}

TEST(OrvaneProcess, ATakenUdpPortIsReportedAndStartUpGoesOn) {
  const std::string uiLog = FreshLog("orvane_process_taken_ui.jsonl");
  UdpEndpoint directory(kDirectory, kDirectoryPort);
  UdpEndpoint squatter(kPhone, 8200);
  ASSERT_TRUE(directory.bound() && squatter.bound());
  OrvaneProcess phone(uiLog);
  EXPECT_TRUE(WaitForText(uiLog, R"({"kind":"box","caption":null,"text":"UDP Binding Error","answer":"ok"})", 20s))
      << ReadFile(uiLog);
  // Start-up went on: the keep-alive thread still sends, from an unbound socket, and the window lives.
  EXPECT_TRUE(directory.Receive(net::kKeepAlive, 20s).has_value());
  EXPECT_TRUE(phone.Running());
  EXPECT_EQ(ReadFile(uiLog).find("TCP Binding Error"), std::string::npos);
}

}  // namespace
