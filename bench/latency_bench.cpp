// How late the peer's pictures are shown, what a running call costs, and what a flood from the
// peer's address takes from it.
//
// BM_CaptureToDisplay: two phones' pipelines, each in a process of its own (forked, so each has its
// own process state), on 127.0.0.41 and 127.0.0.42: a test camera that numbers its pictures and
// notes when it delivered each one (in memory both processes share), the media graph's filters
// (capture, encoder stage, decoder stage, renderer), VideoData over UDP through the network
// endpoints and the call session's receiver, the receive ring. The renderer's surface reads the
// number of every new picture it is handed and looks up when the peer's camera delivered it:
// capture-to-display latency, median and 95th percentile. Also the bit rate each side sends, the
// new pictures each side shows a second, and each pipeline process's CPU time as a fraction of one
// core (and how much of it the test camera spent drawing, which a real camera does not cost). The
// first argument shifts Bob's camera against Alice's: received pictures are decoded as they
// arrive, so the phase between the two cameras should not matter. The second (cif25) turns Orvane's
// extension on in both: they announce themselves and send each other CIF at 25 pictures a second,
// of the test scene with a webcam's grain so that the encoder spends what a real picture costs.
//
// BM_VideoUnderFlood: the same two pipelines while this program sends Alice malformed datagrams
// (a wrong first byte, an undefined type, call messages with bodies of random bytes) from Bob's
// address, as many a second as the argument asks (0: as fast as one thread sends). Alice's UDP
// receive thread handles them beside Bob's video: the datagrams it handled a second (sent, less
// what the kernel dropped at Alice's socket), that thread's CPU as a fraction of one core, and the
// pictures Alice still shows a second and how late.
//
// BM_RunningCallCpu: two real orvane processes (offscreen Qt, test camera) on 127.0.0.43 and
// 127.0.0.44 in a call that this program sets up in the directory server's place; the CPU time of
// each whole process during 20 seconds of the call, as a fraction of one core; with cif25, the
// extension on and the test scene with grain.
//
//   build/release/bin/bench_latency
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_usage.h"
#include "core/phone_state.h"
#include "net/network.h"
#include "platform/settings.h"
#include "media/capture.h"
#include "media/filter.h"
#include "media/test_scene.h"
#include "media/video_renderer.h"
#include "net/endpoints.h"
#include "net/senders.h"
#include "protocol/wire_protocol.h"
#include "secure/handshake.h"
#include "secure/sealed_channel.h"
#include "tests/support/baresip.h"
#include "tests/support/fake_call_ports.h"
#include "tests/support/loopback.h"
#include "tests/support/phone_process.h"
#include "call/call_session.h"
#include "call/live_ports.h"
#include "call/session_receiver.h"
#include "video/video_session.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kCounterPeriod = 1 << media::kTestSceneCounterBits;
constexpr int kMaxSamples = 4096;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kMeasured = std::chrono::seconds(20);

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double CpuSecondsOfThisProcess() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One side's part of the memory both pipeline processes share. Written by one process, read by
// the other or by the parent after the child ended; the clock is the same for all (CLOCK_MONOTONIC).
struct SideRecord {
  std::atomic<int64_t> capturedNs[kCounterPeriod];  // when this side's camera delivered picture n (mod period)
  int64_t latencyNs[kMaxSamples];                   // of the peer's pictures this side showed
  int samples;
  int shown;             // new pictures shown while measuring
  int unreadable;        // pictures whose number could not be read
  int64_t bytesSent;     // VideoData bytes sent while measuring
  double cpuSeconds;     // this process, while measuring
  double cameraCpuSeconds;  // of which the test camera spent drawing its pictures
  double seconds;        // length of the measurement
  bool ok;
};
struct Shared {
  SideRecord side[2];
  std::atomic<bool> measuring;
  int64_t cameraStartNs[2];  // each camera's first picture: their phase is the benchmark's argument
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The test scene at 640x480 and 30 pictures a second, each one's delivery time noted; with grain
// (as a real camera's picture costs the encoder) when asked.
class StampingCamera final : public media::CameraSource {
 public:
  StampingCamera(SideRecord* record, uint32_t seed, int64_t startNs, const std::atomic<bool>* measuring, bool grain)
      : record_(record), seed_(seed), start_(Clock::time_point(std::chrono::nanoseconds(startNs))), measuring_(measuring),
        grain_(grain) {}
  std::vector<media::PictureSize> Sizes() override { return {{640, 480}}; }
  int PicturesPerSecond() override { return 30; }
  bool Open(media::PictureSize size) override {
    size_ = size;
    return true;
  }
  bool ReadPicture(uint8_t* bgr) override {
    std::this_thread::sleep_until(start_ + std::chrono::microseconds(frame_ * 1000000LL / 30));
    const double cpuBefore = ThreadCpuSeconds();
    media::RenderTestScene(bgr, size_.width, size_.height, frame_, seed_, grain_);
    record_->capturedNs[frame_ % kCounterPeriod].store(NowNs(), std::memory_order_release);
    if (measuring_->load(std::memory_order_relaxed)) record_->cameraCpuSeconds += ThreadCpuSeconds() - cpuBefore;
    ++frame_;
    return true;
  }
  void Close() override {}

