// orvane-directory under the load of many phones, on loopback: a real server (built beside this
// program, with a store on disk) and simulated phones, each with a loopback address of its own
// (127.2.x.y, port 8200) as real phones have.
//
// A scenario registers its users (the offline ones in one burst, one KeepAlive each, and then
// waits until the server counts them offline), keeps the online ones sending a KeepAlive every
// 10 seconds, spread evenly, and places lookups between random online phones; each paired phone
// sends its CallReport, as phones do. It measures, over the measured window: the KeepAlives a
// second the server answered, its CPU time as a share of one core (and so the cost of one
// KeepAlive), the lookup round trip (median and 99th percentile), and its resident memory. Then
// the phones send their KeepAlives faster, to show what one server holds under half a core.
//
//   build/release/bin/bench_directory_load                     the three sizes of the README
//   build/release/bin/bench_directory_load REGISTERED ONLINE   one scenario
//
// Needs one file descriptor per online phone (ulimit -n).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_usage.h"
#include "protocol/wire_protocol.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kServer = "127.0.0.200";
constexpr uint16_t kServerPort = 18400;
constexpr int64_t kKeepAlivePeriodMs = 10'000;
constexpr auto kMeasured = std::chrono::seconds(30);
constexpr int kLookupsPerSecond = 20;

int64_t NowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

std::string AddressOf(int phone) {
  return "127.2." + std::to_string(phone / 250) + "." + std::to_string(phone % 250 + 1);
}
std::string NumberOf(int phone) {
  char text[16];
  std::snprintf(text, sizeof text, "1206%07d", phone);
  return text;
}

