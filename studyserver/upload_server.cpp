#include "studyserver/upload_server.h"

#include <arpa/inet.h>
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
  bool Wait(short events) const {
    const int64_t left = RequestDeadlineMs(acceptedMs_, received_) - SteadyMs();
    if (left <= 0) return false;
    pollfd p{sock_, events, 0};
    return ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs))) > 0 && (p.revents & events) != 0;
  }

  socket_t sock_;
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

void UploadServer::WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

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
    DeadlineStream stream(sock);
    bool closed = false;
    // One request a connection: a phone opens a connection for each upload.
    served = process_request(stream, true, closed, nullptr);
    Leave(address);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace studyserver
