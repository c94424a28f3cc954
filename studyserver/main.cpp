// orvane-study: the study server that accepts the phones' log uploads.
//
//   orvane-study [--bind ADDR] [--port N] [--dir FOLDER] [--password TEXT]
//
// The password may come from ORVANE_STUDY_PASSWORD instead, so that it does not show in the
// process list; it is never printed, and without one the server does not start (exit code 2).
// Nor does it start on an address and port that another program (a second orvane-study, say)
// already listens on. A pool of worker threads serves the uploads, each read giving up after
// a time, so slow or stalled clients do not hold back the others.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings.h"
#include "studyserver/study_server.h"

namespace {

constexpr size_t kWorkers = 256;
constexpr time_t kReadTimeoutSeconds = 10;
constexpr time_t kWriteTimeoutSeconds = 10;

int Usage() {
  std::fprintf(stderr, "usage: orvane-study [--bind ADDR] [--port N] [--dir FOLDER] [--password TEXT]\n");
  return 2;
}

// Unlike the library's default, no SO_REUSEPORT: a second server on the same port must fail.
void ListeningSocketOptions(socket_t socket) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// The library listens with a backlog of five connections; a burst of phones beyond that would
// wait for the kernel's retries (a second and more), so the server asks for the system's largest.
class StudyHttpServer : public httplib::Server {
 public:
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  std::string dir = ".";
  const char* fromEnvironment = std::getenv("ORVANE_STUDY_PASSWORD");
  std::string password = fromEnvironment != nullptr ? fromEnvironment : "";
  uint16_t port = 80;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--bind") {
      bind = argv[++i];
    } else if (arg == "--port") {
      port = platform::ParsePort(argv[++i], 0);
      if (port == 0) return Usage();
    } else if (arg == "--dir") {
      dir = argv[++i];
    } else if (arg == "--password") {
      password = argv[++i];
    } else {
      return Usage();
    }
  }
  if (password.empty()) {
    std::fprintf(stderr, "orvane-study: no password set: give it in ORVANE_STUDY_PASSWORD (or --password)\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // A full disk or a file-size limit must fail one upload, not end the server.
  std::signal(SIGXFSZ, SIG_IGN);

  const studyserver::StudyStore store(dir, password);
  StudyHttpServer server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_socket_options(ListeningSocketOptions);
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_payload_max_length(studyserver::kMaxUploadBytes);
  // The body is read here rather than by the library, which would refuse any form body above 8 KiB.
  server.Post(R"(/research/orvane/fieldstudy/[a-z]+process\.php)",
              [&](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read) {
                std::string body;
                const bool whole = read([&](const char* data, size_t length) {
                  body.append(data, length);
                  return body.size() <= studyserver::kMaxUploadBytes;
                });
                const std::string answer = whole ? store.Accept(request.path, body) : "failure";
                std::printf("upload of %zu bytes to %s from %s: %s\n", body.size(), request.path.c_str(),
                            request.remote_addr.c_str(), answer.c_str());
                std::fflush(stdout);
                response.set_content(answer, "text/plain");
              });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_content("failure", "text/plain");
  });
  if (!server.bind_to_port(bind, port)) {
    std::fprintf(stderr, "orvane-study: cannot listen on %s:%u (is another server there?)\n", bind.c_str(), port);
    return 1;
  }
  server.WidenBacklog();
  std::printf("orvane-study on %s:%u, storing in %s\n", bind.c_str(), port, dir.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
