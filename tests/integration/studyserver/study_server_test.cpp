// orvane-study as the phones meet it: the real server on loopback, uploads through the phone's own
// HTTP client. Bodies up to the limit are stored whole and one byte more is refused; a disk that
// fails stores nothing; uploads to one file never interleave; clients that trickle their requests
// hold back no upload and are cut off; a guesser of the password is locked out; and the server
// refuses to start without a password or on a taken port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "services/http_client.h"
#include "studyserver/study_server.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ReadFile;

const std::string kHost = "127.0.0.63";
const std::string kPassword = "pw&1";
const std::string kDevice = "4F52564E504331323334";
const std::string kCallLogPath = "/research/orvane/fieldstudy/calllogprocess.php";

std::string StudyBin() {
  const char* bin = std::getenv("ORVANE_STUDY_BIN");
  return bin != nullptr ? bin : "orvane-study";
}

std::string Body(const std::string& data) { return "passwd=" + kPassword + "&data=" + data; }

// A log of the given size that starts with the device and holds every kind of byte a log may.
std::string LogOf(size_t size, char fill = 'x') {
  std::string data = kDevice + ", a&b=c\r\n";
  while (data.size() < size) data += std::string(1, fill) + "&=%+\r\n" + std::to_string(data.size());
  data.resize(size);
  return data;
}

// A study server of its own, started by a test.
struct StudyServer {
  StudyServer(uint16_t listenPort, const std::string& name, std::vector<std::string> launcher = {})
      : port(listenPort), folder(fs::path(::testing::TempDir()) / ("orvane_study_" + name)) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    launcher.insert(launcher.end(), {StudyBin(), "--bind", kHost, "--port", std::to_string(port), "--dir",
                                     (folder / "store").string()});
    process = std::make_unique<ChildProcess>(launcher, std::map<std::string, std::string>{{"ORVANE_STUDY_PASSWORD", kPassword}},
                                             (folder / "out.log").string());
    started = testing_support::WaitForText((folder / "out.log").string(), "orvane-study on", 10s);
  }
  std::string Host() const { return kHost + ":" + std::to_string(port); }
  std::string Post(const std::string& body, const std::string& path = kCallLogPath) const {
    const auto result = services::HttpPost(Host(), path, "Orvane", "Content-Type: application/x-www-form-urlencoded", body,
                                           services::HttpTransport{true, ""});
    return result.failedAt == services::HttpStage::Done ? result.answer : "no answer";
  }
  std::string Stored(const std::string& device = kDevice, const std::string& log = "calllog") const {
    return ReadFile((folder / "store" / (device + "_" + log + ".txt")).string());
  }

  uint16_t port;
  fs::path folder;
  std::unique_ptr<ChildProcess> process;
  bool started = false;
};

TEST(StudyServer, BodiesUpToTheLimitAreStoredWholeAndOneByteMoreIsRefused) {
  StudyServer server(18063, "limits");
  ASSERT_TRUE(server.started);
  const size_t prefix = Body("").size();
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  } cases[] = {
      {"a body of one byte", "x", "failure"},
      {"one byte of data", Body("z"), "success"},
      {"a body of 100 KB", Body(LogOf(100 * 1000 - prefix)), "success"},
      {"a body of 8 MiB", Body(LogOf(studyserver::kMaxUploadBytes - prefix)), "success"},
      {"a body one byte over", Body(LogOf(studyserver::kMaxUploadBytes - prefix + 1)), "failure"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(server.Post(c.body), c.answer);
    const std::string data = c.body.substr(std::min(prefix, c.body.size()));
    if (c.answer == "success" && studyserver::DeviceOf(data) == kDevice) expected += data;
    EXPECT_EQ(server.Stored().size(), expected.size());
    EXPECT_TRUE(server.Stored() == expected) << "byte for byte";
  }
  EXPECT_EQ(server.Stored("unknown"), "z");
}

