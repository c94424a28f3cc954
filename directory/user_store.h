// What orvane-directory keeps on disk, in SQLite: the users with the device and address their
// number is bound to, the pairings, and the CallReports. The online state lives in memory
// (user_table.h); the store only has to survive a restart.
//
// The server's receive thread never writes here: it collects its changes in a WriteBatch, and
// the writer thread applies a batch in one transaction about once a second, so no KeepAlive
// waits for the disk. One thread uses a store at a time (start-up, then the writer thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "directory/user_table.h"
#include "protocol/wire_protocol.h"

struct sqlite3;

namespace directory {

struct PairRow {
  uint16_t value = 0;
  std::string caller;
  std::string callee;
  int64_t createdMs = 0;
};

struct CallReportRow {
  int64_t receivedMs = 0;
  platform::Ipv4Endpoint from;
  protocol::CallReportFields report;
};

// Changes since the last batch: each changed user once, as it is now.
struct WriteBatch {
  std::map<std::string, User> users;
  std::vector<std::string> forgotten;
  std::vector<PairRow> pairs;
  std::vector<CallReportRow> reports;

  bool Empty() const { return users.empty() && forgotten.empty() && pairs.empty() && reports.empty(); }
};

class UserStore {
 public:
  // path empty: in memory. Check Ok(); Error() says why it is not.
  explicit UserStore(const std::string& path);
  ~UserStore();
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;

  bool Ok() const { return db_ != nullptr; }
  const std::string& Error() const { return error_; }

  std::vector<User> LoadUsers();
  // How many pairings were ever made: the next pairing's value follows from it.
  int64_t PairCount();
  // One transaction; false (with Error() set) when it failed, and then nothing of it is stored.
  bool Apply(const WriteBatch& batch);
  // Every stored CallReport, one line each.
  std::vector<std::string> Reports();

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace directory
