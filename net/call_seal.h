// The private call's hold on what the phone sends its peer and takes from it: while a private call
// runs, the call's messages to and from the peer (VideoData, ChatText, VideoHiddenState,
// CallRelease, SeqMismatchReport and the quality link's messages) travel only sealed; setup
// messages, which a relay reads and rewrites, and everything for the directory server stay as
// they are.
//
//   Clear:   nothing is sealed (no private call, or a peer without the handshake)
//   Holding: the handshake with an Orvane peer is under way: the call's messages to it are held
//            back (not sent), and its clear ones are not taken
//   Sealed:  every call message to the peer is sealed, and only sealed ones from it are taken
//
// The call session sets the mode (GUI thread); the senders (any thread) and the receive threads
// read it. One for each phone, in its Network. The channel is shared: a sender that took it finishes with it even after the call moved
// on. One lock guards the mode, held only to copy it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "platform/socket.h"
#include "protocol/wire_protocol.h"
#include "secure/sealed_channel.h"

namespace net {

// The largest datagram a private call sends: a whole VideoData, sealed.
inline constexpr size_t kSealedDatagramCapacity = protocol::kVideoMessageCapacity + protocol::private_call::kSealOverhead;

// Whether a message of this type (a ProbeRsp: of this kind) travels sealed in a private call.
bool SealedInPrivateCall(const protocol::MessageView& message);

enum class PeerSealing : uint8_t { Clear, Holding, Sealed };
struct CallSealing {
  PeerSealing mode = PeerSealing::Clear;
  platform::Ipv4Endpoint peer;
  std::shared_ptr<secure::SealedChannel> channel;
};

// The messages from the peer that were dropped: those that did not open (forged, replayed, behind
// the window) and those that came in clear while the call was private.
struct DroppedFromPeer {
  uint64_t notOpened = 0;
  uint64_t inClear = 0;
};

class CallSeal {
 public:
  // Sends on this socket (-1 while there is none).
  explicit CallSeal(const std::atomic<int>& udpSocket) : udpSocket_(udpSocket) {}

  // GUI thread.
  void HoldCallMessagesFor(platform::Ipv4Endpoint peer) EXCLUDES(mutex_);
  void SealCallWith(std::shared_ptr<secure::SealedChannel> channel, platform::Ipv4Endpoint peer) EXCLUDES(mutex_);
  // Back to Clear (the call ended, or the handshake did not finish).
  void SendCallInClear() EXCLUDES(mutex_);

  // Any thread: the mode toward this endpoint (Clear for any other than the call's peer).
  CallSealing SealingToward(platform::Ipv4Endpoint endpoint) const EXCLUDES(mutex_);
  // Any thread: whether a private call (holding or sealed) runs with a peer at this address.
  bool PrivateWithAddress(uint32_t address) const EXCLUDES(mutex_);

  // Any thread: sends the whole message (length bytes) to the endpoint as the mode says. Returns
  // what sendto returned for the message (length when it went whole, sealed or not), or 0 when the
  // message is held back.
  int SendMaybeSealed(const uint8_t* message, size_t length, const std::string& ip, uint16_t port) const;

  DroppedFromPeer DroppedCallMessages() const EXCLUDES(mutex_);
  void NoteClearMessageDropped();

 private:
  void SetSealing(CallSealing sealing) EXCLUDES(mutex_);

  const std::atomic<int>& udpSocket_;
  mutable core::Mutex mutex_;
  CallSealing sealing_ GUARDED_BY(mutex_);
  std::atomic<uint64_t> clearDropped_{0};
};

}  // namespace net
