// Phones and a directory server in one test process, on one fake clock: each phone is an
// app::Phone as main builds it (its network on a loopback address of its own, its call session,
// window behaviour, field study and keys), shown on a recording UI and window instead of Qt's; the
// directory server is the server's own object, which the test thread runs on a socket of its own.
//
// Time is the test's: the platform tick and every phone's session clock are one manual clock, and
// a timer fires only when the test moves the clock past it. (The keep-alive thread keeps its own
// time: its first KeepAlive goes as the phone starts, the next ten real seconds later.) Nothing here sleeps: between steps the
// test waits for datagrams (at the directory's socket) and for the work the phones' receive
// threads post, until a step brings no more of either.
//
// The test thread drives; each phone's GUI thread is its recording UI's, and what reads a phone's
// session or window runs there (OnGui).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window_layout.h"
#include "app/phone.h"
#include "core/mutex.h"
#include "directory/directory_server.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/tick.h"
#include "services/registry.h"
#include "standins/recording_ui.h"
#include "standins/recording_window.h"

namespace testing_support {

// The session's loop of a phone under test: work runs on the phone's GUI stand-in, timers and the
// clock are the test's manual clock. Any thread posts; the GUI thread starts and stops timers; the
// test thread takes the due ones.
class FakeClockLoop final : public call::Loop {
 public:
  FakeClockLoop(ui::Ui& ui, const platform::ManualTick& clock) : ui_(ui), clock_(clock) {}
  void Post(std::function<void()> work) override {
    posts_.fetch_add(1, std::memory_order_relaxed);
    ui_.Post(std::move(work));
  }
  void StartTimer(int id, core::Milliseconds period) override {
    core::MutexLock lock(mutex_);
    timers_[id] = Timer{period.value, NowMs() + period.value};
  }
  void StopTimer(int id) override {
    core::MutexLock lock(mutex_);
    timers_.erase(id);
  }
  int64_t NowMs() const override { return clock_.Now(); }

  // The timers due by now, each moved on by its period.
  std::vector<int> TakeDue() {
    std::vector<int> due;
    core::MutexLock lock(mutex_);
    for (auto& [id, timer] : timers_) {
      if (timer.due > NowMs()) continue;
      due.push_back(id);
      timer.due += timer.period;
    }
    return due;
  }
  uint64_t Posts() const { return posts_.load(std::memory_order_relaxed); }

 private:
  struct Timer {
    unsigned period;
    int64_t due;
  };
  ui::Ui& ui_;
  const platform::ManualTick& clock_;
  core::Mutex mutex_;
  std::map<int, Timer> timers_ GUARDED_BY(mutex_);
  std::atomic<uint64_t> posts_{0};
};

// The directory server's object on a UDP socket of its own, run by the test thread.
class InProcessDirectory {
 public:
  InProcessDirectory(const std::string& address, uint16_t port, const platform::ManualTick& clock)
      : address_(address), port_(port), clock_(clock), socket_(platform::CreateUdpSocket()),
        server_([](const std::string&) {}, Endpoint(address, port)) {
    bound_ = socket_ != platform::kInvalidSocket && platform::BindIpv4(socket_, address, port);
  }
  ~InProcessDirectory() { platform::CloseSocket(socket_); }
  InProcessDirectory(const InProcessDirectory&) = delete;
  InProcessDirectory& operator=(const InProcessDirectory&) = delete;

  bool Bound() const { return bound_; }
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  directory::DirectoryServer& Server() { return server_; }

  // Answers every datagram that comes within the wait (of real time); whether one came.
  bool Serve(core::Milliseconds wait) {
    bool served = false;
    for (;;) {
      const auto readable = platform::WaitReadable({socket_}, served ? core::Milliseconds{} : wait);
      if (!readable || !(*readable)[0]) return served;
      platform::Ipv4Endpoint source;
      const int got = platform::ReceiveFrom(socket_, buffer_.data(), buffer_.size(), &source);
      if (got <= 0) return served;
      served = true;
      for (const directory::Datagram& d : server_.Handle(buffer_.data(), static_cast<size_t>(got), source, WallMs())) {
        platform::SendTo(socket_, d.bytes.data(), d.bytes.size(), d.destination);
      }
    }
  }
  // Time passing for the server, without datagrams.
  void Tick() { server_.Tick(WallMs()); }

 private:
  static platform::Ipv4Endpoint Endpoint(const std::string& address, uint16_t port) {
    platform::Ipv4Endpoint endpoint{0, port};
    platform::ParseIpv4(address, &endpoint.address);
    return endpoint;
  }
  // The server reckons in wall-clock milliseconds: the fake clock's, from a fixed day.
  int64_t WallMs() const { return 1'797'000'000'000 + clock_.Now(); }

