// The receive threads' way into the call session: each call message becomes a typed event
// posted to the session, with where it came from; the peer's video, its reports of broken
// pictures and the quality link's messages (in ProbeRsp datagrams) go straight to the call's
// VideoSession (its receive ring, its keyframe request, its quality link),
// but only from the exact endpoint whose media the session takes now (CallSession::MediaPeer); the
// private call's handshake messages become events like the call's own, and so do the peer's
// LiveText and the Capabilities that say it takes text as it is typed (with the extension on).
//
// Called on the UDP receive thread and on the control thread; it never waits. What it posts is
// rate-limited per message type (kPostBurst at once, then kPostsPerSecond a second), so that a
// flood from the peer's address costs the GUI thread next to nothing; what is dropped is noted in
// the diagnostic log, a line a second at most.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "call/call_session.h"
#include "core/mutex.h"
#include "core/rate_limit.h"
#include "net/endpoints.h"
#include "net/senders.h"
#include "video/video_session.h"

namespace call {

inline constexpr double kPostBurst = 20;
inline constexpr double kPostsPerSecond = 10;
// A peer's LiveText: at most ten a second are sent, and a few more may follow a burst of losses.
inline constexpr double kLiveTextPostBurst = 30;
inline constexpr double kLiveTextPostsPerSecond = 15;

class SessionReceiver final : public net::ReceiveSink {
 public:
  // video: the phone's, whose current session takes the call's media; none in tests of the call
  // alone. directory: the phone's directory server, whose answers come as the server's.
  explicit SessionReceiver(CallSession& session, video::VideoService* video = nullptr, net::DirectoryServer directory = {})
      : session_(session), video_(video), directory_(std::move(directory)) {}

  void OnCallMessage(const protocol::MessageView& message, net::Transport transport,
                     platform::Ipv4Endpoint source) override;
  void OnVideoData(const protocol::MessageView& message, platform::Ipv4Endpoint source) override;
  void OnSeqMismatchReport(const protocol::MessageView& message, net::Transport transport,
                           platform::Ipv4Endpoint source) override;
  void OnProbeRsp(const protocol::MessageView& message, platform::Ipv4Endpoint source) override;

 private:
  // True when an event of this message type may be posted now.
  bool MayPost(uint8_t type);
  // The same for a budget by its index: a message type, or kLiveTextBudget.
  bool MayPostFrom(size_t budget, const core::TokenRule& rule);
  // The peer's own messages in ProbeRsp datagrams that go to the session: LiveText, and the
  // Capabilities that say the peer takes it.
  void OnLiveTextMessage(const protocol::MessageView& message, uint8_t kind, platform::Ipv4Endpoint source);
  // Whether the session takes media from this source now (over a control connection, its address).
  bool MediaFrom(platform::Ipv4Endpoint source, net::Transport transport) const;

  CallSession& session_;
  video::VideoService* const video_;
  const net::DirectoryServer directory_;
  core::Mutex budgetMutex_;
  static constexpr size_t kLiveTextBudget = 256;
  std::array<core::TokenBucket, 257> budgets_ GUARDED_BY(budgetMutex_){};  // by message type, then LiveText
  bool tickStarted_ GUARDED_BY(budgetMutex_) = false;
  uint32_t lastTick_ GUARDED_BY(budgetMutex_) = 0;
  int64_t elapsedMs_ GUARDED_BY(budgetMutex_) = 0;  // since the first post
  uint32_t lastDropNoteTick_ GUARDED_BY(budgetMutex_) = 0;
  uint64_t dropped_ GUARDED_BY(budgetMutex_) = 0;
  std::atomic<uint32_t> lastPicturesTick_{0};
  std::atomic<bool> picturesTold_{false};
};

}  // namespace call
