// orvane-directory relaying calls, on loopback: a real server (built beside this program) and
// simulated pairs of phones behind routers that change their ports (each phone has a loopback
// address of its own, 127.3.x.y, and port 40000, while its KeepAlive says 8200), so that the server
// relays every pair. After registering and pairing, each pair sets its call up as phones do (the
// caller's CallSetupReq, the callee's CallSetupDummyReq, each answered), so that the relay passes
// their video; then every phone sends VideoData as a call does at
// its usual rate (13 pictures a second of 290 bytes: 30 kbit/s) to the relay for the measured
// window. It measures the server's CPU time as a share of one core, and from it the cost of one
// relayed call and the relayed calls one core carries; the share of the datagrams that reached the
// other phone; and the time the relay adds (median and 99th percentile, send to receive).
//
//   build/release/bin/bench_relay_load            the sizes of the README
//   build/release/bin/bench_relay_load PAIRS      one scenario
//
// Needs two file descriptors per pair (the limit is raised as far as the system allows).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_usage.h"
#include "protocol/wire_protocol.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kServer = "127.0.0.201";
constexpr uint16_t kServerPort = 18401;
constexpr uint16_t kPhonePort = 40000;
constexpr int kPicturesPerSecond = 13;
constexpr size_t kPictureBytes = 290;
constexpr auto kMeasured = std::chrono::seconds(10);

int64_t NowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

std::string AddressOf(int phone) { return "127.3." + std::to_string(phone / 250) + "." + std::to_string(phone % 250 + 1); }
std::string NumberOf(int phone) {
  char text[16];
  std::snprintf(text, sizeof text, "1207%07d", phone);
  return text;
}

sockaddr_in At(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  return sa;
}

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

// A phone at home: its KeepAlive names its address there and port 8200.
std::vector<uint8_t> KeepAlive(int phone) {
  char device[21];
  std::snprintf(device, sizeof device, "4F52564F%012d", phone);
  return Bytes(protocol::BuildKeepAlive(1, protocol::KeepAliveFields{NumberOf(phone), "192.168.1.10",
                                                                       "Relay " + std::to_string(phone), device, false}));
}

std::vector<uint8_t> Lookup(int caller, int callee) {
  return Bytes(protocol::BuildLookupReq(1, NumberOf(caller), NumberOf(callee)));
}

struct Result {
  int pairs = 0;
  double relayedPerSecond = 0;  // datagrams into the relay
  double delivered = 0;         // share that reached the other phone
  double cpuShare = 0;          // of one core
  double medianUs = 0, p99Us = 0;
};

// Reads every phone's datagrams until told to stop: answers setup requests as a phone does (to the
// relay, with the request's value), counts VideoData and the time each took.
class Receiver {
 public:
  Receiver(const std::vector<int>& sockets, sockaddr_in relay) : epoll_(epoll_create1(0)), relay_(relay) {
    for (size_t i = 0; i < sockets.size(); ++i) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = sockets[i];
      epoll_ctl(epoll_, EPOLL_CTL_ADD, sockets[i], &e);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() {
    stop_.store(true);
    thread_.join();
    close(epoll_);
  }
  void Measure(bool on) { measuring_.store(on); }
  uint64_t Videos() const { return videos_.load(); }
  uint64_t PeerInfos() const { return peerInfos_.load(); }
  uint64_t Answered() const { return answered_.load(); }
  // Receiver's thread has stopped measuring before this is read.
  std::vector<int64_t> TakeLatencies() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return latencies_;
  }

 private:
  void Run() {
    std::vector<epoll_event> events(256);
    std::vector<uint8_t> buffer(65536);
    while (!stop_.load()) {
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i) {
        for (;;) {
          const ssize_t got = recv(events[i].data.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got < static_cast<ssize_t>(protocol::kHeaderLength)) break;
          if (buffer[1] == protocol::kPeerInfo) peerInfos_.fetch_add(1);
          if (buffer[1] == protocol::kCallSetupReq || buffer[1] == protocol::kCallSetupDummyReq) {
            const protocol::MessageView request{buffer.data(), static_cast<size_t>(got)};
            const protocol::OutgoingMessage reply = protocol::BuildSetupReply(
                buffer[1] == protocol::kCallSetupReq ? protocol::kCallSetupReqAck : protocol::kCallSetupDummyRsp, request);
            sendto(events[i].data.fd, reply.bytes.data(), reply.length, 0, reinterpret_cast<const sockaddr*>(&relay_),
                   sizeof relay_);
            answered_.fetch_add(1);
          }
          if (buffer[1] != protocol::kVideoData || !measuring_.load() || got < 14) continue;
          int64_t sentUs = 0;
          std::memcpy(&sentUs, buffer.data() + 6, sizeof sentUs);
          videos_.fetch_add(1);
          if (latencies_.size() < 2'000'000) latencies_.push_back(NowUs() - sentUs);
        }
      }
    }
  }

  int epoll_;
  sockaddr_in relay_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> answered_{0};
  std::atomic<bool> measuring_{false};
  std::atomic<uint64_t> videos_{0};
  std::atomic<uint64_t> peerInfos_{0};
  std::vector<int64_t> latencies_;  // the receiver thread's until it is read after a pause
  std::thread thread_;
};

