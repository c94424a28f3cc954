/*
 * Sorts what the receive threads hand in. A call message passes a token budget and becomes an
 * event for the session; video, mismatch reports and quality messages must come from the session's
 * current media peer and then run inside the video session through WithSession. ProbeRsp datagrams
 * are split further: handshake messages become events, and with the extension on so do live text
 * and the capabilities that accept it. The budgets share one clock and one drop counter, both
 * under budgetMutex_.
 */
#include "call/session_receiver.h"

#include <algorithm>
#include <optional>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "platform/tick.h"

namespace call {
namespace {

using namespace protocol;

constexpr uint32_t kPicturesTellIntervalMs = 1000;

std::string CallerName(const MessageView& message) { return message.Text(setup::kUserName, setup::kUserNameWidth); }

// Gives nothing for a type that has no event here; OnCallMessage has then spent a token without
// posting. The setup request's bytes are copied into the event's own array, and both kinds of
// setup acknowledgement become the same event.
std::optional<Event> EventOf(const MessageView& message, const Origin& from) {
  switch (message.Type()) {
    case kCallSetupReq: {
      SetupRequestArrived e;
      for (size_t i = 0; i < e.request.size(); ++i) e.request[i] = message.Byte(i);
      e.from = from;
      return e;
    }
    case kCallAccept: return CallAcceptArrived{ParseSetupBody(message), from};
    case kCallReject: return CallRejectArrived{CallerName(message), from};
    case kCallBusy: return CallBusyArrived{CallerName(message), from};
    case kCalleeUnavailable: return CalleeUnavailableArrived{from};
    case kCallSetupReqAck:
    case kCallSetupDummyRsp: return SetupAcknowledged{from};
    case kCallRelease: return CallReleaseArrived{from};
    case kChatText:
      // A ChatText without text shows nothing.
      if (message.U16(kLengthOffset) == kHeaderLength || message.size <= kHeaderLength) return std::nullopt;
      return ChatTextArrived{message.WideText(kHeaderLength), from};
    case kVideoHiddenState: return VideoHiddenStateArrived{from};
    case kCallCancel: return CallCancelArrived{CallerName(message), from};
    case kPeerInfo: return PeerInfoArrived{ParsePeerInfo(message)};
    default: return std::nullopt;
  }
}

}  // namespace

// A type is one byte, so its index ends at 255 and never meets kLiveTextBudget at 256.
bool SessionReceiver::MayPost(uint8_t type) { return MayPostFrom(type, {kPostsPerSecond, kPostBurst}); }

bool SessionReceiver::MayPostFrom(size_t budget, const core::TokenRule& rule) {
  core::MutexLock lock(budgetMutex_);
  // Read under the lock: a tick taken before waiting for it could be older than lastTick_, and the
  // unsigned difference below would then jump to nearly 2^32 ms.
  const uint32_t now = platform::TickCount();
  // The tick wraps after 49 days; counted on from the first post, it never goes back.
  if (!tickStarted_) {
    tickStarted_ = true;
    lastTick_ = now;
  }
  // Unsigned subtraction carries across the wrap: from 4294967290 to 4 is 10 ms. The first post
  // adds 0.
  elapsedMs_ += now - lastTick_;
  lastTick_ = now;
  if (core::TakeTokens(budgets_[budget], rule, 1, elapsedMs_)) return true;
  ++dropped_;
  // dropped_ counts the drops of all budgets since the last note, this one included. Only a drop
  // writes a note, so a remainder left when a flood ends is reported with the next drop.
  if (now - lastDropNoteTick_ >= 1000) {
    core::DiagnosticLog("[call] %llu messages from the peer dropped: more than %g a second of one type\n",
                        static_cast<unsigned long long>(dropped_), rule.perSecond);
    dropped_ = 0;
    lastDropNoteTick_ = now;
  }
  return false;
}

// A media peer of 0 matches no source. A datagram must match in address and port, a control
// connection in address alone.
bool SessionReceiver::MediaFrom(platform::Ipv4Endpoint source, net::Transport transport) const {
  const uint64_t media = session_.MediaPeer();
  if (media == 0) return false;
  if (transport == net::Transport::Udp) return media == net::PackEndpoint(source);
  return net::UnpackEndpoint(media).address == source.address;
}

void SessionReceiver::OnCallMessage(const MessageView& message, net::Transport transport, platform::Ipv4Endpoint source) {
  // The budget is asked first: a flood beyond it costs no parsing.
  if (!MayPost(message.Type())) return;
  // Only a datagram can count as the directory server's; a TCP message from the same endpoint does
  // not.
  const Origin from{transport, source, transport == net::Transport::Udp && directory_.Is(source)};
  if (std::optional<Event> event = EventOf(message, from)) session_.Post(std::move(*event));
}

void SessionReceiver::OnVideoData(const MessageView& message, platform::Ipv4Endpoint source) {
  if (!MediaFrom(source, net::Transport::Udp)) return;
  if (video_ != nullptr) {
    video_->WithSession([&](video::VideoSession& call) { call.OnVideoData(message, platform::TickCount()); });
  }
  if (!session_.AwaitingAnswer()) return;
  // Told once, and again a second later in case the session was busy with the answer itself.
  const uint32_t now = platform::TickCount();
  // Without the flag, the initial tick of 0 would hold back the first event while the tick count
  // is below 1000. Told at 5000, pictures at 5999 post nothing and those at 6000 post again.
  if (picturesTold_.load(std::memory_order_relaxed) &&
      now - lastPicturesTick_.load(std::memory_order_relaxed) < kPicturesTellIntervalMs) {
    return;
  }
  picturesTold_.store(true, std::memory_order_relaxed);
  lastPicturesTick_.store(now, std::memory_order_relaxed);
  session_.Post(PeerPicturesArrived{});
}

void SessionReceiver::OnSeqMismatchReport(const MessageView& message, net::Transport transport,
                                          platform::Ipv4Endpoint source) {
  if (!MediaFrom(source, transport)) return;
  // Over UDP each break the peer reports asks for one IDR picture; a control connection's report
  // asks at once.
  core::DiagnosticLog("[Rx] SeqMismatchReport: %u received, %u expected\n", message.U16(seq_mismatch::kReceived),
                      message.U16(seq_mismatch::kExpected));
  if (video_ == nullptr) return;
  const uint16_t received = message.U16(seq_mismatch::kReceived);
  const bool overControlConnection = transport == net::Transport::Tcp;
  video_->WithSession([&](video::VideoSession& call) { call.OnSeqMismatchReport(received, overControlConnection); });
}

void SessionReceiver::OnProbeRsp(const MessageView& message, platform::Ipv4Endpoint source) {
  // The handshake runs while the call is set up, before the peer's media counts.
  const uint8_t privateKind = PrivateCallKind(message);
  // A sealed message is no handshake step, so it goes on to the media peer test below.
  if (privateKind != 0 && privateKind != private_call::kSealed) {
    if (!MayPost(kProbeRsp)) return;
    HandshakeMessageArrived e;
    for (size_t i = 0; i < e.message.size(); ++i) e.message[i] = message.Byte(i);
    // A longer message is cut to the array, so size never exceeds what the event holds.
    e.size = std::min(message.size, e.message.size());
    e.from = Origin{net::Transport::Udp, source, false};
    session_.Post(std::move(e));
    return;
  }
  if (!MediaFrom(source, net::Transport::Udp)) return;
  if (video_ == nullptr) return;
  const uint8_t kind = QualityKind(message);
  // Live text stays out of the video session, while Capabilities goes both there and, with the
  // extension on, to the session.
  if (kind != quality::kLiveText) {
    video_->WithSession([&](video::VideoSession& call) { call.OnQualityMessage(message, platform::TickCount()); });
  }
  if (video_->ExtensionOn()) OnLiveTextMessage(message, kind, source);
}

void SessionReceiver::OnLiveTextMessage(const MessageView& message, uint8_t kind, platform::Ipv4Endpoint source) {
  const Origin from{net::Transport::Udp, source, false};
  if (kind == quality::kCapabilities && ParseCapabilities(message).takesLiveText) {
    if (MayPost(kProbeRsp)) session_.Post(PeerTakesLiveText{from});
    return;
  }
  // The kind is tested first, so other quality messages spend none of the live text tokens.
  // Capabilities that refuse live text also end here.
  if (kind != quality::kLiveText || !MayPostFrom(kLiveTextBudget, {kLiveTextPostsPerSecond, kLiveTextPostBurst})) return;
  if (std::optional<LiveTextFields> fields = ParseLiveText(message)) {
    session_.Post(LiveTextArrived{std::move(*fields), from});
  } else {
    core::DiagnosticLog("[chat] a LiveText whose records run past its end, dropped\n");
  }
}

}  // namespace call
