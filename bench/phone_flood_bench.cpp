// What a flood from the peer costs a phone's memory. BM_PhoneUnderFlood: a real orvane phone
// (offscreen Qt, the test camera) in a call with this program, which is both its directory server
// and its peer; then a million hostile datagrams from the peer's own address and port, as fast as
// one thread sends them: wrong first bytes, undefined types, setup messages cut short, lengths
// that lie, chat lines, Orvane's own messages with any field value, and VideoData of random bytes
// or carrying a real H.264 picture whose parameter sets announce 4096x2176. Counters: the phone's
// resident memory before the flood, its peak during it (VmHWM, reset at the start) and 30 seconds
// after, in MB; the pictures a second the phone sent its peer during the flood (the call going on).
//
//   build/release/bin/bench_phone_flood
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_usage.h"
#include "protocol/wire_protocol.h"
#include "tests/support/encoded_scene.h"
#include "tests/support/loopback.h"
#include "tests/support/phone_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kDatagrams = 1'000'000;

long StatusKilobytes(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return 0;
}

// The peak resident memory counts again from now.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

std::vector<uint8_t> VideoData(uint16_t sequence, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> message(protocol::kHeaderLength + std::min(frame.size(), protocol::kMaxVideoFrameBytes));
  protocol::WriteHeader(message.data(), protocol::kVideoData, static_cast<uint16_t>(message.size()), sequence);
  std::copy_n(frame.begin(), message.size() - protocol::kHeaderLength, message.begin() + protocol::kHeaderLength);
  return message;
}

// The n-th hostile datagram.
std::vector<uint8_t> Hostile(std::mt19937& random, const std::vector<uint8_t>& largeIdr, uint16_t sequence) {
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  const uint8_t callTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 17, 33, 34, 35, 49, 50, 51, 52, 53, 66, 68, 99};
  switch (random() % 9) {
    case 0: {  // a wrong first byte
      auto d = randomBytes(1 + random() % 200);
      d[0] = static_cast<uint8_t>(0x12 + random() % 200);
      return d;
    }
    case 1: {  // a call type, a lying length and a body of random bytes
      auto d = randomBytes(6 + random() % 300);
      d[0] = 0x11;
      d[1] = callTypes[random() % std::size(callTypes)];
      return d;
    }
    case 2: {  // a setup message cut short
      protocol::OutgoingMessage m(static_cast<uint8_t>(1 + random() % 8), 106, static_cast<uint16_t>(random()));
      m.PutText(22, 20, "192.0.2.77");
      auto d = Bytes(m);
      d.resize(random() % 106);
      return d;
    }
    case 3: return Bytes(protocol::BuildChatText(std::u16string(255, u'\u263A'), 1));
    case 4: {  // Orvane's own messages with any field value
      auto d = randomBytes(12 + random() % 40);
      std::memcpy(d.data(), "\x11#", 2);
      d[2] = static_cast<uint8_t>(d.size());
      d[3] = 0;
      std::memcpy(d.data() + 6, random() % 2 ? "ORVQ" : "ORVD", 4);
      d[10] = 1;
      d[11] = static_cast<uint8_t>(1 + random() % 2);
      return d;
    }
    case 5: {  // VideoData of random bytes with start codes and a count that lies
      auto frame = randomBytes(4 + random() % 30000);
      for (size_t at = 4; at + 4 < frame.size(); at += 1 + random() % 2000) std::memcpy(&frame[at], "\0\0\0\1", 4);
      return VideoData(static_cast<uint16_t>(random()), frame);
    }
    case 6:
    case 7: return VideoData(sequence, largeIdr);  // parameter sets for a picture far beyond CIF
    default: {  // a VideoData whose length field and count disagree with what came
      auto d = VideoData(sequence, randomBytes(10 + random() % 1000));
      d[2] = static_cast<uint8_t>(random());
      d[3] = static_cast<uint8_t>(random());
      return d;
    }
  }
}

