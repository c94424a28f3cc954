// The receive threads' way into the call session: each call message becomes a typed event
// posted to the session; the peer's video goes straight into the receive ring, and its reports of
// broken pictures straight to the encoder's keyframe request, and Orvane's own messages (in
// ProbeRsp datagrams) and each VideoData's arrival to the quality link.
//
// Called on the UDP receive thread and on the control thread; it never waits. What it posts is
// rate-limited per message type (kPostBurst at once, then kPostsPerSecond a second), so that a
// flood from the peer's address costs the GUI thread next to nothing; what is dropped is noted in
// the diagnostic log, a line a second at most.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "call/call_session.h"
#include "net/endpoints.h"

namespace call {

inline constexpr double kPostBurst = 20;
inline constexpr double kPostsPerSecond = 10;

class SessionReceiver final : public net::ReceiveSink {
 public:
  explicit SessionReceiver(CallSession& session) : session_(session) {}

  void OnCallMessage(const protocol::MessageView& message, net::Transport transport) override;
  void OnVideoData(const protocol::MessageView& message) override;
  void OnSeqMismatchReport(const protocol::MessageView& message, net::Transport transport) override;
  void OnProbeRsp(const protocol::MessageView& message) override;

 private:
  // True when an event of this message type may be posted now.
  bool MayPost(uint8_t type);

  CallSession& session_;
  std::mutex budgetMutex_;
  struct Budget {
    double tokens = kPostBurst;
    uint32_t refilledTick = 0;
    bool started = false;
  };
  std::array<Budget, 256> budgets_{};  // guarded by budgetMutex_, by message type
  uint32_t lastDropNoteTick_ = 0;      // guarded by budgetMutex_
  uint64_t dropped_ = 0;               // guarded by budgetMutex_
  std::atomic<uint32_t> lastPicturesTick_{0};
  std::atomic<bool> picturesTold_{false};
};

}  // namespace call
