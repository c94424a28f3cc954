/*
 * Decides for each outgoing datagram whether it leaves as it is, sealed, or not at all. The mode,
 * the peer and the channel form one value that SetSealing replaces whole under the lock.
 * SendMaybeSealed takes a copy through SealingToward and then seals and sends without the lock, so
 * a slow send does not hold up a change of mode.
 */
#include "net/call_seal.h"

#include <array>
#include <atomic>

#include "core/mutex.h"
#include "platform/tick.h"

namespace net {
namespace {

using namespace protocol;

bool SameEndpoint(platform::Ipv4Endpoint a, platform::Ipv4Endpoint b) {
  // Address 0 matches nothing, so an unset peer is not taken for an endpoint.
  return a.address != 0 && a.address == b.address && a.port == b.port;
}

}  // namespace

void CallSeal::SetSealing(CallSealing sealing) {
  // The channel it replaces is let go after the lock, so that its wiping happens outside it.
  std::shared_ptr<secure::SealedChannel> previous;
  core::MutexLock lock(mutex_);
  // Locals are destroyed in reverse order: declared before the lock, the old channel outlives it.
  previous = std::move(sealing_.channel);
  sealing_ = std::move(sealing);
}

bool SealedInPrivateCall(const MessageView& message) {
  switch (message.Type()) {
    case kVideoData:
    case kChatText:
    case kVideoHiddenState:
    case kCallRelease:
    case kSeqMismatchReport: return true;
    // A ProbeRsp whose quality kind is 0 serves something else and stays clear.
    case kProbeRsp: return QualityKind(message) != 0;
    default: return false;
  }
}

void CallSeal::HoldCallMessagesFor(platform::Ipv4Endpoint peer) { SetSealing({PeerSealing::Holding, peer, nullptr}); }

void CallSeal::SealCallWith(std::shared_ptr<secure::SealedChannel> channel, platform::Ipv4Endpoint peer) {
  SetSealing({PeerSealing::Sealed, peer, std::move(channel)});
}

void CallSeal::SendCallInClear() { SetSealing({}); }

CallSealing CallSeal::SealingToward(platform::Ipv4Endpoint endpoint) const {
  core::MutexLock lock(mutex_);
  if (sealing_.mode == PeerSealing::Clear || !SameEndpoint(sealing_.peer, endpoint)) return {};
  return sealing_;
}

bool CallSeal::PrivateWithAddress(uint32_t address) const {
  core::MutexLock lock(mutex_);
  return sealing_.mode != PeerSealing::Clear && address != 0 && sealing_.peer.address == address;
}

int CallSeal::SendMaybeSealed(const uint8_t* message, size_t length, const std::string& ip, uint16_t port) const {
  const int socket = udpSocket_.load(std::memory_order_relaxed);
  platform::Ipv4Endpoint to{0, port};
  const bool parsed = platform::ParseIpv4(ip, &to.address);
  const MessageView view{message, length};
  const CallSealing sealing = parsed ? SealingToward(to) : CallSealing{};
  if (sealing.mode == PeerSealing::Clear || !SealedInPrivateCall(view)) {
    return platform::SendTo(socket, message, length, ip, port);
  }
  // Comes after the type check, so setup messages still go out during the handshake.
  if (sealing.mode == PeerSealing::Holding) return 0;
  // Each sending thread seals on its own stack.
  std::array<uint8_t, kSealedDatagramCapacity> sealed;
  const size_t n = sealing.channel->Seal(message, length, sealed.data(), sealed.size(), platform::TickCount());
  if (n == 0) return -1;
  const int sent = platform::SendTo(socket, sealed.data(), n, ip, port);
  // Callers compare the result with their own length: a 100-byte message whose sealed form went
  // whole reports 100, while an error or a short send passes through unchanged.
  return sent == static_cast<int>(n) ? static_cast<int>(length) : sent;
}

// The two counts cover different spans: inClear adds up over this object's life, while notOpened
// comes from the present channel and starts again with a new one.
DroppedFromPeer CallSeal::DroppedCallMessages() const {
  DroppedFromPeer dropped;
  dropped.inClear = clearDropped_.load(std::memory_order_relaxed);
  core::MutexLock lock(mutex_);
  if (sealing_.channel) {
    const secure::ChannelCounts counts = sealing_.channel->Counts();
    dropped.notOpened = counts.forged + counts.replayed + counts.tooOld;
  }
  return dropped;
}

void CallSeal::NoteClearMessageDropped() { clearDropped_.fetch_add(1, std::memory_order_relaxed); }

}  // namespace net
