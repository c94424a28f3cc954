#include "directory/directory_server.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "net/wire_protocol.h"

namespace directory {
namespace {

using net::MessageView;

// The largest page: 20 entries.
using PageMessage = net::BasicOutgoingMessage<36 + 50 * kEntriesPerPage>;

// A prepared statement that finalizes itself; every value goes in through a bound parameter.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  bool Step() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_ROW; }
  bool Run() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_DONE; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS users ("
    " number TEXT PRIMARY KEY, name TEXT, device_id TEXT, local_ip TEXT,"
    " public_ip INTEGER, public_port INTEGER, status INTEGER, last_seen INTEGER);"
    "CREATE TABLE IF NOT EXISTS pairs ("
    " value INTEGER, caller TEXT, callee TEXT, created INTEGER);"
    "CREATE TABLE IF NOT EXISTS reports ("
    " received INTEGER, from_ip INTEGER, from_port INTEGER, acknowledged INTEGER, initiator INTEGER,"
    " dial_state INTEGER, repetitions INTEGER, peer_number TEXT, peer_name TEXT, peer_value INTEGER,"
    " peer_ip TEXT, peer_port INTEGER, own_number TEXT, own_local_ip TEXT, own_local_port INTEGER,"
    " own_public_ip TEXT, own_public_port INTEGER);";

constexpr size_t kKeepAliveLength = 124;
constexpr size_t kLookupReqLength = 38;
constexpr size_t kCallReportLength = 134;

std::string Describe(platform::Ipv4Endpoint e) { return platform::FormatIpv4(e.address) + ":" + std::to_string(e.port); }

template <typename Message>
Datagram ToDatagram(const Message& m, platform::Ipv4Endpoint destination) {
  return Datagram{destination, std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + m.length)};
}

Datagram PeerInfo(bool initiator, const StoredUser& peer, const StoredUser& receiver, uint16_t value) {
  using namespace net::peer_info;
  net::OutgoingMessage m(net::kPeerInfo, kMinimumLength, value);
  m.PutU16(kInitiator, initiator ? 1 : 0);
  m.PutText(kPeerPhoneNumber, 16, peer.number);
  m.PutText(kPeerUserName, kPeerUserNameWidth, peer.name);
  m.PutU16(kPeerValue, value);
  m.PutText(kPeerIp, 20, platform::FormatIpv4(peer.publicEndpoint.address));
  m.PutU16(kPeerPort, peer.publicEndpoint.port);
  m.PutText(kOwnPublicIp, 20, platform::FormatIpv4(receiver.publicEndpoint.address));
  m.PutU16(kOwnPublicPort, receiver.publicEndpoint.port);
  return ToDatagram(m, receiver.publicEndpoint);
}

}  // namespace

DirectoryServer::DirectoryServer(const std::string& path, Log log) : log_(std::move(log)) {
  const std::string where = path.empty() ? ":memory:" : path;
  if (sqlite3_open(where.c_str(), &db_) != SQLITE_OK || sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    log_("cannot open the user store " + where + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

DirectoryServer::~DirectoryServer() { sqlite3_close(db_); }

std::vector<Datagram> DirectoryServer::Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                              int64_t nowMs) {
  const MessageView m{data, size};
  if (size < net::kHeaderLength || m.Byte(0) != net::kMessageMagic) {
    log_("ignored " + std::to_string(size) + " bytes from " + Describe(source) + ": not a message");
    return {};
  }
  switch (m.Type()) {
    case net::kKeepAlive: return OnKeepAlive(data, size, source, nowMs);
    case net::kLookupReq: return OnLookupReq(data, size, source, nowMs);
    case net::kCallReport: return OnCallReport(data, size, source, nowMs);
    default:
      log_("ignored message type " + std::to_string(m.Type()) + " from " + Describe(source));
      return {};
  }
}

std::vector<Datagram> DirectoryServer::OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs) {
  using namespace net::keep_alive;
  const MessageView m{data, size};
  const std::string number = m.Text(kPhoneNumber, 16);
  if (size < kKeepAliveLength || number.empty()) {
    log_("ignored a KeepAlive of " + std::to_string(size) + " bytes from " + Describe(source) + ": short or without a number");
    return {};
  }
  const int status = m.U16(kStatus) == 2 ? 2 : 1;
  Statement upsert(db_,
                   "INSERT INTO users (number, name, device_id, local_ip, public_ip, public_port, status, last_seen)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(number) DO UPDATE SET name = ?2,"
                   " device_id = ?3, local_ip = ?4, public_ip = ?5, public_port = ?6, status = ?7, last_seen = ?8");
  upsert.Bind(1, number).Bind(2, m.Text(kUserName, 32)).Bind(3, m.Text(kDeviceId, kDeviceIdWidth))
      .Bind(4, m.Text(kLocalIp, 20)).Bind(5, int64_t{source.address}).Bind(6, int64_t{source.port})
      .Bind(7, int64_t{status}).Bind(8, nowMs);
  if (!upsert.Run()) {
    log_("could not store " + number + ": " + sqlite3_errmsg(db_));
    return {};
  }
  log_("KeepAlive from " + number + " at " + Describe(source) + ", status " + std::to_string(status));

  const std::vector<StoredUser> users = Users(nowMs);
  const int total = static_cast<int>(users.size());
  const int lastPage = std::max(1, (total + kEntriesPerPage - 1) / kEntriesPerPage);
  std::vector<Datagram> pages;
  for (int page = 1; page <= lastPage; ++page) {
    const int first = (page - 1) * kEntriesPerPage;
    const int count = std::min(kEntriesPerPage, total - first);
    using namespace net::list_page;
    PageMessage p(net::kOnlineListPage, static_cast<uint16_t>(kFirstEntry + kEntrySize * count), static_cast<uint16_t>(page));
    p.PutText(kPublicIp, 20, platform::FormatIpv4(source.address));
    p.PutU16(kPublicPort, source.port);
    p.PutU16(kPageNumber, static_cast<uint16_t>(page));
    p.PutU16(kLastPage, static_cast<uint16_t>(lastPage));
    p.PutU16(kEntryCount, static_cast<uint16_t>(count));
    p.PutU16(kTotal, static_cast<uint16_t>(total));
    for (int i = 0; i < count; ++i) {
      const StoredUser& u = users[static_cast<size_t>(first + i)];
      const size_t at = kFirstEntry + kEntrySize * static_cast<size_t>(i);
      p.PutU16(at + kEntryStatus, static_cast<uint16_t>(u.status));
      p.PutText(at + kEntryPhoneNumber, 16, u.number);
      p.PutText(at + kEntryUserName, 32, u.name);
    }
    pages.push_back(ToDatagram(p, source));
  }
  return pages;
}

std::vector<Datagram> DirectoryServer::OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs) {
  const MessageView m{data, size};
  if (size < kLookupReqLength) {
    log_("ignored a LookupReq of " + std::to_string(size) + " bytes from " + Describe(source));
    return {};
  }
  const std::string callerNumber = m.Text(net::lookup::kOwnNumber, 16);
  const std::string calleeNumber = m.Text(net::lookup::kCalledNumber, 16);
  StoredUser caller;
  // A lookup counts only from the address its caller registered from: nobody can pair others.
  if (!FindUser(callerNumber, nowMs, &caller) || caller.publicEndpoint.address != source.address ||
      caller.publicEndpoint.port != source.port) {
    log_("ignored a LookupReq for " + calleeNumber + " from " + Describe(source) + ": " + callerNumber +
         " is not registered there");
    return {};
  }
  StoredUser callee;
  if (!FindUser(calleeNumber, nowMs, &callee) || callee.status == 0) {
    log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": unavailable");
    net::OutgoingMessage unavailable(net::kCalleeUnavailable, static_cast<uint16_t>(net::kHeaderLength), m.Value());
    return {ToDatagram(unavailable, source)};
  }
  const uint16_t value = NextPairValue(callerNumber, calleeNumber, nowMs);
  log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": paired with value " + std::to_string(value));
  return {PeerInfo(true, callee, caller, value), PeerInfo(false, caller, callee, value)};
}