 private:
  SideRecord* record_;
  uint32_t seed_;
  media::PictureSize size_{0, 0};
  Clock::time_point start_;
  const std::atomic<bool>* measuring_;
  bool grain_;
  uint32_t frame_ = 0;
};

// The renderer's window: each new picture's number tells when the peer's camera delivered it.
class MeasuringSurface final : public media::VideoSurface {
 public:
  MeasuringSurface(SideRecord* me, const SideRecord* peer, const std::atomic<bool>* measuring)
      : me_(me), peer_(peer), measuring_(measuring) {}
  void Present(const uint8_t* bgrBottomUp, int width, int height) override {
    const int64_t now = NowNs();
    const int counter = media::ReadTestSceneCounter(bgrBottomUp, width, height);
    if (counter == last_) return;  // the same picture again: nothing new reached this side
    last_ = counter;
    if (!measuring_->load(std::memory_order_acquire)) return;
    if (counter < 0) {
      ++me_->unreadable;
      return;
    }
    ++me_->shown;
    const int64_t captured = peer_->capturedNs[counter].load(std::memory_order_acquire);
    const int64_t latency = now - captured;
    if (captured == 0 || latency < 0 || latency > 5'000'000'000 || me_->samples >= kMaxSamples) return;
    me_->latencyNs[me_->samples++] = latency;
  }
  void Place(int, int, int, int) override {}
  void SetVisible(bool) override {}

 private:
  SideRecord* me_;
  const SideRecord* peer_;
  const std::atomic<bool>* measuring_;
  int last_ = -2;
};

// The call session's thread in a pipeline process: what the receive threads post runs here, in
// order. The session is told of a call that comes up at once; its timers never fire, which only
// keeps the call's clock still.
class PipelineLoop final : public call::Loop {
 public:
  PipelineLoop() : thread_([this] { Run(); }) {}
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
    wake_.notify_one();
  }
  void StartTimer(int, core::Milliseconds) override {}
  void StopTimer(int) override {}
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }

 private:
  [[noreturn]] void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !posted_.empty(); });
      std::function<void()> work = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      work();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::thread thread_;
};

// One side's phone: its state and network, and a call session with recording ports on its own
// thread.
struct PipelinePhone {
  core::PhoneState state;
  net::Network network{state, net::NetworkConfigFromSettings(platform::ReadSettings())};
  PipelineLoop loop;
  testing_support::FakeTransport transport;
  testing_support::SessionOverFakes call{state, loop, transport, network.Config().directory};
};

