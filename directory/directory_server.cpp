#include "directory/directory_server.h"

#include <cstring>

#include "directory/list_pages.h"
#include "net/wire_protocol.h"

namespace directory {
namespace {

using net::MessageView;

constexpr int64_t kSweepEveryMs = 1000;
// CallBusy is read like a setup message up to the end of its user name.
constexpr uint16_t kCallBusyLength = net::setup::kUserName + net::setup::kUserNameWidth;

std::string Describe(platform::Ipv4Endpoint e) { return platform::FormatIpv4(e.address) + ":" + std::to_string(e.port); }

std::string Seconds(int64_t ms) { return std::to_string(ms / 1000) + " s"; }

template <typename Message>
Datagram ToDatagram(const Message& m, platform::Ipv4Endpoint destination) {
  return Datagram{destination, std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + m.length)};
}

Datagram PeerInfo(bool initiator, const User& peer, const User& receiver, uint16_t value) {
  using namespace net::peer_info;
  net::OutgoingMessage m(net::kPeerInfo, kMinimumLength, value);
  m.PutU16(kInitiator, initiator ? 1 : 0);
  m.PutText(kPeerPhoneNumber, 16, peer.number);
  m.PutText(kPeerUserName, kPeerUserNameWidth, peer.name);
  m.PutU16(kPeerValue, value);
  m.PutText(kPeerIp, 20, platform::FormatIpv4(peer.endpoint.address));
  m.PutU16(kPeerPort, peer.endpoint.port);
  m.PutText(kOwnPublicIp, 20, platform::FormatIpv4(receiver.endpoint.address));
  m.PutU16(kOwnPublicPort, receiver.endpoint.port);
  return ToDatagram(m, receiver.endpoint);
}

// Names the busy user, as the caller's call log wants it; its address stays with the server.
Datagram CallBusy(const User& callee, uint16_t value, platform::Ipv4Endpoint caller) {
  net::OutgoingMessage m(net::kCallBusy, kCallBusyLength, value);
  m.PutText(net::setup::kPhoneNumber, net::setup::kPhoneNumberWidth, callee.number);
  m.PutText(net::setup::kUserName, net::setup::kUserNameWidth, callee.name);
  return ToDatagram(m, caller);
}

// A KeepAlive as every phone sends it: 124 bytes by its own header, ending in "keep ali".
bool WellFormedKeepAlive(const MessageView& m) {
  using namespace net::keep_alive;
  if (m.size < kLength || m.U16(net::kLengthOffset) != kLength) return false;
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
  if (size < net::kHeaderLength || m.Byte(0) != net::kMessageMagic) {
    Note(ignoredLog_, "ignored " + std::to_string(size) + " bytes from " + Describe(source) + ": not a message", nowMs);
    return {};
  }
  switch (m.Type()) {
    case net::kKeepAlive: return OnKeepAlive(data, size, source, nowMs);
    case net::kLookupReq: return OnLookupReq(data, size, source, nowMs);
    case net::kCallReport: OnCallReport(data, size, source, nowMs); return {};
    default:
      Note(ignoredLog_, "ignored message type " + std::to_string(m.Type()) + " from " + Describe(source), nowMs);
      return {};
  }
}

std::vector<Datagram> DirectoryServer::OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                   int64_t nowMs) {
  using namespace net::keep_alive;
  const MessageView m{data, size};
  KeepAliveFields fields{m.Text(kPhoneNumber, 16), m.Text(kUserName, 32), m.Text(kDeviceId, kDeviceIdWidth),
                         m.Text(kLocalIp, 20), m.U16(kStatus) == kBusy, m.Value()};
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
  const std::string callerNumber = m.Text(net::lookup::kOwnNumber, 16);
  const std::string calleeNumber = m.Text(net::lookup::kCalledNumber, 16);
  // A lookup counts only from the address that holds the caller's number: nobody pairs others.
  const User* caller = size >= net::lookup::kLength ? users_.BoundAt(callerNumber, source, nowMs) : nullptr;
  if (caller == nullptr) {
    Note(ignoredLog_, "ignored a LookupReq of " + std::to_string(size) + " bytes for " + calleeNumber + " from " +
                          Describe(source) + ": " + callerNumber + " is not registered there", nowMs);
    return {};
  }
  const User* callee = users_.Find(calleeNumber);
  if (callee == nullptr || StatusAt(*callee, nowMs) == kOffline) {
    log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": unavailable");
    net::OutgoingMessage unavailable(net::kCalleeUnavailable, static_cast<uint16_t>(net::kHeaderLength), m.Value());
    return {ToDatagram(unavailable, source)};
  }
  if (users_.BusyFor(*callee, *caller, nowMs)) {
    log_("LookupReq from " + callerNumber + " for " + calleeNumber + ": busy");
    return {CallBusy(*callee, m.Value(), source)};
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
  using namespace net::call_report;
  const MessageView m{data, size};
  const std::string ownNumber = m.Text(kOwnPhoneNumber, 16);
  // Only the holder of a number reports about its calls, so nobody can fill the store in its name.
  if (size < kLength || users_.BoundAt(ownNumber, source, nowMs) == nullptr) {
    Note(ignoredLog_, "ignored a CallReport of " + std::to_string(size) + " bytes from " + Describe(source) + ": " +
                          ownNumber + " is not registered there", nowMs);
    return;
  }
  CallReportRow r{nowMs, source, m.U16(kAcknowledged), m.U16(kInitiator), m.U16(kDialState), m.U16(kRepetitions),
                  m.Text(kPeerPhoneNumber, 16), m.Text(kPeerUserName, 20), m.U16(kPeerValue), m.Text(kPeerIp, 20),
                  m.U16(kPeerPort), ownNumber, m.Text(kOwnLocalIp, 20), m.U16(kOwnLocalPort), m.Text(kOwnPublicIp, 20),
                  m.U16(kOwnPublicPort)};
  log_("CallReport from " + ownNumber + " at " + Describe(source) + ": acknowledged " + std::to_string(r.acknowledged) +
       ", repetitions " + std::to_string(r.repetitions));
  std::lock_guard<std::mutex> lock(writesMutex_);
  writes_.reports.push_back(std::move(r));
}

}  // namespace directory
