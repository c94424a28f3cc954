// The call session's ports over the real things: the GUI thread's queue and timers, the
// network's senders and the media graph. The application adds the main window, the boxes with
// the ring and the log files (their pieces live above this layer).
//
// Constructed on the GUI thread at start-up and used by the session there; LiveLoop::Post may be
// called from any thread.
#pragma once

#include "call/call_ports.h"
#include "net/network.h"
#include "ui/ui.h"
#include "video/video_session.h"

namespace call {

// The Ui's GUI thread: its queue and its timers, with the steady clock.
class LiveLoop final : public Loop {
 public:
  explicit LiveLoop(ui::Ui& ui) : ui_(ui) {}
  void Post(std::function<void()> work) override;
  void StartTimer(int id, core::Milliseconds period) override;
  void StopTimer(int id) override;
  int64_t NowMs() const override;

 private:
  ui::Ui& ui_;
};

class LiveTransport final : public Transport {
 public:
  explicit LiveTransport(net::Network& network) : network_(network) {}
  void SendCallSetupReq(const PeerAddress& peer, uint16_t value, const protocol::SetupFields& self) override;
  void SendCallSetupDummyReq(const PeerAddress& peer, const protocol::SetupFields& self) override;
  void SendCallAnswer(const PeerAddress& peer, bool accepted, const protocol::SetupFields& self) override;
  void SendVideoHiddenState(const PeerAddress& peer, bool hidden) override;
  void SendCallRelease(const PeerAddress& peer) override;
  bool SendChatText(const PeerAddress& peer, std::u16string_view text) override;
  void SendLiveText(const PeerAddress& peer, const protocol::OutgoingMessage& message) override;
  uint16_t SendLookupReq(const std::string& calledNumber, std::optional<uint16_t> repeatOf) override;
  void SendCallReport(const protocol::CallReportFields& report) override;
  void CloseControlConnection() override;
  void ForgetControlConnection() override;
  void HearPeer(platform::Ipv4Endpoint peer) override;
  void StopHearingPeer(platform::Ipv4Endpoint peer) override;
  void SendHandshakeMessage(const PeerAddress& peer, const protocol::OutgoingMessage& message) override;
  void HoldCallMessages(platform::Ipv4Endpoint peer) override;
  void SealCallMessages(platform::Ipv4Endpoint peer, uint16_t callValue, const secure::CallKey& sendKey,
                        const secure::CallKey& receiveKey) override;
  void SendCallMessagesInClear() override;

 private:
  net::Network& network_;
};

// The call's media: its VideoSession, made and ended through the phone's VideoService, with the
// network's encoded video buffer as its receive ring.
class LiveMedia final : public Media {
 public:
  LiveMedia(video::VideoService& video, net::Network& network) : video_(video), network_(network) {}
  void Build(uint16_t peerWidth, uint16_t peerHeight) override;
  bool Start() override;
  void Stop() override;
  void Release() override;

 private:
  video::VideoService& video_;
  net::Network& network_;
};

// The call's video's ways to the peer over the network: VideoData, the quality link's messages and
// SeqMismatchReports, each to the published peer.
video::PeerWays NetworkPeerWays(net::Network& network);

}  // namespace call