std::vector<uint8_t> PeerInfo(const std::string& peerNumber, const std::string& peerIp, const std::string& ownIp) {
  using namespace protocol::peer_info;
  protocol::OutgoingMessage info(protocol::kPeerInfo, kMinimumLength, 0);
  info.PutU16(kInitiator, 0);
  info.PutText(kPeerPhoneNumber, 16, peerNumber);
  info.PutText(kPeerUserName, kPeerUserNameWidth, "Flood");
  info.PutText(kPeerIp, 20, peerIp);
  info.PutU16(kPeerPort, 8200);
  info.PutText(kOwnPublicIp, 20, ownIp);
  info.PutU16(kOwnPublicPort, 8200);
  return Bytes(info);
}

void BM_PhoneUnderFlood(benchmark::State& state) {
  const std::string directory = "127.0.0.46";
  constexpr uint16_t kDirectoryPort = 18246;
  const std::string peerIp = "127.0.0.48";
  const fs::path root = fs::temp_directory_path() / "orvane_bench_flood";
  for (auto _ : state) {
    testing_support::UdpEndpoint server(directory, kDirectoryPort);
    testing_support::UdpEndpoint peer(peerIp, 8200);
    if (!server.bound() || !peer.bound()) {
      state.SkipWithError("the directory server's or the peer's address is taken");
      return;
    }
    setenv("ORVANE_BIN_DIR", fs::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
    testing_support::PhoneSetup setup{"", directory, kDirectoryPort, "Connection=yes,*=ok", {}};
    testing_support::Phone alice{"Alice", "12065550471", "127.0.0.47", {}, nullptr, ""};
    testing_support::StartPhone(alice, root, setup);
    const pid_t pid = alice.process->Pid();
    // The phone registers; this program pairs it with itself as the caller, and calls.
    if (!server.Receive(protocol::kKeepAlive, std::chrono::seconds(20))) {
      state.SkipWithError("the phone did not register");
      return;
    }
    server.SendTo(alice.address, 8200, PeerInfo("12065550472", peerIp, alice.address));
    protocol::SetupFields self{"12065550472", peerIp, 8200, "Flood", protocol::setup::kFormatWithSize};
    peer.SendTo(alice.address, 8200, Bytes(protocol::BuildCallSetupReq(4242, self)));
    if (!peer.Receive(protocol::kCallAccept, std::chrono::seconds(20))) {
      state.SkipWithError("the call did not come up");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::vector<uint8_t> largeIdr = testing_support::EncodeFlatPictures(4096, 2176, 1, 0).at(0);
    const long before = StatusKilobytes(pid, "VmRSS");
    ResetPeak(pid);

    // The phone's own pictures, counted as they reach the peer.
    std::atomic<bool> flooding{true};
    std::atomic<int> pictures{0};
    std::thread counter([&] {
      while (flooding) {
        if (auto d = peer.Receive(protocol::kVideoData, std::chrono::milliseconds(200))) ++pictures;
      }
    });
    std::mt19937 random(2027);
    const auto start = Clock::now();
    for (int i = 0; i < kDatagrams; ++i) {
      peer.SendTo(alice.address, 8200, Hostile(random, largeIdr, static_cast<uint16_t>(i)));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    flooding = false;
    counter.join();
    const long peak = StatusKilobytes(pid, "VmHWM");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const long after = StatusKilobytes(pid, "VmRSS");
    const bool alive = alice.process->Running();
    state.counters["rss_before_mb"] = static_cast<double>(before) / 1024;
    state.counters["rss_peak_mb"] = static_cast<double>(peak) / 1024;
    state.counters["rss_30s_after_mb"] = static_cast<double>(after) / 1024;
    state.counters["flood_seconds"] = seconds;
    state.counters["phone_pictures_per_s"] = pictures / seconds;
    if (!alive) state.SkipWithError("the phone ended during the flood");
  }
}
BENCHMARK(BM_PhoneUnderFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
