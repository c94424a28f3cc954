// orvane-directory's logic: KeepAlives register users and are answered with the list pages,
// a LookupReq pairs caller and callee with PeerInfo to both (or is answered with CallBusy or
// CalleeUnavailable), and CallReports are kept. The rules of who holds a number and who is busy
// are the user table's (user_table.h).
//
// The receive thread calls Handle and Tick; the writer thread calls TakeWrites, which is the
// only state the two share (guarded by a mutex). Input of any shape is handled without
// crashing: malformed datagrams, floods and refused senders get no answer and at most a few
// log lines a second.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "directory/rate_limits.h"
#include "directory/user_store.h"
#include "directory/user_table.h"
#include "platform/socket.h"

namespace directory {

struct Datagram {
  platform::Ipv4Endpoint destination;
  std::vector<uint8_t> bytes;
};

class DirectoryServer {
 public:
  using Log = std::function<void(const std::string& line)>;
  explicit DirectoryServer(Log log) : log_(std::move(log)) {}
  DirectoryServer(const DirectoryServer&) = delete;
  DirectoryServer& operator=(const DirectoryServer&) = delete;

  // What the store kept: its users and how many pairings it recorded. Before the first Handle.
  void Restore(std::vector<User> users, int64_t pairCount, int64_t nowMs);

  // One received datagram; nowMs is the wall clock in milliseconds. Returns what to send.
  std::vector<Datagram> Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  // Time passing without datagrams: users fall silent, busy times run out.
  void Tick(int64_t nowMs);

  // The changes to store since the last call. Any thread.
  WriteBatch TakeWrites();

  const UserTable& Users() const { return users_; }

 private:
  std::vector<Datagram> OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  void OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  // The pages of the list as it is now, built again only when it changed.
  const std::vector<std::vector<uint8_t>>& Pages(int64_t nowMs);
  void Note(LogBudget& budget, const std::string& line, int64_t nowMs);
  void Store(const User& user);

  Log log_;
  UserTable users_;
  SourceRateLimit rateLimit_;
  LogBudget floodLog_{1};
  LogBudget ignoredLog_{10};
  int64_t lastSweepMs_ = 0;
  int64_t pairCount_ = 0;
  std::vector<std::vector<uint8_t>> pages_;
  uint64_t pagesVersion_ = ~uint64_t{0};

  std::mutex writesMutex_;
  WriteBatch writes_;  // guarded by writesMutex_
};

}  // namespace directory
