// orvane-study: the study server that accepts the phones' log uploads.
//
//   orvane-study [--bind ADDR] [--port N] [--dir FOLDER] [--password TEXT] [--cert PEM --key PEM]
//
// With a certificate and its private key it serves HTTPS (phones upload only so, unless their
// settings allow plain HTTP); without, plain HTTP, as a study server for phones without TLS.
// The password may come from ORVANE_STUDY_PASSWORD instead, so that it does not show in the
// process list; it is never printed, and without one the server does not start (exit code 2).
// Nor does it start on an address and port that another program (a second orvane-study, say)
// already listens on. Each request must arrive whole by its deadline and each host holds a
// limited share of the workers (upload_server.h), and a body is kept only once its password is
// known to be right (study_server.h), so slow, stalled or guessing clients do not hold back the
// others.
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/wide_text.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "studyserver/study_server.h"
#include "studyserver/upload_server.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: orvane-study [--bind ADDR] [--port N] [--dir FOLDER] [--password TEXT] [--cert PEM --key PEM]\n");
  return 2;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1";
  std::string dir = ".";
  const char* fromEnvironment = std::getenv("ORVANE_STUDY_PASSWORD");
  std::string password = fromEnvironment != nullptr ? fromEnvironment : "";
  uint16_t port = 80;
  std::string certificate, key;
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
    } else if (arg == "--cert") {
      certificate = argv[++i];
    } else if (arg == "--key") {
      key = argv[++i];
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

  studyserver::StudyStore store(dir, password);
  studyserver::UploadServer server;
  if (certificate.empty() != key.empty()) return Usage();
  if (!certificate.empty()) {
    if (const std::string problem = server.UseTls(certificate, key); !problem.empty()) {
      std::fprintf(stderr, "orvane-study: %s\n", problem.c_str());
      return 1;
    }
  }
  server.set_payload_max_length(studyserver::kMaxUploadBytes);
  // The body is read here rather than by the library, which would refuse any form body above 8 KiB,
  // and would keep it whole before anybody looked at the password.
  server.Post(R"(/research/orvane/fieldstudy/[a-z]+process\.php)",
              [&](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read) {
                uint32_t address = 0;
                platform::ParseIpv4(request.remote_addr, &address);
                studyserver::UploadReader upload(store, address, SteadyMs());
                const bool whole = read([&](const char* data, size_t length) {
                  return upload.Take(std::string_view(data, length));
                });
                const std::string answer = upload.Finish(request.path, whole);
                std::printf("upload of %zu bytes to %s from %s: %s%s\n", upload.Received(),
                            core::Printable(request.path).c_str(), request.remote_addr.c_str(), answer.c_str(),
                            upload.Refused() ? " (wrong password, or too many of them from this address)" : "");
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
  std::printf("orvane-study on %s:%u%s, storing in %s\n", bind.c_str(), port, certificate.empty() ? "" : " (HTTPS)",
              dir.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