Result RunScenario(int pairs, const fs::path& bin) {
  Result result;
  result.pairs = pairs;
  const fs::path dir = fs::temp_directory_path() / "orvane_bench_relay";
  fs::create_directories(dir);
  testing_support::ChildProcess server(
      {(bin / "orvane-directory").string(), "--bind", kServer, "--port", std::to_string(kServerPort)}, {},
      (dir / "server.log").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const sockaddr_in relay = At(kServer, kServerPort);

  const int phones = 2 * pairs;
  std::vector<int> sockets;
  for (int p = 0; p < phones; ++p) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in self = At(AddressOf(p), kPhonePort);
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
      std::fprintf(stderr, "cannot bind %s:%u\n", AddressOf(p).c_str(), kPhonePort);
      std::exit(1);
    }
    sockets.push_back(s);
  }
  Receiver receiver(sockets, relay);
  auto send = [&](int phone, const std::vector<uint8_t>& bytes) {
    sendto(sockets[static_cast<size_t>(phone)], bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&relay),
           sizeof relay);
  };
  for (int p = 0; p < phones; ++p) {
    send(p, KeepAlive(p));
    if (p % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int k = 0; k < pairs; ++k) {
    send(2 * k, Lookup(2 * k, 2 * k + 1));
    if (k % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 50 && receiver.PeerInfos() < static_cast<uint64_t>(phones); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (receiver.PeerInfos() < static_cast<uint64_t>(phones)) {
    std::fprintf(stderr, "only %llu of %d PeerInfos arrived\n", static_cast<unsigned long long>(receiver.PeerInfos()), phones);
  }
  // Each pair's setup: the caller's request waits at the relay for the callee's first datagram.
  for (int k = 0; k < pairs; ++k) {
    send(2 * k, Bytes(protocol::BuildCallSetupReq(static_cast<uint16_t>(k), {NumberOf(2 * k), AddressOf(2 * k), kPhonePort,
                                                                              "Relay", protocol::setup::kFormatWithSize})));
    send(2 * k + 1, Bytes(protocol::BuildCallSetupDummyReq({NumberOf(2 * k + 1), AddressOf(2 * k + 1), kPhonePort, "",
                                                             protocol::setup::kFormatWithSize})));
    if (k % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 50 && receiver.Answered() < static_cast<uint64_t>(phones); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (receiver.Answered() < static_cast<uint64_t>(phones)) {
    std::fprintf(stderr, "only %llu of %d setup requests arrived\n", static_cast<unsigned long long>(receiver.Answered()),
                 phones);
  }

  std::vector<uint8_t> video(kPictureBytes, 0x5A);
  video[0] = protocol::kMessageMagic;
  video[1] = protocol::kVideoData;
  video[2] = static_cast<uint8_t>(kPictureBytes & 0xFF);
  video[3] = static_cast<uint8_t>(kPictureBytes >> 8);
  receiver.Measure(true);
  const double cpuBefore = bench_support::CpuSecondsOf(server.Pid());
  const auto start = Clock::now();
  uint64_t sent = 0;
  uint16_t sequence = 0;
  for (auto next = start; next - start < kMeasured; next += std::chrono::microseconds(1'000'000 / kPicturesPerSecond)) {
    std::this_thread::sleep_until(next);
    ++sequence;
    video[4] = static_cast<uint8_t>(sequence & 0xFF);
    video[5] = static_cast<uint8_t>(sequence >> 8);
    for (int p = 0; p < phones; ++p) {
      const int64_t now = NowUs();
      std::memcpy(video.data() + 6, &now, sizeof now);
      send(p, video);
      ++sent;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu = bench_support::CpuSecondsOf(server.Pid()) - cpuBefore;
  receiver.Measure(false);
  std::vector<int64_t> latencies = receiver.TakeLatencies();
  for (int s : sockets) close(s);

  result.relayedPerSecond = static_cast<double>(sent) / seconds;
  result.delivered = static_cast<double>(receiver.Videos()) / static_cast<double>(sent);
  result.cpuShare = cpu / seconds;
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    result.medianUs = static_cast<double>(latencies[latencies.size() / 2]);
    result.p99Us = static_cast<double>(latencies[latencies.size() * 99 / 100]);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  const fs::path bin = fs::path(argv[0]).parent_path();
  std::vector<int> sizes = {50, 200, 500};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  std::printf("%8s %14s %10s %10s %14s %14s %12s %10s\n", "calls", "datagrams/s", "delivered", "cpu/core",
              "cpu per call", "calls per core", "median us", "p99 us");
  for (int pairs : sizes) {
    const Result r = RunScenario(pairs, bin);
    const double perCall = r.cpuShare / r.pairs;
    std::printf("%8d %14.0f %9.2f%% %9.1f%% %13.3f%% %14.0f %12.0f %10.0f\n", r.pairs, r.relayedPerSecond,
                100 * r.delivered, 100 * r.cpuShare, 100 * perCall, perCall > 0 ? 1.0 / perCall : 0.0, r.medianUs, r.p99Us);
    std::fflush(stdout);
  }
  return 0;
}
