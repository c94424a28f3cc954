#include "studyserver/upload_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/mutex.h"
#include "studyserver/study_server.h"

namespace studyserver {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Unlike the library's default, no SO_REUSEPORT: a second server on the same port must fail.
void ListeningSocketOptions(socket_t socket) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void EndpointOf(int (*get)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (get(sock, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(sa.sin_port);
}

// Waits for the events on the socket until the request's deadline (RequestDeadlineMs of when the
// connection was accepted and what it has sent so far), in slices of at most kWaitSliceMs.
bool WaitWithinDeadline(socket_t sock, short events, int64_t acceptedMs, uint64_t received) {
  const int64_t left = RequestDeadlineMs(acceptedMs, received) - SteadyMs();
  if (left <= 0) return false;
  pollfd p{sock, events, 0};
  return ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs.value))) > 0 && (p.revents & events) != 0;
}

// A connection read to its deadline: each read waits at most until the request is due to have
// sent its next byte (RequestDeadlineMs), so the whole request, not each read, has a time limit.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(socket_t sock) : sock_(sock), acceptedMs_(SteadyMs()) {}

  bool is_readable() const override { return Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    const ssize_t got = ::recv(sock_, ptr, size, 0);
    if (got > 0) received_ += static_cast<uint64_t>(got);
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { EndpointOf(::getpeername, sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { EndpointOf(::getsockname, sock_, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool Wait(short events) const { return WaitWithinDeadline(sock_, events, acceptedMs_, received_); }

  socket_t sock_;
  int64_t acceptedMs_;
  uint64_t received_ = 0;
};

// The same over TLS: the socket does not block, and every wait for the peer (the handshake's too)
// ends at the request's deadline.
class TlsDeadlineStream final : public httplib::Stream {
 public:
  TlsDeadlineStream(socket_t sock, SSL* ssl) : sock_(sock), ssl_(ssl), acceptedMs_(SteadyMs()) {}

  bool Handshake() {
    for (;;) {
      const int done = SSL_accept(ssl_);
      if (done == 1) return true;
      if (!WaitFor(SSL_get_error(ssl_, done))) return false;
    }
  }
  bool is_readable() const override { return SSL_pending(ssl_) > 0 || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      const int got = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (got > 0) {
        received_ += static_cast<uint64_t>(got);
        return got;
      }
      if (!WaitFor(SSL_get_error(ssl_, got))) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      const int put = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (put > 0) return put;
      if (!WaitFor(SSL_get_error(ssl_, put))) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { EndpointOf(::getpeername, sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { EndpointOf(::getsockname, sock_, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for what TLS wants next; false on any other error or past the deadline.
  bool WaitFor(int error) const {
    if (error == SSL_ERROR_WANT_READ) return Wait(POLLIN);
    if (error == SSL_ERROR_WANT_WRITE) return Wait(POLLOUT);
    return false;
  }
  bool Wait(short events) const { return WaitWithinDeadline(sock_, events, acceptedMs_, received_); }

  socket_t sock_;
  SSL* ssl_;
  int64_t acceptedMs_;
  uint64_t received_ = 0;
};

uint32_t PeerAddress(socket_t sock) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohl(sa.sin_addr.s_addr);
}

}  // namespace

UploadServer::UploadServer() {
  new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  set_socket_options(ListeningSocketOptions);
}

UploadServer::~UploadServer() { SSL_CTX_free(tls_); }

std::string UploadServer::UseTls(const std::string& certificatePath, const std::string& keyPath) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return "cannot make a TLS context";
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(context, certificatePath.c_str()) != 1) {
    SSL_CTX_free(context);
    return "cannot read the certificate " + certificatePath;
  }
  if (SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(context) != 1) {
    SSL_CTX_free(context);
    return "cannot read the private key " + keyPath + ", or it is not the certificate's";
  }
  SSL_CTX_free(tls_);
  tls_ = context;
  return "";
}

void UploadServer::WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

bool UploadServer::Serve(httplib::Stream& stream) {
  bool closed = false;
  // One request a connection: a phone opens a connection for each upload.
  return process_request(stream, true, closed, nullptr);
}

bool UploadServer::ServeTls(socket_t sock) {
  SSL* ssl = SSL_new(tls_);
  if (ssl == nullptr) return false;
  const int flags = ::fcntl(sock, F_GETFL, 0);
  ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  SSL_set_fd(ssl, sock);
  TlsDeadlineStream stream(sock, ssl);
  const bool served = stream.Handshake() && Serve(stream);
  if (served) SSL_shutdown(ssl);
  SSL_free(ssl);
  return served;
}

bool UploadServer::Admit(uint32_t address) {
  core::MutexLock lock(connectionsMutex_);
  int& count = connections_[address];
  if (count >= kConnectionsPerAddress) return false;
  ++count;
  return true;
}

void UploadServer::Leave(uint32_t address) {
  core::MutexLock lock(connectionsMutex_);
  if (--connections_[address] <= 0) connections_.erase(address);
}

bool UploadServer::process_and_close_socket(socket_t sock) {
  const uint32_t address = PeerAddress(sock);
  bool served = false;
  if (Admit(address)) {
    if (tls_ != nullptr) {
      served = ServeTls(sock);
    } else {
      DeadlineStream stream(sock);
      served = Serve(stream);
    }
    Leave(address);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace studyserver
