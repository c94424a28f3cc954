// orvane-directory: the directory server on UDP 8238.
//
//   orvane-directory [--bind ADDR] [--port N] [--db PATH] [--mail-link KEYFILE] [--key-dir FOLDER]
//                    [--offline-after SECONDS]               serve (in memory without --db)
//   orvane-directory --db PATH --reports                     print the stored CallReports
//
// Threads: the main thread receives and answers every datagram and passes relayed calls on; the
// writer thread stores the changes about once a second, so no answer waits for the disk. SIGINT
// and SIGTERM end the server after a last write. With --mail-link, a mail server that holds the same
// key (an owner-only file of 64 hexadecimal digits) may ask for numbers' keys and say how many
// sign mails wait for a number. With --key-dir, the server's own signing key (made there, owner-only,
// at the first start) signs its KeyAnswers; its public key is written beside it in "public_key",
// for the phones to pin (ORVANE_DIRECTORY_KEY), and named in the log. --offline-after sets how long a
// phone that sent nothing still counts as online (30 seconds, three KeepAlive intervals; from 1 to
// 3600): the tests set it short so as not to wait out the rule.
#include <sys/stat.h>

#include <csignal>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "directory/directory_server.h"
#include "directory/user_store.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "secure/device_key.h"

namespace {

constexpr int kWriteEveryMs = 1000;
constexpr int kReceiveBufferBytes = 32 * 1024 * 1024;
constexpr const char* kPublicKeyFileName = "public_key";

// Process-wide, as signal handlers are: SIGTERM and SIGINT set it.
std::atomic<bool> g_stopping{false};

void Stop(int) { g_stopping.store(true, std::memory_order_relaxed); }

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void LogLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A whole number of seconds from 1 to 3600, or 0 for any other text.
int SecondsFrom(const std::string& text) {
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return error == std::errc{} && end == text.data() + text.size() && seconds >= 1 && seconds <= 3600 ? seconds : 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: orvane-directory [--bind ADDR] [--port N] [--db PATH] [--mail-link KEYFILE] [--key-dir FOLDER] "
               "[--offline-after SECONDS] [--reports]\n");
  return 2;
}

// Applies the server's changes to the store until told to stop, then once more.
class Writer {
 public:
  Writer(directory::DirectoryServer& server, directory::UserStore& store)
      : server_(server), store_(store), thread_([this] { Run(); }) {}
  ~Writer() {
    {
      core::MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.NotifyOne();
    thread_.join();
  }

 private:
  // Writer thread.
  void Run() {
    core::MutexLock lock(mutex_);
    for (bool last = false; !last;) {
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteEveryMs);
      while (!stopping_ && wake_.WaitUntil(mutex_, due)) {
      }
      last = stopping_;
      lock.Unlock();
      if (!store_.Apply(server_.TakeWrites())) LogLine(store_.Error());
      lock.Lock();
    }
  }