TEST(StudyServer, AFailingDiskStoresNothing) {
  // The server may write files of at most 600,000 bytes: the disk is "full" from there on.
  StudyServer server(18064, "full_disk", {"/usr/bin/prlimit", "--fsize=600000", "--"});
  ASSERT_TRUE(server.started);
  const std::string first = LogOf(100'000, 'a');
  EXPECT_EQ(server.Post(Body(first)), "success");
  EXPECT_EQ(server.Post(Body(LogOf(1'000'000, 'b'))), "failure");
  EXPECT_TRUE(server.Stored() == first) << "the failed upload left nothing behind";
  EXPECT_TRUE(server.process->Running());
  const std::string third = LogOf(100'000, 'c');
  EXPECT_EQ(server.Post(Body(third)), "success") << "the phone's next try goes through";
  EXPECT_TRUE(server.Stored() == first + third);
}

TEST(StudyServer, UploadsToOneFileNeverInterleave) {
  StudyServer server(18065, "concurrent");
  ASSERT_TRUE(server.started);
  constexpr int kUploads = 16;
  constexpr size_t kSize = 300'000;
  std::vector<std::thread> phones;
  std::atomic<int> accepted{0};
  for (int i = 0; i < kUploads; ++i) {
    phones.emplace_back([&, i] {
      std::string data = kDevice + std::string(kSize - kDevice.size() - 2, static_cast<char>('A' + i)) + "\r\n";
      accepted += server.Post(Body(data)) == "success";
    });
  }
  for (std::thread& t : phones) t.join();
  EXPECT_EQ(accepted.load(), kUploads);
  const std::string stored = server.Stored();
  ASSERT_EQ(stored.size(), kUploads * kSize);
  std::vector<bool> seen(kUploads, false);
  for (size_t at = 0; at < stored.size(); at += kSize) {
    const std::string block = stored.substr(at, kSize);
    ASSERT_EQ(block.substr(0, kDevice.size()), kDevice) << "a block starts at " << at;
    const char letter = block[kDevice.size()];
    EXPECT_EQ(block.find_first_not_of(letter, kDevice.size()), kSize - 2) << "one upload, whole, at " << at;
    seen[static_cast<size_t>(letter - 'A')] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kUploads);
}

// A connection from a loopback address of the test's choosing.
int ConnectFrom(const std::string& source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from = testing_support::Address(source, 0);
  bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to = testing_support::Address(kHost, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An upload as a phone sends it, from a loopback address of the test's choosing: the answer's body.
std::string PostFrom(const std::string& source, uint16_t port, const std::string& body) {
  const int fd = ConnectFrom(source, port);
  if (fd < 0) return "no connection";
  const std::string request = "POST " + kCallLogPath + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  close(fd);
  const size_t body_at = answer.find("\r\n\r\n");
  return body_at == std::string::npos ? "no answer" : answer.substr(body_at + 4);
}

// 256 connections from one host trickle a request, a byte every 200 ms: a phone's upload from
// elsewhere is stored all the same, and each trickling connection is closed once it falls behind
// its request's deadline (ten seconds, then 4 kB a second).
TEST(StudyServer, TricklingClientsDoNotStopAnUploadAndAreCutOff) {
  StudyServer server(18066, "slow_clients");
  ASSERT_TRUE(server.started);
  std::vector<int> slow;
  for (int i = 0; i < 256; ++i) {
    const int fd = ConnectFrom("127.0.0.64", server.port);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  // Each sends its request a byte at a time, never finishing.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string request = "POST " + kCallLogPath + " HTTP/1.0\r\nContent-Length: 100\r\nX-Slow: ";
    for (size_t i = 0; !done; ++i) {
      const char byte = i < request.size() ? request[i] : 'a';
      for (int fd : slow) send(fd, &byte, 1, MSG_NOSIGNAL);
      for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(10ms);
    }
  });
  std::this_thread::sleep_for(1s);
  const std::string data = LogOf(1'000'000);
  EXPECT_EQ(server.Post(Body(data)), "success");
  EXPECT_TRUE(server.Stored() == data);
  // Their deadline passes: the server closes every one of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(studyserver::kRequestGraceMs.value + 3000));
  int closed = 0;
  for (int fd : slow) {
    char byte;
    closed += recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_EQ(closed, 256) << "a request that trickles is cut off at its deadline";
  done = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

// Five wrong passwords within a minute from one address: the sixth upload from there is refused,
// even with the right password; an upload from another address is stored.
TEST(StudyServer, GuessingThePasswordLocksTheGuesserOut) {
  StudyServer server(18069, "guessing");
  ASSERT_TRUE(server.started);
  for (int i = 0; i < studyserver::kWrongPasswordsPerMinute; ++i) {
    EXPECT_EQ(PostFrom("127.0.0.65", server.port, "passwd=guess" + std::to_string(i) + "&data=" + LogOf(100)), "failure");
  }
  EXPECT_EQ(PostFrom("127.0.0.65", server.port, Body(LogOf(100, 'g'))), "failure") << "the sixth is refused";
  const std::string data = LogOf(100, 'p');
  EXPECT_EQ(server.Post(Body(data)), "success") << "another address";
  EXPECT_TRUE(server.Stored() == data);
  EXPECT_NE(ReadFile((server.folder / "out.log").string()).find("from 127.0.0.65: failure (wrong password"),
            std::string::npos);
}

TEST(StudyServer, RefusesToStartWithoutAPasswordOrOnATakenPort) {
  StudyServer first(18067, "taken");
  ASSERT_TRUE(first.started);
  const std::string out = (first.folder / "second.log").string();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
    int exitCode;
    std::string message;
  } cases[] = {
      {"no password", {StudyBin(), "--bind", kHost, "--port", "18068"}, {{"ORVANE_STUDY_PASSWORD", ""}}, 2,
       "no password set"},
      {"the port is taken", {StudyBin(), "--bind", kHost, "--port", "18067"}, {{"ORVANE_STUDY_PASSWORD", "other"}}, 1,
       "cannot listen on 127.0.0.63:18067"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message goes to the standard error, which a shell puts beside the output here.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    ChildProcess second(argv, c.environment, out);
    EXPECT_EQ(second.Wait(), c.exitCode);
    EXPECT_NE(ReadFile(out).find(c.message), std::string::npos) << ReadFile(out);
  }
  EXPECT_EQ(first.Post(Body(kDevice + " still here")), "success") << "the first server alone serves the port";
}

}  // namespace
