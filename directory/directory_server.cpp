#include "directory/directory_server.h"

#include <cstring>

#include "directory/list_pages.h"
#include "protocol/wire_protocol.h"

namespace directory {
namespace {

using protocol::MessageView;

constexpr int64_t kSweepEveryMs = 1000;

std::string Describe(platform::Ipv4Endpoint e) { return platform::FormatIpv4(e.address) + ":" + std::to_string(e.port); }

std::string Seconds(int64_t ms) { return std::to_string(ms / 1000) + " s"; }

template <typename Message>
Datagram ToDatagram(const Message& m, platform::Ipv4Endpoint destination) {
  return Datagram{destination, std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + m.length)};
}

Datagram PeerInfo(bool initiator, const User& peer, const User& receiver, uint16_t value) {
  const protocol::PeerInfoFields fields{initiator,
                                        peer.number,
                                        peer.name,
                                        value,
                                        platform::FormatIpv4(peer.endpoint.address),
                                        peer.endpoint.port,
                                        platform::FormatIpv4(receiver.endpoint.address),
                                        receiver.endpoint.port};
  return ToDatagram(protocol::BuildPeerInfo(value, fields), receiver.endpoint);
}

// A KeepAlive as every phone sends it: 124 bytes by its own header, ending in "keep ali".
bool WellFormedKeepAlive(const MessageView& m) {
  using namespace protocol::keep_alive;
  if (m.size < kLength || m.U16(protocol::kLengthOffset) != kLength) return false;
  return std::memcmp(m.data + kMarker, kMarkerText, kMarkerWidth) == 0;
}

}  // namespace

void DirectoryServer::Restore(std::vector<User> users, int64_t pairCount, int64_t nowMs) {
  for (User& user : users) users_.Restore(std::move(user), nowMs);
  pairCount_ = pairCount;
}

void DirectoryServer::Tick(int64_t nowMs) {
  if (nowMs >= lastSweepMs_ && nowMs - lastSweepMs_ < kSweepEveryMs) return;
  lastSweepMs_ = nowMs;
  std::vector<std::string> forgotten = users_.Sweep(nowMs);
  if (forgotten.empty()) return;
  log_("forgot " + std::to_string(forgotten.size()) + " users silent for longer than " + Seconds(kRetentionMs));
  std::lock_guard<std::mutex> lock(writesMutex_);
  for (std::string& number : forgotten) {
    writes_.users.erase(number);
    writes_.forgotten.push_back(std::move(number));
  }
}

WriteBatch DirectoryServer::TakeWrites() {
  std::lock_guard<std::mutex> lock(writesMutex_);
  WriteBatch taken = std::move(writes_);
  writes_ = WriteBatch{};
  return taken;
}

void DirectoryServer::Store(const User& user) {
  std::lock_guard<std::mutex> lock(writesMutex_);
  writes_.users[user.number] = user;
}

void DirectoryServer::Note(LogBudget& budget, const std::string& line, int64_t nowMs) {
  const std::string taken = budget.Take(line, nowMs);
  if (!taken.empty()) log_(taken);
}

std::vector<Datagram> DirectoryServer::Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                              int64_t nowMs) {
  Tick(nowMs);
  if (!rateLimit_.Allow(source, nowMs)) {
    Note(floodLog_, "dropping datagrams from " + Describe(source) + ": more than a burst of 10 or 1 a second", nowMs);
    return {};
  }
  const MessageView m{data, size};
  if (size < protocol::kHeaderLength || m.Byte(0) != protocol::kMessageMagic) {
    Note(ignoredLog_, "ignored " + std::to_string(size) + " bytes from " + Describe(source) + ": not a message", nowMs);
    return {};
  }
  switch (m.Type()) {
    case protocol::kKeepAlive: return OnKeepAlive(data, size, source, nowMs);
    case protocol::kLookupReq: return OnLookupReq(data, size, source, nowMs);
    case protocol::kCallReport: OnCallReport(data, size, source, nowMs); return {};
    default:
      Note(ignoredLog_, "ignored message type " + std::to_string(m.Type()) + " from " + Describe(source), nowMs);
      return {};
  }
}

