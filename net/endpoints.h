// The network endpoints: the UDP socket on port 8200 through which all signalling, chat and
// video travel, the TCP socket listening on port 8100 for control connections, their buffers,
// and the receive threads with their dispatch tables. One for each phone, in its Network.
//
// Start runs once on the main thread; the destructor stops the threads and closes the sockets.
// The UDP receive thread is the only reader of the UDP socket and of its receive buffer; every
// thread sends on the UDP socket. One control
// thread accepts the control connections and reads them all. Datagrams are handled only from the
// directory server's exact address and port, or from the peer's (the one the directory server
// named last, from the moment its PeerInfo arrives until the call stops hearing it: HearPeer,
// StopHearingPeer); control connections are kept only from the peer's address, at most
// kControlConnectionsPerSource at a time, and each closes after kControlIdleMs without data.
// In a private call the call's messages from the peer are taken only sealed, and are opened here
// (call_seal.h). Setup messages shorter than their layout are dropped; a reply to a setup request goes to the
// address written inside it, but to any other address than the request's own sender at most
// kRedirectedRepliesPerSecond, so that a peer who names a third party there cannot aim this phone
// at it. Neither receive thread ever waits for a person: what needs the call's state goes to the
// ReceiveSink, and a box that reports bad input is posted (and not stacked).
//
//   peer / directory --UDP 8200--> UdpReceiveThread --> replies that need no state, the user list,
//                                                       ReceiveSink (call messages, video)
//   peer --TCP 8100--> ControlThread (whole messages) --> ReceiveSink
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/notice.h"
#include "core/rate_limit.h"
#include "core/units.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "protocol/control_stream.h"
#include "protocol/wire_protocol.h"
#include "secure/sealed_channel.h"

namespace net {

class CallSeal;
class DirectoryClient;
class Senders;

// The phone's sockets (-1 when none). `control` is the most recent control connection; the call
// gives it up by closing it or setting -1.
struct Sockets {
  std::atomic<int> udp{-1};
  std::atomic<int> listen{-1};
  std::atomic<int> control{-1};
};

// A whole VideoData, sealed (a private call's largest datagram).
inline constexpr size_t kUdpReceiveBufferSize = protocol::kVideoMessageCapacity + protocol::private_call::kSealOverhead;
inline constexpr size_t kControlReceiveBufferSize = 32768;
inline constexpr size_t kEncodedVideoBufferSize = 131072;
inline constexpr size_t kVideoSendBufferSize = 32768;
inline constexpr int kControlConnectionsPerSource = 3;
inline constexpr core::Milliseconds kControlIdleMs{60000};
inline constexpr double kRedirectedRepliesPerSecond = 2;

enum class Transport { Udp, Tcp };

// Where the receive threads hand on what needs the call's state. Given to Start. Each operation runs on a receive thread (the UDP one or the control thread) and
// must return at once: it posts, it never waits.
class ReceiveSink {
 public:
  virtual ~ReceiveSink() = default;
  // CallSetupReq (over UDP its CallSetupReqAck has gone out already), CallAccept, CallReject,
  // CallBusy, CalleeUnavailable, CallSetupReqAck, CallSetupDummyRsp, CallRelease, ChatText,
  // VideoHiddenState, CallCancel and PeerInfo, from a sender that passed the checks; source is
  // its address and port (a control connection's own port).
  virtual void OnCallMessage(const protocol::MessageView& message, Transport transport,
                             platform::Ipv4Endpoint source) = 0;
  // VideoData from the peer's exact endpoint.
  virtual void OnVideoData(const protocol::MessageView& message, platform::Ipv4Endpoint source) = 0;
  virtual void OnSeqMismatchReport(const protocol::MessageView& message, Transport transport,
                                   platform::Ipv4Endpoint source) = 0;
  // A ProbeRsp from the peer's exact endpoint: Orvane's own messages travel in them; every other
  // is ignored.
  virtual void OnProbeRsp(const protocol::MessageView& message, platform::Ipv4Endpoint source) = 0;
};

// What bringing the network up came to: started when the buffers and the two receive threads are
// there (a socket that failed leaves that socket out); each failure on the way, in order.
struct NetworkStart {
  bool started = false;
  std::vector<core::NoticeKind> problems;
};

// An endpoint in one word, for atomics: 0 for none.
uint64_t PackEndpoint(platform::Ipv4Endpoint endpoint);
platform::Ipv4Endpoint UnpackEndpoint(uint64_t packed);

// Lets one event through per second of the tick; any thread may ask.
class OncePerSecond {
 public:
  bool Allow();

