#include "net/call_seal.h"

#include <array>
#include <atomic>

#include "core/mutex.h"
#include "core/process_state.h"
#include "net/endpoints.h"
#include "platform/tick.h"

namespace net {
namespace {

using namespace protocol;

core::Mutex g_sealingMutex;
CallSealing g_sealing GUARDED_BY(g_sealingMutex);
std::atomic<uint64_t> g_clearDropped{0};

bool SameEndpoint(platform::Ipv4Endpoint a, platform::Ipv4Endpoint b) {
  return a.address != 0 && a.address == b.address && a.port == b.port;
}

void SetSealing(CallSealing sealing) {
  std::shared_ptr<secure::SealedChannel> previous;
  core::MutexLock lock(g_sealingMutex);
  previous = std::move(g_sealing.channel);
  g_sealing = std::move(sealing);
}

}  // namespace

bool SealedInPrivateCall(const MessageView& message) {
  switch (message.Type()) {
    case kVideoData:
    case kChatText:
    case kVideoHiddenState:
    case kCallRelease:
    case kSeqMismatchReport: return true;
    case kProbeRsp: return QualityKind(message) != 0;
    default: return false;
  }
}

void HoldCallMessagesFor(platform::Ipv4Endpoint peer) { SetSealing({PeerSealing::Holding, peer, nullptr}); }

void SealCallWith(std::shared_ptr<secure::SealedChannel> channel, platform::Ipv4Endpoint peer) {
  SetSealing({PeerSealing::Sealed, peer, std::move(channel)});
}

void SendCallInClear() { SetSealing({}); }

CallSealing SealingToward(platform::Ipv4Endpoint endpoint) {
  core::MutexLock lock(g_sealingMutex);
  if (g_sealing.mode == PeerSealing::Clear || !SameEndpoint(g_sealing.peer, endpoint)) return {};
  return g_sealing;
}

bool PrivateWithAddress(uint32_t address) {
  core::MutexLock lock(g_sealingMutex);
  return g_sealing.mode != PeerSealing::Clear && address != 0 && g_sealing.peer.address == address;
}

int SendMaybeSealed(const uint8_t* message, size_t length, const std::string& ip, uint16_t port) {
  const int socket = core::Get(g_udpSocket);
  platform::Ipv4Endpoint to{0, port};
  const bool parsed = platform::ParseIpv4(ip, &to.address);
  const MessageView view{message, length};
  const CallSealing sealing = parsed ? SealingToward(to) : CallSealing{};
  if (sealing.mode == PeerSealing::Clear || !SealedInPrivateCall(view)) {
    return platform::SendTo(socket, message, length, ip, port);
  }
  if (sealing.mode == PeerSealing::Holding) return 0;
  // Each sending thread seals into a buffer of its own.
  thread_local std::array<uint8_t, kSealedDatagramCapacity> sealed;
  const size_t n = sealing.channel->Seal(message, length, sealed.data(), sealed.size(), platform::TickCount());
  if (n == 0) return -1;
  const int sent = platform::SendTo(socket, sealed.data(), n, ip, port);
  return sent == static_cast<int>(n) ? static_cast<int>(length) : sent;
}

DroppedFromPeer DroppedCallMessages() {
  DroppedFromPeer dropped;
  dropped.inClear = g_clearDropped.load(std::memory_order_relaxed);
  core::MutexLock lock(g_sealingMutex);
  if (g_sealing.channel) {
    const secure::ChannelCounts counts = g_sealing.channel->Counts();
    dropped.notOpened = counts.forged + counts.replayed + counts.tooOld;
  }
  return dropped;
}

void NoteClearMessageDropped() { g_clearDropped.fetch_add(1, std::memory_order_relaxed); }

}  // namespace net