std::vector<Datagram> DirectoryServer::OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                    int64_t nowMs) {
  using namespace net::call_report;
  const MessageView m{data, size};
  if (size < kCallReportLength) {
    log_("ignored a CallReport of " + std::to_string(size) + " bytes from " + Describe(source));
    return {};
  }
  Statement insert(db_,
                   "INSERT INTO reports VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  insert.Bind(1, nowMs).Bind(2, int64_t{source.address}).Bind(3, int64_t{source.port})
      .Bind(4, int64_t{m.U16(kAcknowledged)}).Bind(5, int64_t{m.U16(kInitiator)}).Bind(6, int64_t{m.U16(kDialState)})
      .Bind(7, int64_t{m.U16(kRepetitions)}).Bind(8, m.Text(kPeerPhoneNumber, 16)).Bind(9, m.Text(kPeerUserName, 20))
      .Bind(10, int64_t{m.U16(kPeerValue)}).Bind(11, m.Text(kPeerIp, 20)).Bind(12, int64_t{m.U16(kPeerPort)})
      .Bind(13, m.Text(kOwnPhoneNumber, 16)).Bind(14, m.Text(kOwnLocalIp, 20)).Bind(15, int64_t{m.U16(kOwnLocalPort)})
      .Bind(16, m.Text(kOwnPublicIp, 20)).Bind(17, int64_t{m.U16(kOwnPublicPort)});
  if (!insert.Run()) {
    log_(std::string("could not store a CallReport: ") + sqlite3_errmsg(db_));
    return {};
  }
  log_("CallReport from " + m.Text(kOwnPhoneNumber, 16) + " at " + Describe(source) + ": acknowledged " +
       std::to_string(m.U16(kAcknowledged)) + ", repetitions " + std::to_string(m.U16(kRepetitions)));
  return {};
}

bool DirectoryServer::FindUser(const std::string& number, int64_t nowMs, StoredUser* user) const {
  for (const StoredUser& u : Users(nowMs)) {
    if (u.number == number) {
      *user = u;
      return true;
    }
  }
  return false;
}

std::vector<StoredUser> DirectoryServer::Users(int64_t nowMs) const {
  std::vector<StoredUser> users;
  Statement select(db_, "SELECT number, name, device_id, local_ip, public_ip, public_port, status, last_seen FROM users"
                        " ORDER BY rowid");
  while (select.Step()) {
    StoredUser u;
    u.number = select.Text(0);
    u.name = select.Text(1);
    u.deviceId = select.Text(2);
    u.localIp = select.Text(3);
    u.publicEndpoint = platform::Ipv4Endpoint{static_cast<uint32_t>(select.Int(4)), static_cast<uint16_t>(select.Int(5))};
    u.status = nowMs - select.Int(7) > kOfflineAfterMs ? 0 : static_cast<int>(select.Int(6));
    users.push_back(std::move(u));
  }
  return users;
}

uint16_t DirectoryServer::NextPairValue(const std::string& caller, const std::string& callee, int64_t nowMs) {
  Statement last(db_, "SELECT COALESCE(MAX(rowid), 0) FROM pairs");
  const int64_t count = last.Step() ? last.Int(0) : 0;
  const auto value = static_cast<uint16_t>(count % 65535 + 1);
  Statement insert(db_, "INSERT INTO pairs VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, int64_t{value}).Bind(2, caller).Bind(3, callee).Bind(4, nowMs).Run();
  return value;
}

std::vector<std::string> DirectoryServer::Reports() const {
  std::vector<std::string> lines;
  Statement select(db_, "SELECT received, from_ip, from_port, acknowledged, initiator, dial_state, repetitions,"
                        " peer_number, peer_name, peer_value, peer_ip, peer_port, own_number, own_local_ip,"
                        " own_local_port, own_public_ip, own_public_port FROM reports ORDER BY rowid");
  while (select.Step()) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "from=%s:%lld acknowledged=%lld initiator=%lld dial_state=%lld repetitions=%lld peer_number=%s "
                  "peer_name=%s peer_value=%lld peer_ip=%s peer_port=%lld own_number=%s own_local_ip=%s "
                  "own_local_port=%lld own_public_ip=%s own_public_port=%lld",
                  platform::FormatIpv4(static_cast<uint32_t>(select.Int(1))).c_str(), static_cast<long long>(select.Int(2)),
                  static_cast<long long>(select.Int(3)), static_cast<long long>(select.Int(4)),
                  static_cast<long long>(select.Int(5)), static_cast<long long>(select.Int(6)), select.Text(7).c_str(),
                  select.Text(8).c_str(), static_cast<long long>(select.Int(9)), select.Text(10).c_str(),
                  static_cast<long long>(select.Int(11)), select.Text(12).c_str(), select.Text(13).c_str(),
                  static_cast<long long>(select.Int(14)), select.Text(15).c_str(), static_cast<long long>(select.Int(16)));
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace directory
