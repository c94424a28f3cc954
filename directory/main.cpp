// orvane-directory: the directory server on UDP 8238.
//
//   orvane-directory [--bind ADDR] [--port N] [--db PATH]   serve (in memory without --db)
//   orvane-directory --db PATH --reports                     print the stored CallReports
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "directory/directory_server.h"
#include "platform/settings.h"
#include "platform/socket.h"

namespace {

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void LogLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: orvane-directory [--bind ADDR] [--port N] [--db PATH] [--reports]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "0.0.0.0";
  std::string db;
  uint16_t port = 8238;
  bool reports = false;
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
    } else if (arg == "--reports") {
      reports = true;
    } else {
      return Usage();
    }
  }

  directory::DirectoryServer server(db, LogLine);
  if (!server.Ok()) return 1;
  if (reports) {
    for (const std::string& line : server.Reports()) std::printf("%s\n", line.c_str());
    return 0;
  }

  const platform::SocketHandle socket = platform::CreateUdpSocket();
  if (socket == platform::kInvalidSocket || !platform::BindIpv4(socket, bind, port)) {
    std::fprintf(stderr, "orvane-directory: cannot bind UDP %s:%u\n", bind.c_str(), port);
    return 1;
  }
  LogLine("orvane-directory on UDP " + bind + ":" + std::to_string(port) + (db.empty() ? " (in memory)" : " with " + db));
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    platform::Ipv4Endpoint source;
    const int got = platform::ReceiveFrom(socket, buffer.data(), buffer.size(), &source);
    if (got < 0) continue;
    for (const directory::Datagram& out : server.Handle(buffer.data(), static_cast<size_t>(got), source, WallClockMs())) {
      platform::SendTo(socket, out.bytes.data(), out.bytes.size(), out.destination);
    }
  }
}