// One side, in its own process: network endpoints bound to its address, the peer named as in a
// call, the filters of the media graph with the stamping camera and the measuring surface. With
// the extension on both sides they send each other CIF at 25 pictures a second (the camera with
// grain); without it, the standard pictures.
[[noreturn]] void RunPipeline(Shared* shared, int me, const std::string& address, const std::string& peerAddress, bool extended) {
  SideRecord* record = &shared->side[me];
  const SideRecord* peer = &shared->side[1 - me];
  setenv("ORVANE_BIND_ADDRESS", address.c_str(), 1);
  auto* phone = new PipelinePhone();  // lives until the process ends, as the phone's does
  // As the session publishes its peer when a call comes up.
  phone->state.call.peerIp.Set(peerAddress);
  core::Put(phone->state.call.peerPort, 8200);
  std::vector<uint8_t> preview;
  video::PeerWays ways = call::NetworkPeerWays(phone->network);
  ways.sendVideoData = [record, shared, phone](const uint8_t* frame, uint16_t sequence, size_t size) {
    const int sent = phone->network.Send().SendVideoData(frame, sequence, size);
    if (sent > 0 && shared->measuring.load(std::memory_order_relaxed)) record->bytesSent += sent;
  };
  auto* video = new video::VideoService(extended, ways);  // lives until the process ends, as the phone's does
  video::WindowHooks window;
  window.createPreview = [&preview](int width, int height) { preview.assign(static_cast<size_t>(width) * height * 3, 0); };
  window.storePreview = [&preview](const uint8_t* pixels, size_t size) {
    std::copy(pixels, pixels + std::min(size, preview.size()), preview.begin());
  };
  window.invalidatePreview = [] {};
  window.videoRect = [] { return ui::Rect{0, 0, 176, 144}; };
  window.ownerWindow = record;
  video->InstallWindowHooks(window);
  testing_support::SessionOverFakes* session = &phone->call;
  auto* receiver = new call::SessionReceiver(session->session, video);
  if (!phone->network.Start(receiver).started) _exit(2);
  // The call session takes the peer's media only in a call with it: this side called the peer,
  // which accepted.
  platform::Ipv4Endpoint peerAt{0, 8200};
  if (!platform::ParseIpv4(peerAddress, &peerAt.address)) _exit(2);
  session->session.Post(call::PeerInfoArrived{protocol::PeerInfoFields{true, "12065550499", "Peer", 1, peerAddress, 8200, address, 8200}});
  session->session.Post(call::CallAcceptArrived{protocol::SetupBody{"12065550499", peerAddress, 8200, "Peer", 1005, 176, 144},
                                                call::Origin{net::Transport::Udp, peerAt, false}});
  while (session->session.MediaPeer() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  phone->network.Receive().HearPeer(peerAt);  // the recording transport only notes it
  media::InstallVideoSurfaceFactory(
      [=] { return std::make_unique<MeasuringSurface>(record, peer, &shared->measuring); });
  // The call's media as the phone builds and starts it, with the stamping camera.
  std::vector<uint8_t> ringBuffer(video::kReceiveRingBytes);
  auto camera = std::make_unique<StampingCamera>(record, media::TestSceneSeed(address), shared->cameraStartNs[me],
                                                 &shared->measuring, extended);
  if (!video->Build(176, 144, ringBuffer.data(), std::move(camera)) || !video->Start()) _exit(3);
  video->SetInCall(true);

  // The parent starts the measurement for both sides at once.
  while (!shared->measuring.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpuBefore = CpuSecondsOfThisProcess();
  const auto start = Clock::now();
  while (shared->measuring.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  record->cpuSeconds = CpuSecondsOfThisProcess() - cpuBefore;
  record->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  video->SetInCall(false);
  video->Stop();
  record->ok = true;
  _exit(0);
}

double Percentile(std::vector<int64_t> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return static_cast<double>(values[at]) / 1e6;
}

const char* const kSideNames[] = {"alice", "bob"};
const std::string kSideAddresses[] = {"127.0.0.41", "127.0.0.42"};

// The datagrams a drop at this local address's UDP socket counted so far (/proc/net/udp, whose
// addresses are hexadecimal in the host's byte order).
uint64_t KernelDropsAt(const std::string& ip, uint16_t port) {
  in_addr address{};
  inet_pton(AF_INET, ip.c_str(), &address);
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", address.s_addr, port);
  std::ifstream table("/proc/net/udp");
  for (std::string line; std::getline(table, line);) {
    if (line.find(local) == std::string::npos) continue;
    const size_t last = line.find_last_not_of(' ');
    const size_t field = line.find_last_of(' ', last);
    return std::strtoull(line.c_str() + field + 1, nullptr, 10);
  }
  return 0;
}

// A mix of what the receive path must drop or keep to its budget: half with a wrong first byte,
// a quarter of an undefined type, a quarter call messages whose bodies are random bytes.
std::vector<std::vector<uint8_t>> MalformedDatagrams() {
  const uint8_t undefined[] = {0, 9, 16, 18, 32, 36, 48, 53, 64, 70, 128, 255};
  const uint8_t callTypes[] = {protocol::kCallSetupReq,     protocol::kCallAccept,      protocol::kCallReject,
                               protocol::kCallBusy,         protocol::kCalleeUnavailable, protocol::kCallSetupReqAck,
                               protocol::kCallSetupDummyRsp, protocol::kChatText,       protocol::kVideoHiddenState,
                               protocol::kCallCancel};
  std::mt19937 random(41);
  std::vector<std::vector<uint8_t>> datagrams(4096);
  for (size_t i = 0; i < datagrams.size(); ++i) {
    std::vector<uint8_t>& d = datagrams[i];
    d.resize(1 + random() % 200);
    for (uint8_t& b : d) b = static_cast<uint8_t>(random());
    if (i % 2 == 0) {
      if (d[0] == protocol::kMessageMagic) d[0] = 0;
    } else if (d.size() > 1) {
      d[0] = protocol::kMessageMagic;
      d[1] = i % 4 == 1 ? undefined[random() % std::size(undefined)] : callTypes[random() % std::size(callTypes)];
    }
  }
  return datagrams;
}

struct FloodOutcome {
  uint64_t sent = 0;
  uint64_t droppedByKernel = 0;
  double receiveThreadCpuSeconds = 0;
  double seconds = 0;
};

// Sends the malformed mix from Bob's address (a port of its own) at Alice for the measurement,
// perSecond a second in steps of a millisecond, or as fast as it goes when perSecond is 0.
FloodOutcome Flood(pid_t alice, int64_t perSecond) {
  const std::vector<std::vector<uint8_t>> datagrams = MalformedDatagrams();
  testing_support::UdpEndpoint flooder(kSideAddresses[1], 0);
  const uint64_t dropsBefore = KernelDropsAt(kSideAddresses[0], 8200);
  const double threadBefore = bench_support::ThreadCpuSecondsOf(alice, "udp-receive");
  FloodOutcome outcome;
  const auto start = Clock::now();
  const auto end = start + kMeasured;
  for (auto step = start; Clock::now() < end;) {
    const uint64_t due = perSecond > 0 ? static_cast<uint64_t>(static_cast<double>(perSecond) * std::chrono::duration<double>(
                                                                                step - start + std::chrono::milliseconds(1))
                                                                                .count())
                                       : outcome.sent + 64;
    for (; outcome.sent < due; ++outcome.sent) {
      const std::vector<uint8_t>& d = datagrams[outcome.sent % datagrams.size()];
      flooder.SendTo(kSideAddresses[0], 8200, d.data(), d.size());
    }
    if (perSecond > 0) {
      step += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(step);
    }
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.receiveThreadCpuSeconds = bench_support::ThreadCpuSecondsOf(alice, "udp-receive") - threadBefore;
  outcome.droppedByKernel = KernelDropsAt(kSideAddresses[0], 8200) - dropsBefore;
  return outcome;
}

// Both pipelines through the warm-up and the measurement, with a flood at Alice during it when
// floodPerSecond is not negative.
void MeasureCall(benchmark::State& state, int64_t bobLaterMs, int64_t floodPerSecond, bool extended = false) {
  for (auto _ : state) {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      state.SkipWithError("no shared memory");
      return;
    }
    auto* shared = new (memory) Shared();
    // Both cameras start a second from now, Bob's later by the argument's milliseconds.
    shared->cameraStartNs[0] = NowNs() + 1'000'000'000;
    shared->cameraStartNs[1] = shared->cameraStartNs[0] + bobLaterMs * 1'000'000;
    pid_t children[2];
    for (int side = 0; side < 2; ++side) {
      children[side] = fork();
      if (children[side] == 0) RunPipeline(shared, side, kSideAddresses[side], kSideAddresses[1 - side], extended);
    }
    std::this_thread::sleep_for(kWarmUp);
    shared->measuring.store(true, std::memory_order_release);
    FloodOutcome flood;
    if (floodPerSecond >= 0) {
      flood = Flood(children[0], floodPerSecond);
    } else {
      std::this_thread::sleep_for(kMeasured);
    }
    shared->measuring.store(false, std::memory_order_release);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    for (int side = 0; side < 2; ++side) {
      const SideRecord& r = shared->side[side];
      if (!r.ok) {
        state.SkipWithError("a pipeline did not run (its addresses or ports may be taken)");
        break;
      }
      if (r.shown == 0) {
        state.SkipWithError("no picture of the peer was shown: the measurement would say nothing");
        break;
      }
      const std::vector<int64_t> latencies(r.latencyNs, r.latencyNs + r.samples);
      const std::string n = kSideNames[side];
      state.counters[n + "_latency_median_ms"] = Percentile(latencies, 0.5);
      state.counters[n + "_latency_p95_ms"] = Percentile(latencies, 0.95);
      state.counters[n + "_sends_kbit_s"] = static_cast<double>(r.bytesSent) * 8 / 1000 / r.seconds;
      state.counters[n + "_shows_pictures_s"] = r.shown / r.seconds;
      state.counters[n + "_unreadable"] = r.unreadable;
      state.counters[n + "_pipeline_cpu_of_core"] = r.cpuSeconds / r.seconds;
      state.counters[n + "_test_camera_cpu_of_core"] = r.cameraCpuSeconds / r.seconds;
    }
    if (floodPerSecond >= 0 && flood.seconds > 0) {
      state.counters["flood_sent_s"] = static_cast<double>(flood.sent) / flood.seconds;
      state.counters["flood_handled_s"] = static_cast<double>(flood.sent - std::min(flood.sent, flood.droppedByKernel)) /
                                          flood.seconds;
      state.counters["kernel_dropped_s"] = static_cast<double>(flood.droppedByKernel) / flood.seconds;
      state.counters["alice_udp_receive_thread_cpu_of_core"] = flood.receiveThreadCpuSeconds / flood.seconds;
    }
    shared->~Shared();
    munmap(memory, sizeof(Shared));
  }
}

void BM_CaptureToDisplay(benchmark::State& state) { MeasureCall(state, state.range(0), -1, state.range(1) != 0); }
BENCHMARK(BM_CaptureToDisplay)->ArgNames({"bob_camera_later_ms", "cif25"})->Args({0, 0})->Args({8, 0})->Args({17, 0})
    ->Args({25, 0})->Args({0, 1})->Args({17, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_VideoUnderFlood(benchmark::State& state) { MeasureCall(state, 0, state.range(0)); }
BENCHMARK(BM_VideoUnderFlood)->ArgName("malformed_per_s")->Arg(50'000)->Arg(100'000)->Arg(0)
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<uint8_t> PeerInfoFor(const testing_support::Phone& peer, const testing_support::Phone& receiver, bool initiator) {
  using namespace protocol::peer_info;
  protocol::OutgoingMessage info(protocol::kPeerInfo, kMinimumLength, 0);
  info.PutU16(kInitiator, initiator ? 1 : 0);
  info.PutText(kPeerPhoneNumber, 16, peer.number);
  info.PutText(kPeerUserName, kPeerUserNameWidth, peer.name);
  info.PutText(kPeerIp, 20, peer.address);
  info.PutU16(kPeerPort, 8200);
  info.PutText(kOwnPublicIp, 20, receiver.address);
  info.PutU16(kOwnPublicPort, 8200);
  return {info.bytes.begin(), info.bytes.begin() + info.length};
}

// The setup of a benchmark's phone processes, whose directory server is this program on the
// endpoint's address; none (the benchmark skipped) when the address is taken.
std::optional<testing_support::PhoneSetup> RunningCallSetup(benchmark::State& state, const testing_support::UdpEndpoint& server) {
  if (!server.bound()) {
    state.SkipWithError("the directory server's address is taken");
    return std::nullopt;
  }
  // The phone is built beside this program.
  setenv("ORVANE_BIN_DIR", fs::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
  return testing_support::PhoneSetup{"", server.ip(), server.port(), "Connection=yes,*=ok", {}};
}

void BM_RunningCallCpu(benchmark::State& state) {
  const std::string directory = "127.0.0.45";
  constexpr uint16_t kDirectoryPort = 18245;
  const fs::path root = fs::temp_directory_path() / "orvane_bench_call";
  for (auto _ : state) {
    testing_support::UdpEndpoint server(directory, kDirectoryPort);
    std::optional<testing_support::PhoneSetup> ready = RunningCallSetup(state, server);
    if (!ready) return;
    testing_support::PhoneSetup setup = *ready;
    // The extension on: CIF at 25 a second of the test scene with grain; off: the standard call.
    setup.extensions = state.range(0) != 0;
    if (setup.extensions) setup.camera = "test:30:grain";
    testing_support::Phone alice{"Alice", "12065550401", "127.0.0.43", {}, nullptr, ""};
    testing_support::Phone bob{"Bob", "12065550402", "127.0.0.44", {}, nullptr, ""};
    testing_support::StartPhone(alice, root, setup);
    testing_support::StartPhone(bob, root, setup);
    // Both register (their KeepAlive reaches this program), then each is told of the other.
    const bool registered = server.Receive(protocol::kKeepAlive, std::chrono::seconds(20)).has_value() &&
                            server.Receive(protocol::kKeepAlive, std::chrono::seconds(20)).has_value();
    server.SendTo(bob.address, 8200, PeerInfoFor(alice, bob, false));
    server.SendTo(alice.address, 8200, PeerInfoFor(bob, alice, true));
    const bool up = registered && alice.Logged("Connected to " + bob.number, std::chrono::seconds(20)) &&
                    bob.Logged("Connected to " + alice.number, std::chrono::seconds(5));
    if (!up) {
      state.SkipWithError("the call did not come up");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const double aliceBefore = bench_support::CpuSecondsOf(alice.process->Pid());
    const double bobBefore = bench_support::CpuSecondsOf(bob.process->Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["alice_process_cpu_of_core"] = (bench_support::CpuSecondsOf(alice.process->Pid()) - aliceBefore) / seconds;
    state.counters["bob_process_cpu_of_core"] = (bench_support::CpuSecondsOf(bob.process->Pid()) - bobBefore) / seconds;
  }
}
BENCHMARK(BM_RunningCallCpu)->ArgName("cif25")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same phone process in a SIP call at CIF 25 with Debian's baresip (which calls it, and which
// sends its own CIF 25): the phone's CPU, to set beside the Orvane call's above; argument 1: the
// call's media is SRTP keyed by DTLS.
void BM_RunningSipCallCpu(benchmark::State& state) {
  const std::string directory = "127.0.0.46";
  constexpr uint16_t kDirectoryPort = 18246;
  const fs::path root = fs::temp_directory_path() / "orvane_bench_sip_call";
  for (auto _ : state) {
    testing_support::UdpEndpoint server(directory, kDirectoryPort);
    std::optional<testing_support::PhoneSetup> ready = RunningCallSetup(state, server);
    if (!ready) return;
    testing_support::PhoneSetup setup = *ready;
    setup.camera = "test:30:grain";
    testing_support::Phone alice{"Alice", "12065550403", "127.0.0.47", {}, nullptr, ""};
    setup.environment["ORVANE_SIP_ADDRESS"] = alice.address + ":15300";
    setup.environment["ORVANE_SIP_MEDIA_PORTS"] = "44400-44499";
    testing_support::StartPhone(alice, root, setup);
    testing_support::BaresipSetup peer{"127.0.0.48", 15310, 15315, 44600, false};
    peer.dtlsSrtp = state.range(0) == 1;
    testing_support::Baresip baresip(root / "baresip", peer);
    if (!server.Receive(protocol::kKeepAlive, std::chrono::seconds(20)) || !baresip.Start() ||
        !baresip.Command("dial", "sip:alice@" + alice.address + ":15300") ||
        !alice.Logged("Connected to Bob Baresip", std::chrono::seconds(20))) {
      state.SkipWithError("the SIP call did not come up");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const double before = bench_support::CpuSecondsOf(alice.process->Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["alice_process_cpu_of_core"] = (bench_support::CpuSecondsOf(alice.process->Pid()) - before) / seconds;
  }
}
BENCHMARK(BM_RunningSipCallCpu)->ArgName("srtp")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One side's sealing of its own VideoData and opening of the peer's, for a VideoData of the
// argument's size: the time of one seal and one open, and what 25 of each a second (CIF at 25,
// one VideoData a picture) cost as a fraction of one core.
void BM_SealAndOpen(benchmark::State& state) {
  secure::CallKey a{}, b{};
  a.fill(3);
  b.fill(4);
  secure::SealedChannel mine(1, a, b, 0), peers(1, b, a, 0);
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<uint8_t> video(protocol::kVideoMessageCapacity);
  const size_t length = protocol::BuildVideoData(video.data(), video.size(), frame.data(), 1, frame.size());
  std::vector<uint8_t> sealed(net::kUdpReceiveBufferSize), opened(net::kUdpReceiveBufferSize);
  const auto start = Clock::now();
  for (auto _ : state) {
    const size_t n = mine.Seal(video.data(), length, sealed.data(), sealed.size(), 0);
    const secure::OpenResult result = peers.Open(protocol::MessageView{sealed.data(), n}, opened.data(), opened.size(), 0);
    if (result.outcome != secure::OpenOutcome::Opened) state.SkipWithError("a sealed VideoData did not open");
    benchmark::DoNotOptimize(opened.data());
  }
  const double secondsEach = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
  state.counters["core_fraction_at_25_a_second"] = 25 * secondsEach;
}
BENCHMARK(BM_SealAndOpen)->ArgName("videodata_bytes")->Arg(1500)->Arg(5000)->Arg(20000)->Arg(32762);

// The handshake over a path that loses datagrams: the caller's Commit and Reveal repeated as the
// session repeats them (every kHandshakeRepeatMs, at most kHandshakeRepeats times each), each
// datagram lost at the argument's rate, 20 ms one way, on a clock of its own (no waiting). For
// each of many dials: when both sides have the call's keys, from the Commit. The callee's answer
// comes at least kAnswerDelayMs after the request, so a handshake finished by then adds nothing
// to the time until the first picture; what it adds is the time past that, at most
// kHandshakeWaitMs before the call goes on without it.
void BM_HandshakeUnderLoss(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100;
  constexpr int64_t kOneWayMs = 20;
  std::mt19937 random(42);
  std::bernoulli_distribution lost(loss);
  const secure::DeviceKey aliceKey = secure::DeviceKey::Generate(), bobKey = secure::DeviceKey::Generate();
  std::vector<int64_t> finishedAt;
  int unfinished = 0;
  int64_t added = 0;
  for (auto _ : state) {
    secure::CallBinding callerSide{secure::Role::Caller, 7, "1001", "2002", "A1", protocol::private_call::kCanSeal};
    secure::CallBinding calleeSide{secure::Role::Callee, 7, "2002", "1001", "B2", protocol::private_call::kCanSeal};
    secure::Handshake caller(aliceKey, callerSide), callee(bobKey, calleeSide);
    // Datagrams on the way: when each arrives, and whom.
    struct InFlight {
      int64_t at;
      bool toCallee;
      protocol::OutgoingMessage message;
    };
    std::vector<InFlight> flying;
    const auto send = [&](int64_t now, bool toCallee, const protocol::OutgoingMessage& m) {
      if (!lost(random)) flying.push_back({now + kOneWayMs, toCallee, m});
    };
    send(0, true, *caller.Start());
    int repeatsLeft = call::kHandshakeRepeats;
    bool answered = false;
    int64_t now = 0, nextRepeat = call::kHandshakeRepeatMs.value;
    while (!caller.Finished() && !caller.Failed() && !callee.Failed()) {
      const auto next = std::min_element(flying.begin(), flying.end(), [](const InFlight& x, const InFlight& y) { return x.at < y.at; });
      const std::optional<protocol::OutgoingMessage> again = caller.Repeat();
      const bool repeating = again.has_value() && repeatsLeft > 0;
      if (!repeating && next == flying.end()) break;
      if (repeating && (next == flying.end() || nextRepeat <= next->at)) {
        now = nextRepeat;
        nextRepeat += call::kHandshakeRepeatMs.value;
        --repeatsLeft;
        send(now, true, *again);
        continue;
      }
      const InFlight arrived = *next;
      flying.erase(next);
      now = arrived.at;
      secure::Handshake& to = arrived.toCallee ? callee : caller;
      const secure::HandshakeStep step = to.OnMessage(arrived.message.View());
      if (!arrived.toCallee && !answered && to.PeerAnswered()) {
        answered = true;
        repeatsLeft = call::kHandshakeRepeats;
      }
      if (step.reply) send(now, !arrived.toCallee, *step.reply);
    }
    if (caller.Finished() && callee.Finished()) {
      finishedAt.push_back(now);
      added += std::max<int64_t>(0, std::min<int64_t>(now - call::kAnswerDelayMs.value, call::kHandshakeWaitMs.value));
    } else {
      ++unfinished;
    }
  }
  std::sort(finishedAt.begin(), finishedAt.end());
  const auto at = [&](double q) { return finishedAt.empty() ? -1.0 : static_cast<double>(finishedAt[static_cast<size_t>(q * static_cast<double>(finishedAt.size() - 1))]); };
  state.counters["keys_median_ms"] = at(0.5);
  state.counters["keys_p95_ms"] = at(0.95);
  state.counters["keys_max_ms"] = at(1.0);
  state.counters["unfinished_fraction"] = static_cast<double>(unfinished) / static_cast<double>(state.iterations());
  state.counters["mean_added_to_first_picture_ms"] = static_cast<double>(added) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HandshakeUnderLoss)->ArgName("loss_percent")->Arg(0)->Arg(5)->Arg(20)->Arg(30)->Iterations(2000);

}  // namespace
