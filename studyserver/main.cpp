// orvane-study: the study server that accepts the phones' log uploads.
//
//   orvane-study [--bind ADDR] [--port N] [--dir FOLDER] [--password TEXT]
//
// The password may come from ORVANE_STUDY_PASSWORD instead, so that it does not show in the
// process list; it is never printed.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings.h"
#include "studyserver/study_server.h"

namespace {

constexpr size_t kMaxUploadBytes = 8 * 1024 * 1024;

int Usage() {
  std::fprintf(stderr, "usage: orvane-study [--bind ADDR] [--port N] [--dir FOLDER] [--password TEXT]\n");
  return 2;
}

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
  std::error_code error;
  std::filesystem::create_directories(dir, error);

  studyserver::StudyStore store(dir, password);
  httplib::Server server;
  server.set_payload_max_length(kMaxUploadBytes);
  server.Post(R"(/research/orvane/fieldstudy/[a-z]+process\.php)", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string answer = store.Accept(request.path, request.body);
    std::printf("upload to %s from %s: %s\n", request.path.c_str(), request.remote_addr.c_str(), answer.c_str());
    std::fflush(stdout);
    response.set_content(answer, "text/plain");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_content("failure", "text/plain");
  });
  std::printf("orvane-study on %s:%u, storing in %s\n", bind.c_str(), port, dir.c_str());
  std::fflush(stdout);
  return server.listen(bind.c_str(), port) ? 0 : 1;
}
