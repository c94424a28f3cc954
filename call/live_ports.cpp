#include "call/live_ports.h"

#include <chrono>

#include "core/process_state.h"
#include "net/call_seal.h"
#include "net/endpoints.h"
#include "net/senders.h"
#include "platform/socket.h"
#include "platform/tick.h"
#include "ui/ui.h"

namespace call {

void LiveLoop::Post(std::function<void()> work) { platform::Post(std::move(work)); }
void LiveLoop::StartTimer(int id, unsigned milliseconds) { platform::SetTimer(id, milliseconds); }
void LiveLoop::StopTimer(int id) { platform::KillTimer(id); }
int64_t LiveLoop::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LiveTransport::SendCallSetupReq(const PeerAddress& peer, uint16_t value, const protocol::SetupFields& self) {
  net::SendCallSetupReq(peer.ip, peer.port, value, self);
}
void LiveTransport::SendCallSetupDummyReq(const PeerAddress& peer, const protocol::SetupFields& self) {
  net::SendCallSetupDummyReq(peer.ip, peer.port, self);
}
void LiveTransport::SendCallAnswer(const PeerAddress& peer, bool accepted, const protocol::SetupFields& self) {
  net::SendCallAnswer(peer.ip, peer.port, accepted, self);
}
void LiveTransport::SendVideoHiddenState(const PeerAddress& peer, bool hidden) {
  net::SendVideoHiddenState(peer.ip, peer.port, hidden);
}
void LiveTransport::SendCallRelease(const PeerAddress& peer) { net::SendCallRelease(peer.ip, peer.port); }
bool LiveTransport::SendChatText(const PeerAddress& peer, std::u16string_view text) {
  return net::SendChatText(peer.ip, peer.port, text, 1);
}
uint16_t LiveTransport::SendLookupReq(const std::string& calledNumber, std::optional<uint16_t> repeatOf) {
  const uint16_t value = repeatOf ? *repeatOf : net::TakeDirectorySeq();
  net::SendLookupReq(calledNumber, value);
  return value;
}
void LiveTransport::SendCallReport(const protocol::CallReportFields& report) { net::SendCallReport(report); }
void LiveTransport::CloseControlConnection() {
  // The control thread closes it once it sees the end.
  platform::ShutdownSocket(g_controlSocket.exchange(-1, std::memory_order_relaxed));
}
void LiveTransport::ForgetControlConnection() { core::Put(g_controlSocket, -1); }
void LiveTransport::HearPeer(platform::Ipv4Endpoint peer) { net::HearPeer(peer); }
void LiveTransport::StopHearingPeer(platform::Ipv4Endpoint peer) { net::StopHearingPeer(peer); }
void LiveTransport::SendHandshakeMessage(const PeerAddress& peer, const protocol::OutgoingMessage& message) {
  net::SendOwnCallMessage(peer.ip, peer.port, message);
}
void LiveTransport::SendLiveText(const PeerAddress& peer, const protocol::OutgoingMessage& message) {
  net::SendOwnCallMessage(peer.ip, peer.port, message);
}
void LiveTransport::HoldCallMessages(platform::Ipv4Endpoint peer) { net::HoldCallMessagesFor(peer); }
void LiveTransport::SealCallMessages(platform::Ipv4Endpoint peer, uint16_t callValue, const secure::CallKey& sendKey,
                                     const secure::CallKey& receiveKey) {
  net::SealCallWith(std::make_shared<secure::SealedChannel>(callValue, sendKey, receiveKey, platform::TickCount()), peer);
}
void LiveTransport::SendCallMessagesInClear() { net::SendCallInClear(); }

void LiveMedia::Build(uint16_t peerWidth, uint16_t peerHeight) {
  video_.Build(peerWidth, peerHeight, net::EncodedVideoBuffer());
}
bool LiveMedia::Start() {
  if (!video_.Start()) return false;
  video_.SetInCall(true);
  return true;
}
void LiveMedia::Stop() {
  video_.SetInCall(false);
  video_.Stop();
}
void LiveMedia::Release() { video_.Release(); }

video::PeerWays NetworkPeerWays() {
  video::PeerWays ways;
  ways.sendVideoData = [](const uint8_t* frame, uint16_t sequence, size_t size) { net::SendVideoData(frame, sequence, size); };
  ways.sendQuality = net::SendQualityMessage;
  ways.reportMismatch = net::SendSeqMismatchReport;
  return ways;
}

}  // namespace call
