#include "directory/relay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/wire_protocol.h"

namespace directory {
namespace {

uint64_t Key(platform::Ipv4Endpoint e) { return (uint64_t{e.address} << 16) | e.port; }

bool Same(platform::Ipv4Endpoint x, platform::Ipv4Endpoint y) { return x.address == y.address && x.port == y.port; }

// What phones send each other in a call; everything else that reaches the relay's port is the
// directory's.
bool PhoneToPhone(uint8_t type) {
  switch (type) {
    case protocol::kCallSetupReq:
    case protocol::kCallAccept:
    case protocol::kCallReject:
    case protocol::kCallSetupReqAck:
    case protocol::kCallSetupDummyReq:
    case protocol::kCallSetupDummyRsp:
    case protocol::kCallRelease:
    case protocol::kSeqMismatchReport:
    case protocol::kProbeReq:
    case protocol::kProbeRsp:
    case protocol::kVideoData:
    case protocol::kChatText:
    case protocol::kVideoHiddenState: return true;
    default: return false;
  }
}

bool NamesAnAddress(uint8_t type) {
  return type == protocol::kCallSetupReq || type == protocol::kCallAccept || type == protocol::kCallReject ||
         type == protocol::kCallSetupReqAck || type == protocol::kCallSetupDummyReq ||
         type == protocol::kCallSetupDummyRsp;
}

// The setup message's public address fields name the relay: the receiver answers there.
void NameRelay(uint8_t* data, size_t size, platform::Ipv4Endpoint relay) {
  if (size < protocol::setup::kPublicPort + 2) return;
  const std::string ip = platform::FormatIpv4(relay.address);
  uint8_t* field = data + protocol::setup::kPublicIp;
  std::memset(field, 0, protocol::setup::kIpWidth);
  std::memcpy(field, ip.data(), std::min(ip.size(), protocol::setup::kIpWidth - 1));
  data[protocol::setup::kPublicPort] = static_cast<uint8_t>(relay.port & 0xFF);
  data[protocol::setup::kPublicPort + 1] = static_cast<uint8_t>(relay.port >> 8);
}

}  // namespace

void RelayTable::Open(platform::Ipv4Endpoint a, platform::Ipv4Endpoint relayA, platform::Ipv4Endpoint b,
                      platform::Ipv4Endpoint relayB, int64_t nowMs) {
  End(a);
  End(b);
  auto pair = std::make_shared<Pair>();
  pair->a = a;
  pair->b = b;
  pair->fromA.to = b;
  pair->fromA.relay = relayB;
  pair->fromA.refilledMs = nowMs;
  pair->fromB.to = a;
  pair->fromB.relay = relayA;
  pair->fromB.refilledMs = nowMs;
  pair->lastUsedMs = nowMs;
  byEndpoint_[Key(a)] = pair;
  byEndpoint_[Key(b)] = pair;
}

void RelayTable::End(platform::Ipv4Endpoint end) {
  const auto found = byEndpoint_.find(Key(end));
  if (found == byEndpoint_.end()) return;
  const std::shared_ptr<Pair> pair = found->second;
  byEndpoint_.erase(Key(pair->a));
  byEndpoint_.erase(Key(pair->b));
}

bool RelayTable::Relays(platform::Ipv4Endpoint source) const { return byEndpoint_.count(Key(source)) != 0; }

std::optional<RelayedDatagram> RelayTable::Pass(uint8_t* data, size_t size, platform::Ipv4Endpoint source,
                                                int64_t nowMs) {
  const auto found = byEndpoint_.find(Key(source));
  if (found == byEndpoint_.end() || size < protocol::kHeaderLength || data[0] != protocol::kMessageMagic) {
    return std::nullopt;
  }
  const uint8_t type = data[protocol::kTypeOffset];
  if (!PhoneToPhone(type)) return std::nullopt;
  Pair& pair = *found->second;
  Direction& d = Same(source, pair.a) ? pair.fromA : pair.fromB;
  const double seconds = static_cast<double>(std::max<int64_t>(0, nowMs - d.refilledMs)) / 1000.0;
  d.refilledMs = nowMs;
  d.datagrams = std::min(kDatagramsPerSecond * kBurstSeconds, d.datagrams + seconds * kDatagramsPerSecond);
  d.bytes = std::min(kBytesPerSecond * kBurstSeconds, d.bytes + seconds * kBytesPerSecond);
  if (d.datagrams < 1 || d.bytes < static_cast<double>(size)) {
    ++overBudget_;
    return std::nullopt;
  }
  d.datagrams -= 1;
  d.bytes -= static_cast<double>(size);
  pair.lastUsedMs = nowMs;
  if (NamesAnAddress(type)) NameRelay(data, size, d.relay);
  return RelayedDatagram{d.to, d.relay};
}

size_t RelayTable::Sweep(int64_t nowMs) {
  size_t forgotten = 0;
  for (auto it = byEndpoint_.begin(); it != byEndpoint_.end();) {
    if (nowMs - it->second->lastUsedMs > kIdleMs) {
      it = byEndpoint_.erase(it);
      ++forgotten;
    } else {
      ++it;
    }
  }
  return forgotten / 2;
}

}  // namespace directory