std::vector<Datagram> DirectoryServer::OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs) {
  const MessageView m{data, size};
  const protocol::KeepAliveFields sent = protocol::ParseKeepAlive(m);
  const KeepAliveFields fields{sent.phoneNumber, sent.userName, sent.deviceIdHex, sent.localIp, sent.inCall, m.Value()};
  if (!WellFormedKeepAlive(m) || fields.number.empty()) {
    Note(ignoredLog_, "ignored a KeepAlive of " + std::to_string(size) + " bytes from " + Describe(source) +
                          ": malformed or without a number", nowMs);
    return {};
  }
  const KeepAliveOutcome outcome = users_.KeepAlive(fields, source, nowMs);
  const User& user = *outcome.user;
  const User& before = outcome.previousHolder;
  const std::string heard = "KeepAlive from " + fields.number + " at " + Describe(source) + ", status " +
                            std::to_string(fields.inCall ? kBusy : kOnline);
  switch (outcome.binding) {
    case Binding::Refused:
      Note(ignoredLog_, "refused a KeepAlive for " + fields.number + " from device " + fields.deviceId + " at " +
                            Describe(source) + ": the number is held by device " + before.deviceId + " at " +
                            Describe(before.endpoint) + ", heard " + Seconds(nowMs - before.lastSeenMs) + " ago",
           nowMs);
      return {};
    case Binding::Registered: log_(heard + ": registered for device " + user.deviceId); break;
    case Binding::TakenOver:
      log_(heard + ": device " + user.deviceId + " took the number over from device " + before.deviceId + " at " +
           Describe(before.endpoint) + ", silent for " + Seconds(nowMs - before.lastSeenMs));
      break;
    case Binding::Kept:
      if (outcome.listChanged || outcome.restarted) log_(heard);
      break;
  }
  Store(user);

  std::vector<Datagram> answer;
  for (const std::vector<uint8_t>& page : Pages(nowMs)) {
    answer.push_back(Datagram{source, page});
    AddressPage(answer.back().bytes, source);
  }
  return answer;
}

const std::vector<std::vector<uint8_t>>& DirectoryServer::Pages(int64_t nowMs) {
  if (pagesVersion_ != users_.Version()) {
    pages_ = BuildListPages(users_.List(nowMs));
    pagesVersion_ = users_.Version();
  }
  return pages_;
}

std::vector<Datagram> DirectoryServer::OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs) {
  const MessageView m{data, size};
  const std::string callerNumber = m.Text(protocol::lookup::kOwnNumber, 16);
  const std::string calleeNumber = m.Text(protocol::lookup::kCalledNumber, 16);
  // A lookup counts only from the address that holds the caller's number: nobody pairs others.
  const User* caller = size >= protocol::lookup::kLength ? users_.BoundAt(callerNumber, source, nowMs) : nullptr;
  if (caller == nullptr) {
    Note(ignoredLog_, "ignored a LookupReq of " + std::to_string(size) + " bytes for " + calleeNumber + " from " +
                          Describe(source) + ": " + callerNumber + " is not registered there", nowMs);
    return {};
  }
  const User* callee = users_.Find(calleeNumber);
  if (callee == nullptr || StatusAt(*callee, nowMs) == kOffline) {
    log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": unavailable");
    return {ToDatagram(protocol::BuildCalleeUnavailable(m.Value()), source)};
  }
  if (users_.BusyFor(*callee, *caller, nowMs)) {
    log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": busy");
    // Names the busy user, as the caller's call log wants it; its address stays with the server.
    return {ToDatagram(protocol::BuildCallBusy(m.Value(), callee->number, callee->name), source)};
  }
  const auto value = static_cast<uint16_t>(pairCount_ % 65535 + 1);
  ++pairCount_;
  users_.Pair(callerNumber, calleeNumber, nowMs);
  log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": paired with value " + std::to_string(value));
  {
    std::lock_guard<std::mutex> lock(writesMutex_);
    writes_.pairs.push_back(PairRow{value, callerNumber, calleeNumber, nowMs});
  }
  return {PeerInfo(true, *callee, *caller, value), PeerInfo(false, *caller, *callee, value)};
}

void DirectoryServer::OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs) {
  const MessageView m{data, size};
  const protocol::CallReportFields report = protocol::ParseCallReport(m);
  const std::string& ownNumber = report.ownPhoneNumber;
  // Only the holder of a number reports about its calls, so nobody can fill the store in its name.
  if (size < protocol::call_report::kLength || users_.BoundAt(ownNumber, source, nowMs) == nullptr) {
    Note(ignoredLog_, "ignored a CallReport of " + std::to_string(size) + " bytes from " + Describe(source) + ": " +
                          ownNumber + " is not registered there", nowMs);
    return;
  }
  log_("CallReport from " + ownNumber + " at " + Describe(source) + ": acknowledged " +
       std::to_string(report.acknowledged) + ", repetitions " + std::to_string(report.repetitions));
  std::lock_guard<std::mutex> lock(writesMutex_);
  writes_.reports.push_back(CallReportRow{nowMs, source, report});
}

}  // namespace directory
