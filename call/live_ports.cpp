/*
 * Forwards the call session's port calls to the network, the GUI thread and the video service,
 * which are held by reference and so must outlive these objects. The transport passes a peer's
 * address on to the senders, and hands held or sealed call messages to the network's seal. Media
 * goes through Build, Start, Stop and Release in that order, with an in-call flag kept in step
 * with the running video. The video session gets its own way out through a set of callbacks over
 * the same senders.
 */
#include "call/live_ports.h"

#include <chrono>

#include "core/phone_state.h"
#include "platform/socket.h"
#include "platform/tick.h"
#include "ui/ui.h"

namespace call {

void LiveLoop::Post(std::function<void()> work) { ui_.Post(std::move(work)); }
void LiveLoop::StartTimer(int id, core::Milliseconds period) { ui_.SetTimer(id, period); }
void LiveLoop::StopTimer(int id) { ui_.KillTimer(id); }
// Milliseconds on a clock with no fixed calendar origin: compare or subtract two readings, but
// don't show one as a time of day. Setting the system clock doesn't disturb it.
int64_t LiveLoop::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LiveTransport::SendCallSetupReq(const PeerAddress& peer, uint16_t value, const protocol::SetupFields& self) {
  network_.Send().SendCallSetupReq(peer.ip, peer.port, value, self);
}
void LiveTransport::SendCallSetupDummyReq(const PeerAddress& peer, const protocol::SetupFields& self) {
  network_.Send().SendCallSetupDummyReq(peer.ip, peer.port, self);
}
void LiveTransport::SendCallAnswer(const PeerAddress& peer, bool accepted, const protocol::SetupFields& self) {
  network_.Send().SendCallAnswer(peer.ip, peer.port, accepted, self);
}
void LiveTransport::SendVideoHiddenState(const PeerAddress& peer, bool hidden) {
  network_.Send().SendVideoHiddenState(peer.ip, peer.port, hidden);
}
void LiveTransport::SendCallRelease(const PeerAddress& peer) { network_.Send().SendCallRelease(peer.ip, peer.port); }
bool LiveTransport::SendChatText(const PeerAddress& peer, std::u16string_view text) {
  return network_.Send().SendChatText(peer.ip, peer.port, text, 1);
}
uint16_t LiveTransport::SendLookupReq(const std::string& calledNumber, std::optional<uint16_t> repeatOf) {
  // A repeat goes out under its first value and takes no new sequence number. The value is
  // returned so that the caller can pass it back as repeatOf.
  const uint16_t value = repeatOf ? *repeatOf : network_.Send().TakeDirectorySeq();
  network_.Send().SendLookupReq(calledNumber, value);
  return value;
}
void LiveTransport::SendCallReport(const protocol::CallReportFields& report) { network_.Send().SendCallReport(report); }
void LiveTransport::CloseControlConnection() {
  // The control thread closes it once it sees the end.
  platform::ShutdownSocket(network_.Socket().control.exchange(-1, std::memory_order_relaxed));
}
// Drops the handle without shutting the socket down, unlike CloseControlConnection.
void LiveTransport::ForgetControlConnection() { core::Put(network_.Socket().control, -1); }
void LiveTransport::HearPeer(platform::Ipv4Endpoint peer) { network_.Receive().HearPeer(peer); }
void LiveTransport::StopHearingPeer(platform::Ipv4Endpoint peer) { network_.Receive().StopHearingPeer(peer); }
void LiveTransport::SendHandshakeMessage(const PeerAddress& peer, const protocol::OutgoingMessage& message) {
  network_.Send().SendOwnCallMessage(peer.ip, peer.port, message);
}
void LiveTransport::SendLiveText(const PeerAddress& peer, const protocol::OutgoingMessage& message) {
  network_.Send().SendOwnCallMessage(peer.ip, peer.port, message);
}
void LiveTransport::HoldCallMessages(platform::Ipv4Endpoint peer) { network_.Seal().HoldCallMessagesFor(peer); }
void LiveTransport::SealCallMessages(platform::Ipv4Endpoint peer, uint16_t callValue, const secure::CallKey& sendKey,
                                     const secure::CallKey& receiveKey) {
  // Both keys have the same type, so swapping them would compile: the sending key comes first.
  network_.Seal().SealCallWith(std::make_shared<secure::SealedChannel>(callValue, sendKey, receiveKey, platform::TickCount()), peer);
}
void LiveTransport::SendCallMessagesInClear() { network_.Seal().SendCallInClear(); }

void LiveMedia::Build(uint16_t peerWidth, uint16_t peerHeight) {
  video_.Build(peerWidth, peerHeight, network_.Receive().EncodedVideoBuffer());
}
bool LiveMedia::Start() {
  // A failed start returns before the in-call flag is set.
  if (!video_.Start()) return false;
  video_.SetInCall(true);
  return true;
}
void LiveMedia::Stop() {
  // The flag falls before the video stops, the reverse of Start.
  video_.SetInCall(false);
  video_.Stop();
}
void LiveMedia::Release() { video_.Release(); }

video::PeerWays NetworkPeerWays(net::Network& network) {
  net::Senders& send = network.Send();
  video::PeerWays ways;
  // The callbacks refer to the network's senders, not to anything local, so they stay valid after
  // this function returns, for as long as the network lives.
  ways.sendVideoData = [&send](const uint8_t* frame, uint16_t sequence, size_t size) {
    send.SendVideoData(frame, sequence, size);
  };
  ways.sendQuality = [&send](const protocol::OutgoingMessage& message) { return send.SendQualityMessage(message); };
  ways.reportMismatch = [&send](uint16_t received, uint16_t expected) {
    return send.SendSeqMismatchReport(received, expected);
  };
  return ways;
}

}  // namespace call
