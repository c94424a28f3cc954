// orvane-mail: the mail server that keeps sealed sign mails for their recipients.
//
//   orvane-mail --cert PEM --key PEM --directory ADDR:PORT --link-key KEYFILE
//               [--bind ADDR] [--port N] [--dir FOLDER]
//
// It serves HTTPS only (the certificate and its private key, PEM files), stores in FOLDER
// (mail_store.h), asks the directory server at ADDR:PORT which key holds each number, over the
// link whose key is in KEYFILE (an owner-only file of 64 hexadecimal digits that the directory
// server is given too), and has it tell phones how many mails wait. Each request must arrive whole
// by its deadline and each host holds a limited share of the workers (upload_server.h).
//
// Threads: the HTTP server's listening thread and its workers, which handle the requests; the
// sweeping thread, which deletes expired messages and forgotten uploads each kSweepEveryMs and tells
// the directory every recipient's count each kRetellEveryMs (a restarted directory learns them so).
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "core/wide_text.h"
#include "mailserver/directory_link.h"
#include "mailserver/mail_service.h"
#include "mailserver/mail_store.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "secure/mail_request.h"
#include "studyserver/upload_server.h"

namespace {

constexpr int64_t kSweepEveryMs = 60000;
constexpr int64_t kRetellEveryMs = 300000;

int Usage() {
  std::fprintf(stderr,
               "usage: orvane-mail --cert PEM --key PEM --directory ADDR:PORT --link-key KEYFILE [--bind ADDR] [--port N] "
               "[--dir FOLDER]\n");
  return 2;
}

bool ParseEndpoint(const std::string& text, platform::Ipv4Endpoint* endpoint) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || !platform::ParseIpv4(text.substr(0, colon), &endpoint->address)) return false;
  endpoint->port = platform::ParsePort(text.substr(colon + 1), 0);
  return endpoint->port != 0;
}

mailserver::MailHttpRequest ToMailRequest(const httplib::Request& request) {
  mailserver::MailHttpRequest mail;
  mail.method = request.method;
  mail.path = request.path;
  mail.target = request.target;
  for (const auto& [name, value] : request.params) mail.query.emplace(name, value);
  mail.number = request.get_header_value(secure::kNumberHeader);
  mail.time = request.get_header_value(secure::kTimeHeader);
  mail.signature = request.get_header_value(secure::kSignatureHeader);
  mail.body = request.body;
  return mail;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1", dir = ".", certificate, key, directoryText, linkKeyPath;
  uint16_t port = 8443;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--bind") {
      bind = value;
    } else if (arg == "--port") {
      port = platform::ParsePort(value, 0);
      if (port == 0) return Usage();
    } else if (arg == "--dir") {
      dir = value;
    } else if (arg == "--cert") {
      certificate = value;
    } else if (arg == "--key") {
      key = value;
    } else if (arg == "--directory") {
      directoryText = value;
    } else if (arg == "--link-key") {
      linkKeyPath = value;
    } else {
      return Usage();
    }
  }
  platform::Ipv4Endpoint directory;
  if (certificate.empty() || key.empty() || linkKeyPath.empty() || !ParseEndpoint(directoryText, &directory)) return Usage();
  secure::LinkKey linkKey{};
  std::string problem;
  if (!secure::LoadLinkKey(linkKeyPath, &linkKey, &problem)) {
    std::fprintf(stderr, "orvane-mail: %s\n", problem.c_str());
    return 1;
  }
  // A full disk or a file-size limit must fail one upload, not end the server.
  std::signal(SIGXFSZ, SIG_IGN);

  mailserver::MailStore store(dir);
  if (const std::string opened = store.Open(mailserver::UnixMs()); !opened.empty()) {
    std::fprintf(stderr, "orvane-mail: %s\n", opened.c_str());
    return 1;
  }
  mailserver::DirectoryLink link(directory, linkKey);
  const mailserver::KeyLookup lookup = [&](const std::string& number) { return link.KeyOf(number); };
  mailserver::RequestChecker checker(lookup);
  mailserver::MailService service(store, checker, lookup, [&](const std::string& number, uint16_t count) {
    link.TellCount(number, count);
  });

  studyserver::UploadServer server;
  if (const std::string tls = server.UseTls(certificate, key); !tls.empty()) {
    std::fprintf(stderr, "orvane-mail: %s\n", tls.c_str());
    return 1;
  }
  server.set_payload_max_length(mailserver::kMaxPieceBytes);
  const auto handle = [&](const httplib::Request& request, httplib::Response& response) {
    const mailserver::MailHttpRequest mail = ToMailRequest(request);
    const mailserver::MailHttpAnswer answer = service.Handle(mail, mailserver::UnixMs());
    std::printf("%s %s from %s (%s): %d, %zu bytes in, %zu out\n", request.method.c_str(),
                core::Printable(request.path).c_str(), request.remote_addr.c_str(), core::Printable(mail.number).c_str(),
                answer.status, request.body.size(), answer.body.size());
    std::fflush(stdout);
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
  };
  const char* kPaths = R"(/mail/v1/.*)";
  server.Get(kPaths, handle);
  server.Post(kPaths, handle);
  server.Put(kPaths, handle);
  server.Delete(kPaths, handle);
  if (!server.bind_to_port(bind, port)) {
    std::fprintf(stderr, "orvane-mail: cannot listen on %s:%u (is another server there?)\n", bind.c_str(), port);
    return 1;
  }
  server.WidenBacklog();

  std::thread sweeper([&] {
    int64_t lastRetellMs = 0;
    for (;;) {
      const int64_t now = mailserver::SteadyMs();
      if (now - lastRetellMs >= kRetellEveryMs) {
        for (const auto& [number, count] : store.Counts()) link.TellCount(number, count);
        lastRetellMs = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kSweepEveryMs));
      store.Sweep(mailserver::UnixMs());
    }
  });
  sweeper.detach();
  std::printf("orvane-mail on %s:%u (HTTPS), storing in %s, directory %s\n", bind.c_str(), port, dir.c_str(),
              directoryText.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