 private:
  std::atomic<uint32_t> last_{0};
  std::atomic<bool> used_{false};
};

class Endpoints {
 public:
  Endpoints(Sockets& sockets, CallSeal& seal, Senders& senders, DirectoryClient& directory, std::string bindAddress);
  Endpoints(const Endpoints&) = delete;
  Endpoints& operator=(const Endpoints&) = delete;
  ~Endpoints();

  // Binds the sockets at the bind address, allocates the buffers and starts the receive threads
  // and the keep-alive thread. The sink takes what needs the call's state; it outlives them.
  NetworkStart Start(uint16_t tcpPort, uint16_t udpPort, ReceiveSink* sink);
  // Ends the threads and closes the sockets; the destructor does it too.
  void Stop();

  // The receive ring's store, kEncodedVideoBufferSize bytes; nullptr before Start.
  uint8_t* EncodedVideoBuffer() const { return encodedVideo_.get(); }

  // The peer whose datagrams this phone handles (see above). Any thread.
  void HearPeer(platform::Ipv4Endpoint peer);
  // Stops hearing this peer; nothing changes when another one is heard by now.
  void StopHearingPeer(platform::Ipv4Endpoint peer);
  // Address 0 when none.
  platform::Ipv4Endpoint HeardPeer() const;

  // Whether a UDP datagram from this source is handled at all: the directory server's or the peer's.
  bool IsKnownSender(platform::Ipv4Endpoint source) const;
  // The directory server's exact address and port.
  bool IsDirectoryServer(platform::Ipv4Endpoint source) const;
  // The peer's exact address and port.
  bool IsHeardPeer(platform::Ipv4Endpoint source) const;

  // Handles one datagram as the UDP receive thread does (source check included).
  void DispatchUdpDatagram(const protocol::MessageView& message, platform::Ipv4Endpoint source);
  // Handles one whole control message as the control thread does; source is the connection's peer.
  void DispatchControlMessage(const protocol::MessageView& message, platform::Ipv4Endpoint source);

 private:
  struct ControlConnection;
  void UdpReceiveLoop();
  void ControlLoop();
  void KeepAliveLoop();
  void AcceptControlConnection(std::vector<ControlConnection>& connections);
  bool ReadControlConnection(ControlConnection& connection);
  void CloseControl(const ControlConnection& connection);
  void DispatchFromKnownSender(const protocol::MessageView& message, platform::Ipv4Endpoint source);
  void DispatchOpened(secure::SealedChannel& channel, const protocol::MessageView& sealed, platform::Ipv4Endpoint source);
  void ReplyToSetupRequest(const protocol::MessageView& request, platform::Ipv4Endpoint source);
  void ToCall(const protocol::MessageView& message, Transport transport, platform::Ipv4Endpoint source);
  void NoteDropped(const char* what, platform::Ipv4Endpoint source, const char* why);
  bool IsPeerAddress(uint32_t address) const;

  Sockets& sockets_;
  CallSeal& seal_;
  Senders& senders_;
  DirectoryClient& directory_;
  const std::string bindAddress_;
  std::atomic<ReceiveSink*> sink_{nullptr};
  // Allocated by Start, before the threads that use them start; freed after they ended.
  std::unique_ptr<uint8_t[]> udpReceive_;
  std::unique_ptr<uint8_t[]> opened_;  // what a sealed datagram held, opened
  std::unique_ptr<uint8_t[]> controlReceive_;
  std::unique_ptr<uint8_t[]> encodedVideo_;
  std::unique_ptr<uint8_t[]> videoSend_;
  // The peer the directory server named in its last PeerInfo: its datagrams count from the moment
  // the PeerInfo arrives, before the call session has taken it up, until the session stops hearing
  // it. The UDP receive thread and the session write it, every receive thread reads it.
  std::atomic<uint64_t> heardPeer_{0};
  OncePerSecond droppedLines_;
  // Replies sent elsewhere than to the request's own sender, shared by every request: the UDP
  // receive thread's alone.
  core::TokenBucket redirectedReplies_;
  platform::Stopping stopping_;
  platform::WorkerThread udpReceiveThread_;
  platform::WorkerThread controlThread_;
  platform::WorkerThread keepAliveThread_;
};

}  // namespace net
