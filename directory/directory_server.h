// orvane-directory's logic: users registered by KeepAlive and kept in SQLite, the list pages,
// the pairing of a LookupReq with PeerInfo to both parties, and the stored CallReports.
//
// One thread (the server's receive loop) calls Handle; it returns the datagrams to send. Input
// of any shape is handled without crashing: malformed datagrams are logged and ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

struct sqlite3;

namespace directory {

inline constexpr int64_t kOfflineAfterMs = 30000;
inline constexpr int kEntriesPerPage = 20;

struct Datagram {
  platform::Ipv4Endpoint destination;
  std::vector<uint8_t> bytes;
};

struct StoredUser {
  std::string number;
  std::string name;
  std::string deviceId;
  std::string localIp;
  platform::Ipv4Endpoint publicEndpoint;
  int status = 0;  // as listed now: 0 offline, 1 online, 2 busy
};

class DirectoryServer {
 public:
  using Log = std::function<void(const std::string& line)>;
  // path empty: an in-memory store. Check Ok() before use.
  DirectoryServer(const std::string& path, Log log);
  ~DirectoryServer();
  DirectoryServer(const DirectoryServer&) = delete;
  DirectoryServer& operator=(const DirectoryServer&) = delete;

  bool Ok() const { return db_ != nullptr; }
  // One received datagram; nowMs is the wall clock in milliseconds.
  std::vector<Datagram> Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);

  std::vector<StoredUser> Users(int64_t nowMs) const;
  // Every stored CallReport, one line each.
  std::vector<std::string> Reports() const;

 private:
  std::vector<Datagram> OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  bool FindUser(const std::string& number, int64_t nowMs, StoredUser* user) const;
  uint16_t NextPairValue(const std::string& caller, const std::string& callee, int64_t nowMs);

  sqlite3* db_ = nullptr;
  Log log_;
};

}  // namespace directory
