// How long a phone's upload takes at orvane-study while slow clients hold connections open:
// the real server (built beside this program) on loopback, a call log of 1 MB posted through the
// phone's own HTTP client, and 0, 64 or 256 other connections from one other host (127.0.0.202)
// that send their request a byte every 200 ms and never finish it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/http_client.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kHost = "127.0.0.201";
constexpr uint16_t kPort = 18401;
const std::string kPath = "/research/orvane/fieldstudy/calllogprocess.php";

void BM_UploadWhileSlowClientsWait(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "orvane_study_bench";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  testing_support::ChildProcess server({(bin / "orvane-study").string(), "--bind", kHost, "--port", std::to_string(kPort),
                                        "--dir", (folder / "store").string()},
                                       {{"ORVANE_STUDY_PASSWORD", "pw"}}, (folder / "out.log").string());
  if (!testing_support::WaitForText((folder / "out.log").string(), "orvane-study on", std::chrono::seconds(10))) {
    state.SkipWithError("the study server did not start");
    return;
  }
  std::vector<int> slow;
  for (int i = 0; i < state.range(0); ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.202", &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    inet_pton(AF_INET, kHost.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string request = "POST " + kPath + " HTTP/1.0\r\nContent-Length: 100\r\nX-Slow: ";
    for (size_t i = 0; !done; ++i) {
      const char byte = i < request.size() ? request[i] : 'a';
      for (int fd : slow) send(fd, &byte, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string log = "4F52564E504331323334, outgoing, missed, Ann & Bo=1\r\n";
  while (log.size() < 1'000'000) log += log;
  log.resize(1'000'000);
  const std::string body = "passwd=pw&data=" + log;
  for (auto _ : state) {
    const services::HttpPostResult result =
        services::HttpPost(kHost + ":" + std::to_string(kPort), kPath, "Orvane", "Content-Type: application/x-www-form-urlencoded", body,
                           services::HttpTransport{true, ""});
    if (result.answer != "success") state.SkipWithError("the upload was refused");
  }
  done = true;
  trickle.join();
  for (int fd : slow) close(fd);
  state.counters["slow_connections"] = static_cast<double>(slow.size());
}
BENCHMARK(BM_UploadWhileSlowClientsWait)->ArgName("slow_clients")->Arg(0)->Arg(64)->Arg(256)->Iterations(20)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