  const std::string address_;
  const uint16_t port_;
  const platform::ManualTick& clock_;
  platform::SocketHandle socket_;
  bool bound_ = false;
  directory::DirectoryServer server_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
};

// One phone under test, with its own folder for its identity, keys, contacts and logs.
class PhoneUnderTest {
 public:
  PhoneUnderTest(const std::string& name, const std::string& number, const std::string& address,
                 const InProcessDirectory& directory, const std::filesystem::path& root, const platform::ManualTick& clock)
      : number_(number), folder_(root / name), window_(app::kClientWidth, app::kClientHeight), loop_(ui_, clock) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    platform::Settings settings = platform::ReadSettings();
    settings.bindAddress = address;
    settings.directoryAddress = directory.Address();
    settings.directoryPort = directory.Port();
    settings.configDir = folder_.string();
    settings.dataDir = folder_.string();
    settings.extensions = true;
    settings.mailHost.clear();
    settings.uploadHost.clear();
    if (auto key = services::RegistryKey::OpenOrCreate(settings.configDir)) {
      key->WriteText("PhoneNumber", number);
      key->WriteText("UserName", name);
    }
    phone_ = std::make_unique<app::Phone>(settings, app::PhonePlatform{&ui_, nullptr, &window_, &loop_});
  }
  ~PhoneUnderTest() {
    ui_.Drain();
    phone_.reset();
  }

  // Start-up, on the GUI stand-in as main does it on the main thread.
  bool Start() {
    return OnGui([&] { return phone_->Start(); });
  }
  // Runs the work on the phone's GUI thread and returns its result.
  template <typename Work>
  auto OnGui(Work work) -> decltype(work()) {
    if constexpr (std::is_void_v<decltype(work())>) {
      ui_.Post(work);
      ui_.Drain();
    } else {
      decltype(work()) result{};
      ui_.Post([&] { result = work(); });
      ui_.Drain();
      return result;
    }
  }
  // Fires the timers that are due on the GUI thread; whether any was.
  bool FireDueTimers() {
    const std::vector<int> due = loop_.TakeDue();
    for (int id : due) ui_.Post([this, id] { phone_->OnTimer(id); });
    return !due.empty();
  }
  // Types the text into the chat edit control, one character at a time, as a person does.
  void Type(const std::string& text) {
    OnGui([&] {
      std::string typed = window_.ControlText(ui::IDC_CHAT_EDIT);
      for (char c : text) window_.SetControlText(ui::IDC_CHAT_EDIT, typed += c);
    });
  }

  const std::string& Number() const { return number_; }
  app::Phone& Phone() { return *phone_; }
  standins::RecordingUi& Ui() { return ui_; }
  standins::RecordingWindow& Window() { return window_; }
  FakeClockLoop& Loop() { return loop_; }

 private:
  const std::string number_;
  const std::filesystem::path folder_;
  standins::RecordingUi ui_;
  standins::RecordingWindow window_;
  FakeClockLoop loop_;
  std::unique_ptr<app::Phone> phone_;
};

// Runs the phones and the directory on the fake clock.
class InProcessPhones {
 public:
  InProcessPhones(InProcessDirectory& directory, std::vector<PhoneUnderTest*> phones, platform::ManualTick& clock)
      : directory_(directory), phones_(std::move(phones)), clock_(clock) {}

  // Until nothing more arrives: what the directory gets is answered, and what the receive threads
  // posted runs on each phone's GUI thread.
  void Settle() {
    for (;;) {
      uint64_t postsBefore = 0;
      for (PhoneUnderTest* p : phones_) postsBefore += p->Loop().Posts();
      const bool served = directory_.Serve(kQuietMs);
      for (PhoneUnderTest* p : phones_) p->Ui().Drain();
      uint64_t postsAfter = 0;
      for (PhoneUnderTest* p : phones_) postsAfter += p->Loop().Posts();
      if (!served && postsAfter == postsBefore) return;
    }
  }
  // Moves the clock on, a step at a time, firing the timers on the way.
  void Advance(int64_t milliseconds) {
    for (int64_t passed = 0; passed < milliseconds; passed += kStepMs) {
      clock_.Advance(kStepMs);
      directory_.Tick();
      for (PhoneUnderTest* p : phones_) p->FireDueTimers();
      Settle();
    }
  }
  // Moves the clock on until the condition holds, for at most the given time; whether it holds.
  bool AdvanceUntil(const std::function<bool()>& condition, int64_t atMostMs) {
    Settle();
    for (int64_t passed = 0; !condition(); passed += kStepMs) {
      if (passed >= atMostMs) return false;
      Advance(kStepMs);
    }
    return true;
  }

 private:
  static constexpr int64_t kStepMs = 10;
  // Real time in which nothing came: the phones are quiet.
  static constexpr core::Milliseconds kQuietMs{5};
  InProcessDirectory& directory_;
  std::vector<PhoneUnderTest*> phones_;
  platform::ManualTick& clock_;
};

}  // namespace testing_support
