// orvane-study's HTTP side (HTTPS with a certificate and key, UseTls): cpp-httplib's server, with
// each connection (its TLS handshake too) read through a stream that
// keeps the whole request to its deadline (study_server.h), at most kConnectionsPerAddress
// connections of one address at a time (more are closed at once), and kWorkers connections served
// at once, so that the clients of one host that stall or trickle their requests leave room for
// everybody else's uploads.
//
// Threads: the library's listening thread accepts and hands each connection to one of kWorkers
// worker threads, which read it, call the upload handler and answer. The count of connections per
// address is shared by the workers under its own lock.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <unordered_map>

#include "core/mutex.h"
#include "core/units.h"

namespace studyserver {

inline constexpr size_t kWorkers = 1024;
inline constexpr int kConnectionsPerAddress = 256;
// How long one wait for the next bytes (or for room to write) may last within the deadline.
inline constexpr core::Milliseconds kWaitSliceMs{1000};

class UploadServer : public httplib::Server {
 public:
  UploadServer();
  ~UploadServer() override;
  // Serves HTTPS with this certificate (chain) and private key, both PEM files; the problem, or
  // an empty text. Called before listening.
  std::string UseTls(const std::string& certificatePath, const std::string& keyPath);
  // Listens with the system's largest backlog instead of the library's five: a burst of phones
  // beyond that would wait for the kernel's retries (a second and more).
  void WidenBacklog();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Counts a connection of this address in; false when it already has its share.
  bool Admit(uint32_t address);
  void Leave(uint32_t address);

  // Serves one connection's request over the stream.
  bool Serve(httplib::Stream& stream);
  bool ServeTls(socket_t sock);

  SSL_CTX* tls_ = nullptr;  // set before listening, read by the workers
  core::Mutex connectionsMutex_;
  std::unordered_map<uint32_t, int> connections_ GUARDED_BY(connectionsMutex_);  // by address
};

}  // namespace studyserver