std::vector<uint8_t> KeepAlive(int phone, uint16_t value) {
  using namespace protocol::keep_alive;
  protocol::OutgoingMessage m(protocol::kKeepAlive, kLength, value);
  char device[21];
  std::snprintf(device, sizeof device, "4F52564E%012d", phone);
  m.PutText(kPhoneNumber, 16, NumberOf(phone));
  m.PutText(kLocalIp, 20, AddressOf(phone));
  m.PutU16(kLocalPort, 8200);
  m.PutText(kUserName, 32, "Load " + std::to_string(phone));
  m.PutText(kVersion, kVersionWidth, kVersionText);
  m.PutText(kDeviceId, kDeviceIdWidth, device);
  m.PutU16(kStatus, 1);
  m.PutBytes(kMarker, kMarkerWidth, kMarkerText, kMarkerWidth);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

std::vector<uint8_t> Lookup(int caller, int callee) {
  protocol::OutgoingMessage m(protocol::kLookupReq, protocol::lookup::kLength, 1);
  m.PutText(protocol::lookup::kOwnNumber, 16, NumberOf(caller));
  m.PutText(protocol::lookup::kCalledNumber, 16, NumberOf(callee));
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

std::vector<uint8_t> CallReport(int phone, const protocol::MessageView& peerInfo) {
  using namespace protocol::call_report;
  protocol::OutgoingMessage m(protocol::kCallReport, kLength, 1);
  m.PutU16(kAcknowledged, 1);
  m.PutU16(kInitiator, peerInfo.U16(protocol::peer_info::kInitiator));
  m.PutU16(kDialState, 2);
  m.PutText(kPeerPhoneNumber, 16, peerInfo.Text(protocol::peer_info::kPeerPhoneNumber, 16));
  m.PutU16(kPeerValue, peerInfo.U16(protocol::peer_info::kPeerValue));
  m.PutText(kOwnPhoneNumber, 16, NumberOf(phone));
  m.PutText(kOwnLocalIp, 20, AddressOf(phone));
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

int BoundSocket(int phone) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(8200);
  inet_pton(AF_INET, AddressOf(phone).c_str(), &sa.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendToServer(int fd, const std::vector<uint8_t>& bytes) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kServerPort);
  inet_pton(AF_INET, kServer.c_str(), &sa.sin_addr);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// The online phones: their sockets, and what the receiving thread counts.
struct OnlinePhones {
  std::vector<int> sockets;
  std::vector<uint16_t> keepAliveValue;
  std::unique_ptr<std::atomic<int64_t>[]> lookupSentUs;  // 0: no lookup waiting for its answer
  std::atomic<int64_t> keepAlivesAnswered{0};             // first pages received
  std::atomic<int64_t> datagramsReceived{0};
  std::atomic<bool> stop{false};
  std::vector<int64_t> roundTripsUs;  // written by the receiving thread only, read after it ended
};

// The receiving thread: drains every phone's socket, times the lookups, sends the CallReports.
void Receive(OnlinePhones& phones, int epoll) {
  std::vector<epoll_event> events(1024);
  std::vector<uint8_t> buffer(65536);
  while (!phones.stop.load(std::memory_order_relaxed)) {
    const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < ready; ++e) {
      const auto phone = static_cast<int>(events[static_cast<size_t>(e)].data.u32);
      const int fd = phones.sockets[static_cast<size_t>(phone)];
      for (;;) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        phones.datagramsReceived.fetch_add(1, std::memory_order_relaxed);
        const protocol::MessageView m{buffer.data(), static_cast<size_t>(got)};
        if (m.Type() == protocol::kOnlineListPage && m.U16(protocol::list_page::kPageNumber) == 1) {
          phones.keepAlivesAnswered.fetch_add(1, std::memory_order_relaxed);
        }
        const bool answersLookup = (m.Type() == protocol::kPeerInfo && m.U16(protocol::peer_info::kInitiator) != 0) ||
                                   m.Type() == protocol::kCallBusy || m.Type() == protocol::kCalleeUnavailable;
        if (answersLookup) {
          const int64_t sent = phones.lookupSentUs[static_cast<size_t>(phone)].exchange(0);
          if (sent != 0) phones.roundTripsUs.push_back(NowUs() - sent);
        }
        if (m.Type() == protocol::kPeerInfo) SendToServer(fd, CallReport(phone, m));
      }
    }
  }
}

struct Window {
  double keepAlivesPerSecondSent = 0;
  double keepAlivesPerSecondAnswered = 0;
  double cpuOfCore = 0;
  double medianLookupMs = 0;
  double p99LookupMs = 0;
  size_t lookups = 0;
};

// Runs the phones' schedule for a while: each sends a KeepAlive every periodMs, phases spread
// evenly; a lookup goes out kLookupsPerSecond times a second.
Window Run(OnlinePhones& phones, pid_t server, int64_t periodMs, std::chrono::seconds length, std::mt19937& random) {
  const size_t online = phones.sockets.size();
  const int64_t start = NowUs();
  const int64_t end = start + std::chrono::duration_cast<std::chrono::microseconds>(length).count();
  const int64_t answeredBefore = phones.keepAlivesAnswered.load();
  const double cpuBefore = bench_support::CpuSecondsOf(server);
  int64_t sent = 0;
  size_t next = 0;
  int64_t nextLookup = start;
  std::uniform_int_distribution<size_t> anyPhone(0, online - 1);
  for (int64_t now = NowUs(); now < end; now = NowUs()) {
    // KeepAlive k of phone j is due at start + (k * online + j) * period / online.
    const auto due = static_cast<size_t>((now - start) * static_cast<int64_t>(online) / (periodMs * 1000));
    for (; next <= due; ++next) {
      const size_t j = next % online;
      SendToServer(phones.sockets[j], KeepAlive(static_cast<int>(j), ++phones.keepAliveValue[j]));
      ++sent;
    }
    for (; nextLookup <= now; nextLookup += 1'000'000 / kLookupsPerSecond) {
      const size_t caller = anyPhone(random), callee = anyPhone(random);
      int64_t idle = 0;
      if (caller == callee || !phones.lookupSentUs[caller].compare_exchange_strong(idle, NowUs())) continue;
      SendToServer(phones.sockets[caller], Lookup(static_cast<int>(caller), static_cast<int>(callee)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Answers still on their way are counted for a moment after the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double seconds = static_cast<double>(NowUs() - start) / 1e6;
  Window w;
  w.cpuOfCore = (bench_support::CpuSecondsOf(server) - cpuBefore) / seconds;
  w.keepAlivesPerSecondSent = static_cast<double>(sent) / seconds;
  w.keepAlivesPerSecondAnswered = static_cast<double>(phones.keepAlivesAnswered.load() - answeredBefore) / seconds;
  phones.stop = true;
  return w;
}

struct Scenario {
  int registered;
  int online;
};

// The users the server has stored (it writes about once a second, beside this reader).
size_t StoredUsers(const fs::path& store) {
  sqlite3* db = nullptr;
  size_t users = 0;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM users", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      users = static_cast<size_t>(sqlite3_column_int64(count, 0));
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return users;
}

void RunScenario(const Scenario& s, const fs::path& bin) {
  const fs::path folder = fs::temp_directory_path() / "orvane_directory_load";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string log = (folder / "server.log").string();
  testing_support::ChildProcess server({(bin / "orvane-directory").string(), "--bind", kServer, "--port",
                                        std::to_string(kServerPort), "--db", (folder / "directory.sqlite").string()},
                                       {}, log);
  if (!testing_support::WaitForText(log, "orvane-directory on UDP", std::chrono::seconds(10))) {
    std::printf("the server did not start\n");
    return;
  }

  // The offline users: one KeepAlive each, as fast as one thread sends them.
  const int offline = s.registered - s.online;
  const int64_t burstStart = NowUs();
  for (int phone = s.online; phone < s.registered; ++phone) {
    const int fd = BoundSocket(phone);
    if (fd < 0) continue;
    SendToServer(fd, KeepAlive(phone, 0));
    close(fd);
  }
  const double burstSeconds = static_cast<double>(NowUs() - burstStart) / 1e6;

  OnlinePhones phones;
  phones.lookupSentUs = std::make_unique<std::atomic<int64_t>[]>(static_cast<size_t>(s.online));
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  for (int phone = 0; phone < s.online; ++phone) {
    const int fd = BoundSocket(phone);
    if (fd < 0) {
      std::printf("cannot open the socket of phone %d (ulimit -n?)\n", phone);
      return;
    }
    phones.sockets.push_back(fd);
    phones.keepAliveValue.push_back(0);
    epoll_event event{EPOLLIN, {}};
    event.data.u32 = static_cast<uint32_t>(phone);
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  }
  std::mt19937 random(8238);
  auto window = [&](int64_t periodMs, std::chrono::seconds length) {
    phones.stop = false;
    std::thread receiver(Receive, std::ref(phones), epoll);
    const size_t lookupsBefore = phones.roundTripsUs.size();
    Window w = Run(phones, server.Pid(), periodMs, length, random);
    receiver.join();
    std::vector<int64_t> trips(phones.roundTripsUs.begin() + static_cast<long>(lookupsBefore), phones.roundTripsUs.end());
    std::sort(trips.begin(), trips.end());
    w.lookups = trips.size();
    if (!trips.empty()) {
      w.medianLookupMs = static_cast<double>(trips[trips.size() / 2]) / 1000;
      w.p99LookupMs = static_cast<double>(trips[std::min(trips.size() - 1, trips.size() * 99 / 100)]) / 1000;
    }
    return w;
  };
  // Warm up until the burst's users are offline (30 seconds), then measure.
  window(kKeepAlivePeriodMs, std::chrono::seconds(32));
  const size_t registeredLines = StoredUsers(folder / "directory.sqlite");
  const Window normal = window(kKeepAlivePeriodMs, kMeasured);
  const long resident = bench_support::ResidentBytesOf(server.Pid());

  std::printf("\n%d registered, %d online\n", s.registered, s.online);
  std::printf("  burst of %d registrations in %.2f s (%.0f a second): %zu of %d registered in all\n", offline,
              burstSeconds, burstSeconds > 0 ? offline / burstSeconds : 0.0, registeredLines, s.registered);
  auto print = [&](const char* what, const Window& w) {
    const double costUs = w.keepAlivesPerSecondAnswered > 0 ? w.cpuOfCore * 1e6 / w.keepAlivesPerSecondAnswered : 0;
    std::printf("  %s: %.0f KeepAlives/s sent, %.0f answered; server CPU %.1f %% of a core (%.1f us a KeepAlive, "
                "so %.0f/s in half a core); %zu lookups, round trip median %.2f ms, p99 %.2f ms\n",
                what, w.keepAlivesPerSecondSent, w.keepAlivesPerSecondAnswered, w.cpuOfCore * 100, costUs,
                costUs > 0 ? 0.5e6 / costUs : 0.0, w.lookups, w.medianLookupMs, w.p99LookupMs);
  };
  print("every 10 s", normal);
  std::printf("  resident memory %.1f MB\n", static_cast<double>(resident) / 1e6);
  // Faster KeepAlives, up to what the per-source limit lets through (one a second).
  for (int64_t periodMs : {5000, 2000, 1250}) {
    const Window fast = window(periodMs, std::chrono::seconds(15));
    print(("every " + std::to_string(periodMs) + " ms").c_str(), fast);
  }
  for (int fd : phones.sockets) close(fd);
  close(epoll);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  std::vector<Scenario> scenarios = {{1000, 1000}, {10'000, 1000}, {100'000, 10'000}};
  if (argc == 3) scenarios = {{std::atoi(argv[1]), std::atoi(argv[2])}};
  for (const Scenario& s : scenarios) {
    if (s.online < 2 || s.online > s.registered) {
      std::fprintf(stderr, "usage: bench_directory_load [REGISTERED ONLINE]\n");
      return 2;
    }
    RunScenario(s, bin);
  }
  return 0;
}