  directory::DirectoryServer& server_;
  directory::UserStore& store_;
  core::Mutex mutex_;
  core::CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// The server's signing key in the folder (made there at the first start), its public key written
// beside it for the phones to pin.
bool UseSigningKey(directory::DirectoryServer& server, const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);  // its owner's only, when it is made here
  const secure::DeviceKeyLoad load = secure::LoadOrCreateDeviceKey(folder);
  if (!load.key) {
    std::fprintf(stderr, "orvane-directory: no signing key in %s: %s\n", folder.c_str(), load.problem.c_str());
    return false;
  }
  if (!load.problem.empty()) LogLine(load.problem);
  const std::string publicHex = secure::KeyHex(load.key->PublicKey());
  const std::string publicPath = folder + "/" + kPublicKeyFileName;
  std::FILE* file = std::fopen(publicPath.c_str(), "w");
  const bool written = file != nullptr && std::fputs((publicHex + "\n").c_str(), file) >= 0;
  if (file != nullptr) std::fclose(file);
  if (!written) {
    std::fprintf(stderr, "orvane-directory: cannot write %s\n", publicPath.c_str());
    return false;
  }
  server.SignKeyAnswersWith(*load.key);
  LogLine("key answers are signed by " + publicHex + (load.created ? " (made now)" : ""));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "0.0.0.0";
  std::string db;
  uint16_t port = 8238;
  bool reports = false;
  std::string linkKeyPath;
  std::string keyDir;
  core::Milliseconds offlineAfterMs = directory::kOfflineAfterMs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--bind" && hasValue) {
      bind = argv[++i];
    } else if (arg == "--port" && hasValue) {
      port = platform::ParsePort(argv[++i], 0);
      if (port == 0) return Usage();
    } else if (arg == "--db" && hasValue) {
      db = argv[++i];
    } else if (arg == "--mail-link" && hasValue) {
      linkKeyPath = argv[++i];
    } else if (arg == "--key-dir" && hasValue) {
      keyDir = argv[++i];
    } else if (arg == "--offline-after" && hasValue) {
      const int seconds = SecondsFrom(argv[++i]);
      if (seconds == 0) return Usage();
      offlineAfterMs = core::Milliseconds{static_cast<uint32_t>(seconds) * 1000};
    } else if (arg == "--reports") {
      reports = true;
    } else {
      return Usage();
    }
  }

  directory::UserStore store(db);
  if (!store.Ok()) {
    LogLine(store.Error());
    return 1;
  }
  if (reports) {
    for (const std::string& line : store.Reports()) std::printf("%s\n", line.c_str());
    return 0;
  }

  const platform::SocketHandle socket = platform::CreateUdpSocket();
  if (socket == platform::kInvalidSocket || !platform::BindIpv4(socket, bind, port)) {
    std::fprintf(stderr, "orvane-directory: cannot bind UDP %s:%u\n", bind.c_str(), port);
    return 1;
  }
  platform::SetReceiveBufferSize(socket, kReceiveBufferBytes);
  platform::SetReceiveTimeout(socket, kWriteEveryMs);
  // The relay is named by the address each phone reaches, which a server bound to every address
  // learns from each datagram.
  if (!platform::ReportReachedAddress(socket)) LogLine("the system does not tell which address a datagram reached");
  uint32_t boundAddress = 0;
  platform::ParseIpv4(bind, &boundAddress);

  directory::DirectoryServer server(LogLine, platform::Ipv4Endpoint{boundAddress, port});
  server.SetOfflineAfterMs(offlineAfterMs);
  server.Restore(store.LoadUsers(), store.PairCount(), WallClockMs());
  if (!linkKeyPath.empty()) {
    secure::LinkKey linkKey{};
    std::string problem;
    if (!secure::LoadLinkKey(linkKeyPath, &linkKey, &problem)) {
      std::fprintf(stderr, "orvane-directory: %s\n", problem.c_str());
      return 1;
    }
    server.UseMailLink(linkKey);
  }
  if (!keyDir.empty() && !UseSigningKey(server, keyDir)) return 1;
  struct sigaction stop{};
  stop.sa_handler = Stop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  LogLine("orvane-directory on UDP " + bind + ":" + std::to_string(port) + (db.empty() ? " (in memory)" : " with " + db) +
          ", " + std::to_string(server.Users().Size()) + " users stored" +
          (offlineAfterMs == directory::kOfflineAfterMs ? "" : ", offline after " + std::to_string(offlineAfterMs.value / 1000) + " s"));

  Writer writer(server, store);
  std::vector<uint8_t> buffer(65536);
  std::vector<platform::OutgoingDatagram> outgoing;
  while (!g_stopping.load(std::memory_order_relaxed)) {
    platform::Ipv4Endpoint source;
    uint32_t reached = 0;
    const int got = platform::ReceiveFromTo(socket, buffer.data(), buffer.size(), &source, &reached);
    if (got < 0) {
      server.Tick(WallClockMs());
      continue;
    }
    const std::vector<directory::Datagram> answer =
        server.Handle(buffer.data(), static_cast<size_t>(got), source, WallClockMs(), reached);
    outgoing.clear();
    for (const directory::Datagram& d : answer) outgoing.push_back({d.destination, d.bytes.data(), d.bytes.size()});
    platform::SendDatagrams(socket, outgoing.data(), outgoing.size());
  }
  LogLine("orvane-directory stopping");
  return 0;
}
