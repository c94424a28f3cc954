/*
 * Keeps users, pairings and call reports in SQLite tables and turns stored rows back into structs
 * and report lines. The constructor opens the connection db_ that the other methods share and
 * creates missing tables; on failure it leaves db_ null and the reason in error_. LoadUsers builds
 * each user from three tables joined on the number, and Apply writes those three back, with pairs
 * and reports, in one transaction. Values are bound and read by position, so a changed table has
 * to be followed in the statements that fill or read it.
 */
#include "directory/user_store.h"

#include <sqlite3.h>

#include <cstdio>

#include "core/wide_text.h"
#include "secure/device_key.h"

namespace directory {
namespace {

// A prepared statement that finalizes itself; every value goes in through a bound parameter.
class Statement {
 public:
  // When the SQL cannot be prepared, stmt_ stays null and Step and Run return false, so the
  // failure shows up as "no row" or as a failed write.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the binding does not depend on how
  // long the string lives. Parameters count from 1, while the columns in Text and Int count from
  // 0.
  Statement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // False both after the last row and on an error, so a loop over Step ends in either case.
  bool Step() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_ROW; }
  // Runs the statement and makes it ready to run again with new values.
  bool Run() {
    const bool done = stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_DONE;
    // A reset keeps the bound values. The loops in Apply therefore bind each parameter again
    // before the next Run, or a row would carry over values of the one before.
    sqlite3_reset(stmt_);
    return done;
  }
  // Texts that came from the network, escaped for a terminal (core::Printable).
  std::string Shown(int column) const { return core::Printable(Text(column)); }
  // A NULL column becomes an empty string, since a std::string must not be built from a null
  // pointer. LoadUsers meets this for the key of a user who has no row in device_keys.
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs at each open, so each statement must do no harm to a table that exists. IF NOT EXISTS does
// not alter such a table: a column added here would not reach a file made earlier. The tables
// pairs and reports have no key of their own, and their implicit rowid gives the order that
// PairCount and Reports rely on.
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
    " own_public_ip TEXT, own_public_port INTEGER);"
    "CREATE TABLE IF NOT EXISTS device_keys (number TEXT PRIMARY KEY, key TEXT);"
    "CREATE TABLE IF NOT EXISTS identifier_moves (number TEXT PRIMARY KEY, moved INTEGER);";

// A file store writes ahead and syncs only at checkpoints: a crash may lose the last second of
// changes, never the file. A server started on the same file for --reports reads beside it.
constexpr const char* kFileSettings = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;";

}  // namespace

UserStore::UserStore(const std::string& path) {
  const std::string where = path.empty() ? ":memory:" : path;
  if (sqlite3_open(where.c_str(), &db_) != SQLITE_OK ||
      (!path.empty() && sqlite3_exec(db_, kFileSettings, nullptr, nullptr, nullptr) != SQLITE_OK) ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed,
    // so the text is built before sqlite3_close. The handle is null only when there was no memory
    // for it.
    error_ = "cannot open the user store " + where + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

UserStore::~UserStore() { sqlite3_close(db_); }

std::vector<User> UserStore::LoadUsers() {
  std::vector<User> users;
  // The LEFT JOINs keep users who have no key or no recorded move. A missing move reads as 0, the
  // value that Apply takes for "none" and does not write.
  Statement select(db_,
                   "SELECT users.number, name, device_id, local_ip, public_ip, public_port, status, last_seen, key,"
                   " COALESCE(moved, 0) FROM users LEFT JOIN device_keys ON users.number = device_keys.number"
                   " LEFT JOIN identifier_moves ON users.number = identifier_moves.number");
  while (select.Step()) {
    User u;
    u.number = select.Text(0);
    u.name = select.Text(1);
    u.deviceId = select.Text(2);
    u.localIp = select.Text(3);
    // Addresses are stored as 64-bit integers, so one above the signed 32-bit range, such as
    // 3232235777, comes back unchanged from the cast.
    u.endpoint = platform::Ipv4Endpoint{static_cast<uint32_t>(select.Int(4)), static_cast<uint16_t>(select.Int(5))};
    // Only the difference between busy and not busy is read from the status; the silence of a user
    // follows from last_seen.
    u.inCall = select.Int(6) == kBusy;
    u.lastSeenMs = select.Int(7);
    u.keyBound = secure::KeyFromHex(select.Text(8), &u.key);
    u.identifierMoveMs = select.Int(9);
    // SQLite lets a TEXT primary key be NULL, which Text turns into an empty number; such a row is
    // left out.
    if (!u.number.empty()) users.push_back(std::move(u));
  }
  return users;
}

// The highest rowid stands for the count without reading the whole table: SQLite gives a new row
// the highest rowid plus one, and nothing here deletes pairs. After three pairings it is 3, and
// COALESCE makes it 0 for an empty table.
int64_t UserStore::PairCount() {
  Statement last(db_, "SELECT COALESCE(MAX(rowid), 0) FROM pairs");
  return last.Step() ? last.Int(0) : 0;
}

// An empty batch succeeds without a transaction. In the loops below, "ok && ..." skips the
// remaining writes after the first one that fails, and the end of the method then rolls back.
bool UserStore::Apply(const WriteBatch& batch) {
  if (db_ == nullptr) return false;
  if (batch.Empty()) return true;
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  bool ok = true;
  // Each statement is prepared once and run for many rows. The numbered parameters serve both the
  // insert and the update, so ?2 is bound once though it stands in the SQL twice.
  Statement upsert(db_,
                   "INSERT INTO users (number, name, device_id, local_ip, public_ip, public_port, status, last_seen)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(number) DO UPDATE SET name = ?2,"
                   " device_id = ?3, local_ip = ?4, public_ip = ?5, public_port = ?6, status = ?7, last_seen = ?8");
  for (const auto& [number, u] : batch.users) {
    ok = ok && upsert.Bind(1, number).Bind(2, u.name).Bind(3, u.deviceId).Bind(4, u.localIp)
                   .Bind(5, int64_t{u.endpoint.address}).Bind(6, int64_t{u.endpoint.port})
                   .Bind(7, int64_t{u.inCall ? kBusy : kOnline}).Bind(8, u.lastSeenMs).Run();
  }
  // A number's key, once proved, stays with the number until the number is forgotten.
  Statement key(db_, "INSERT INTO device_keys VALUES (?1, ?2) ON CONFLICT(number) DO UPDATE SET key = ?2");
  for (const auto& [number, u] : batch.users) {
    // A user without a bound key writes nothing here and leaves a stored key as it is; only the
    // deletion further down removes one.
    if (u.keyBound) ok = ok && key.Bind(1, number).Bind(2, secure::KeyHex(u.key)).Run();
  }
  // A move on the device identifier alone is kept for as long as it stops a key's binding.
  Statement move(db_, "INSERT INTO identifier_moves VALUES (?1, ?2) ON CONFLICT(number) DO UPDATE SET moved = ?2");
  for (const auto& [number, u] : batch.users) {
    if (u.identifierMoveMs != 0) ok = ok && move.Bind(1, number).Bind(2, u.identifierMoveMs).Run();
  }
  // Deletions come after the upserts, so a number found both in users and in forgotten ends up
  // with no row. The key and the move go with the user, or LoadUsers would join them to whoever
  // registers the number next.
  Statement forget(db_, "DELETE FROM users WHERE number = ?1");
  Statement forgetKey(db_, "DELETE FROM device_keys WHERE number = ?1");
  Statement forgetMove(db_, "DELETE FROM identifier_moves WHERE number = ?1");
  for (const std::string& number : batch.forgotten) {
    ok = ok && forget.Bind(1, number).Run() && forgetKey.Bind(1, number).Run() && forgetMove.Bind(1, number).Run();
  }
  Statement pair(db_, "INSERT INTO pairs VALUES (?1, ?2, ?3, ?4)");
  for (const PairRow& p : batch.pairs) {
    ok = ok && pair.Bind(1, int64_t{p.value}).Bind(2, p.caller).Bind(3, p.callee).Bind(4, p.createdMs).Run();
  }
  Statement report(db_,
                   "INSERT INTO reports VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  for (const CallReportRow& row : batch.reports) {
    const protocol::CallReportFields& r = row.report;
    // The values follow the column order of the reports table, because the INSERT names no
    // columns.
    ok = ok && report.Bind(1, row.receivedMs).Bind(2, int64_t{row.from.address}).Bind(3, int64_t{row.from.port})
                   .Bind(4, int64_t{r.acknowledged}).Bind(5, int64_t{r.initiator}).Bind(6, int64_t{r.dialState})
                   .Bind(7, int64_t{r.repetitions}).Bind(8, r.peerPhoneNumber).Bind(9, r.peerUserName)
                   .Bind(10, int64_t{r.peerValue}).Bind(11, r.peerIp).Bind(12, int64_t{r.peerPort})
                   .Bind(13, r.ownPhoneNumber).Bind(14, r.ownLocalIp).Bind(15, int64_t{r.ownLocalPort})
                   .Bind(16, r.ownPublicIp).Bind(17, int64_t{r.ownPublicPort}).Run();
  }
  // COMMIT is tried only when each write succeeded. A failed COMMIT can leave the transaction
  // open, so that case goes through ROLLBACK too.
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error_ = std::string("could not store the last changes: ") + sqlite3_errmsg(db_);
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

std::vector<std::string> UserStore::Reports() {
  std::vector<std::string> lines;
  Statement select(db_, "SELECT received, from_ip, from_port, acknowledged, initiator, dial_state, repetitions,"
                        " peer_number, peer_name, peer_value, peer_ip, peer_port, own_number, own_local_ip,"
                        " own_local_port, own_public_ip, own_public_port FROM reports ORDER BY rowid");
  while (select.Step()) {
    char line[2048];
    // The column indexes follow the SELECT, where 0 is the time of receipt, which the line leaves
    // out. The casts match %lld on platforms where int64_t is a long. The temporary strings behind
    // c_str() live until the call ends, and snprintf cuts a line that does not fit the buffer.
    std::snprintf(line, sizeof line,
                  "from=%s:%lld acknowledged=%lld initiator=%lld dial_state=%lld repetitions=%lld peer_number=%s "
                  "peer_name=%s peer_value=%lld peer_ip=%s peer_port=%lld own_number=%s own_local_ip=%s "
                  "own_local_port=%lld own_public_ip=%s own_public_port=%lld",
                  platform::FormatIpv4(static_cast<uint32_t>(select.Int(1))).c_str(), static_cast<long long>(select.Int(2)),
                  static_cast<long long>(select.Int(3)), static_cast<long long>(select.Int(4)),
                  static_cast<long long>(select.Int(5)), static_cast<long long>(select.Int(6)), select.Shown(7).c_str(),
                  select.Shown(8).c_str(), static_cast<long long>(select.Int(9)), select.Shown(10).c_str(),
                  static_cast<long long>(select.Int(11)), select.Shown(12).c_str(), select.Shown(13).c_str(),
                  static_cast<long long>(select.Int(14)), select.Shown(15).c_str(), static_cast<long long>(select.Int(16)));
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace directory
