/*
 * Brings up the phone's UDP and TCP sockets and runs three threads: one reads datagrams, one
 * accepts and reads control connections, one runs the directory client's keep-alive pass at
 * intervals. A datagram passes checks of source, first byte, length and, in a private call,
 * sealing, before its type decides whether it is answered here, given to the directory client or
 * handed to the sink. Control connections are checked by address when accepted, and their messages
 * by length and sealing. The heard peer, one packed atomic word, decides on both paths who is
 * listened to. Start sets up sink, sockets and buffers before the threads, and Stop joins the
 * threads before it closes the sockets.
 */
#include "net/endpoints.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/phone_state.h"
#include "net/call_seal.h"
#include "net/directory_client.h"
#include "net/senders.h"
#include "platform/tick.h"

namespace net {

using namespace protocol;

namespace {

constexpr uint16_t kSocketVersion22 = 0x0202;
constexpr uint32_t kOncePerSecond = 1000;
// The longest the control thread waits for a readable socket, so idle connections are still looked
// at about once a second when nothing arrives.
constexpr core::Milliseconds kControlWaitMs{1000};

constexpr const char* kStranger = "neither the directory server nor the peer";

std::unique_ptr<uint8_t[]> AllocateBuffer(size_t size) {
  // With nothrow a failed allocation comes back as null, which Start turns into a notice instead
  // of letting an exception escape.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (buffer) std::fill_n(buffer.get(), size, uint8_t{0});
  return buffer;
}

// The messages laid out as a SetupBody, and the shortest length each may have: shorter ones would
// have their fields read as zeros, or their address taken from beyond the message.
size_t ShortestLength(uint8_t type) {
  switch (type) {
    case kCallSetupReq:
    case kCallAccept:
    case kCallReject:
    case kCallSetupReqAck:
    case kCallSetupDummyReq:
    case kCallSetupDummyRsp: return setup::kLength;
    // These two need to reach only the end of the user name: its offset plus its width.
    case kCallBusy:
    case kCallCancel: return setup::kUserName + setup::kUserNameWidth;
    // A minimum of 0 lets any length through Whole, so the other types are not held to a length
    // here.
    default: return 0;
  }
}

// Both the bytes received and the length the message states must reach the minimum. A full-sized
// datagram that states too little fails, and so does a short one that states enough.
bool Whole(const MessageView& message) {
  const size_t shortest = ShortestLength(message.Type());
  return message.size >= shortest && message.U16(kLengthOffset) >= shortest;
}

}  // namespace

bool OncePerSecond::Allow() {
  const uint32_t now = platform::TickCount();
  uint32_t last = last_.load(std::memory_order_relaxed);
  // The unsigned subtraction stays right when the tick wraps: last 0xFFFFFF00 and now 0x00000100
  // give 512 ms, still within the second. used_ lets the first event through even when the tick
  // itself is below 1000.
  if (used_.load(std::memory_order_relaxed) && now - last < kOncePerSecond) return false;
  // Threads that read the same expired tick race here; the one that replaces it is let through and
  // the others are refused.
  if (!last_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return false;
  used_.store(true, std::memory_order_relaxed);
  return true;
}

// One control connection, owned by the control thread.
struct Endpoints::ControlConnection {
  platform::SocketHandle socket = platform::kInvalidSocket;
  platform::Ipv4Endpoint peer;
  // Set at accept and renewed by each read that brings data; ControlLoop measures the idle time
  // from it.
  uint32_t lastDataTick = 0;
  // One for each connection, since TCP may split or join messages and the bytes of two connections
  // must not mix.
  protocol::ControlStream stream{kControlReceiveBufferSize};
};

Endpoints::Endpoints(Sockets& sockets, CallSeal& seal, Senders& senders, DirectoryClient& directory,
                     std::string bindAddress)
    : sockets_(sockets), seal_(seal), senders_(senders), directory_(directory), bindAddress_(std::move(bindAddress)) {}

Endpoints::~Endpoints() { Stop(); }

// The order matters. The stop flag comes first, so that a woken thread sees it and leaves its
// loop. The descriptors are closed only after the joins, since the system could otherwise hand the
// same number to a new socket while a thread still uses it. Control connections are closed by the
// control thread itself as its loop ends.
void Endpoints::Stop() {
  stopping_.Request();
  // A shut-down socket wakes the thread that waits on it.
  platform::ShutdownSocket(core::Get(sockets_.udp));
  platform::ShutdownSocket(core::Get(sockets_.listen));
  udpReceiveThread_.Join();
  controlThread_.Join();
  keepAliveThread_.Join();
  senders_.UseVideoSendBuffer(nullptr);
  for (std::atomic<int>* socket : {&sockets_.udp, &sockets_.listen}) {
    // Swapping in -1 means that a second Stop, such as the destructor's after an explicit one,
    // finds nothing left to close.
    const int handle = socket->exchange(-1, std::memory_order_relaxed);
    if (handle >= 0) platform::CloseSocket(handle);
  }
}

// All reasons share one limit of about a line a second, so a flood of bad datagrams cannot fill
// the log. Drops in between leave no line.
void Endpoints::NoteDropped(const char* what, platform::Ipv4Endpoint source, const char* why) {
  if (droppedLines_.Allow()) {
    core::DiagnosticLog("[network] dropped %s from %s:%u: %s\n", what, platform::FormatIpv4(source.address).c_str(),
                        source.port, why);
  }
}

// Compares the address without the port, because a control connection comes from a port of its
// own. Address 0 is refused first, since HeardPeer gives 0 when there is no peer.
bool Endpoints::IsPeerAddress(uint32_t address) const { return address != 0 && HeardPeer().address == address; }

void Endpoints::ToCall(const MessageView& message, Transport transport, platform::Ipv4Endpoint source) {
  // The acquire pairs with the release in Start, so a thread that sees the sink also sees what was
  // written before it was stored. Without a sink the message is dropped.
  if (ReceiveSink* sink = sink_.load(std::memory_order_acquire)) sink->OnCallMessage(message, transport, source);
}

// A setup request's reply goes to the address inside the request; when that is not where the
// request came from, only within the budget.
void Endpoints::ReplyToSetupRequest(const MessageView& request, platform::Ipv4Endpoint source) {
  uint32_t inside = 0;
  platform::ParseIpv4(request.Text(setup::kPublicIp, setup::kIpWidth), &inside);
  // Address and port must both match; the sender's address with another port counts as elsewhere
  // and takes from the budget.
  const bool toSender = inside == source.address && request.U16(setup::kPublicPort) == source.port;
  // The test stops early for replies to the sender itself, so they take no token. Redirected ones
  // share a single bucket, whoever asked.
  if (!toSender && !core::TakeTokens(redirectedReplies_, {kRedirectedRepliesPerSecond, kRedirectedRepliesPerSecond},
                                     1, platform::TickCount())) {
    NoteDropped("a setup request", source, "its reply would go to another address, more often than a few times a second");
    return;
  }
  // Only kCallSetupReq and kCallSetupDummyReq are passed in, so the other branch is the dummy
  // request.
  if (request.Type() == kCallSetupReq) {
    senders_.SendCallSetupReqAck(request);
  } else {
    senders_.SendCallSetupDummyRsp(request);
  }
}

void Endpoints::CloseControl(const ControlConnection& connection) {
  // The call may have given this connection up already; closing is left to its owner, this thread.
  int expected = connection.socket;
  // Clears the shared handle only while it still names this connection; when a newer one has taken
  // its place, that one stays in use.
  sockets_.control.compare_exchange_strong(expected, -1, std::memory_order_relaxed);
  platform::CloseSocket(connection.socket);
}

void Endpoints::AcceptControlConnection(std::vector<ControlConnection>& connections) {
  platform::Ipv4Endpoint peer;
  const platform::SocketHandle socket = platform::AcceptConnection(core::Get(sockets_.listen), &peer);
  if (socket == platform::kInvalidSocket) return;
  if (!IsPeerAddress(peer.address)) {
    NoteDropped("a control connection", peer, kStranger);
    platform::CloseSocket(socket);
    return;
  }
  const auto fromThere = std::count_if(connections.begin(), connections.end(),
                                       [&](const ControlConnection& c) { return c.peer.address == peer.address; });
  // With three connections held from this address, a fourth is closed at once; the existing ones
  // are left alone.
  if (fromThere >= kControlConnectionsPerSource) {
    NoteDropped("a control connection", peer, "more than the few a peer may hold");
    platform::CloseSocket(socket);
    return;
  }
  connections.push_back(
      ControlConnection{socket, peer, platform::TickCount(), protocol::ControlStream(kControlReceiveBufferSize)});
  // The newest connection becomes the shared one. Older ones are still read until they end or fall
  // idle.
  core::Put(sockets_.control, socket);
}

// False when the connection ended.
bool Endpoints::ReadControlConnection(ControlConnection& connection) {
  // One buffer serves all the connections, because only the control thread reads and it takes them
  // in turn.
  uint8_t* buffer = controlReceive_.get();
  const int got = platform::Receive(connection.socket, buffer, kControlReceiveBufferSize);
  // 0 means the peer closed its side, a negative value an error; the caller closes the socket in
  // both cases.
  if (got <= 0) return false;
  connection.lastDataTick = platform::TickCount();
  connection.stream.Receive(buffer, static_cast<size_t>(got),
                            [&](const MessageView& message) { DispatchControlMessage(message, connection.peer); });
  return true;
}


// Bit 48 marks an endpoint as present, bits 16 to 47 hold the address and bits 0 to 15 the port.
// Address 0x01020304 with port 8200 (0x2008) becomes 0x0001010203042008. One word lets address and
// port change together in a single atomic store.
uint64_t PackEndpoint(platform::Ipv4Endpoint endpoint) {
  if (endpoint.address == 0) return 0;
  return (uint64_t{1} << 48) | (uint64_t{endpoint.address} << 16) | endpoint.port;
}

platform::Ipv4Endpoint UnpackEndpoint(uint64_t packed) {
  // After the shift the marker lies at bit 32, and the cast to 32 bits drops it. A packed 0 gives
  // address 0, meaning none.
  return platform::Ipv4Endpoint{static_cast<uint32_t>(packed >> 16), static_cast<uint16_t>(packed & 0xffff)};
}

// Replaces whichever peer was heard before. An endpoint with address 0 packs to 0, so afterwards
// no peer is heard.
void Endpoints::HearPeer(platform::Ipv4Endpoint peer) { heardPeer_.store(PackEndpoint(peer), std::memory_order_relaxed); }

void Endpoints::StopHearingPeer(platform::Ipv4Endpoint peer) {
  uint64_t expected = PackEndpoint(peer);
  // A PeerInfo on the receive thread may have named a new peer in the meantime; the exchange
  // clears the word only if it still holds the old one.
  if (expected != 0) heardPeer_.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}

platform::Ipv4Endpoint Endpoints::HeardPeer() const { return UnpackEndpoint(heardPeer_.load(std::memory_order_relaxed)); }

bool Endpoints::IsDirectoryServer(platform::Ipv4Endpoint source) const { return senders_.Directory().Is(source); }

bool Endpoints::IsHeardPeer(platform::Ipv4Endpoint source) const {
  // Address 0 must be ruled out first: it packs to 0, which would equal the stored "none" and make
  // such a source count as the peer.
  return source.address != 0 && heardPeer_.load(std::memory_order_relaxed) == PackEndpoint(source);
}

bool Endpoints::IsKnownSender(platform::Ipv4Endpoint source) const { return IsDirectoryServer(source) || IsHeardPeer(source); }

// A failure of the socket library, a buffer or a receive thread ends the start, while a failed
// socket is only noted, so the phone can run with the other one. Threads come last because they
// use the sink and the buffers without waiting for them.
NetworkStart Endpoints::Start(uint16_t tcpPort, uint16_t udpPort, ReceiveSink* sink) {
  NetworkStart result;
  sink_.store(sink, std::memory_order_release);
  uint16_t granted = 0;
  if (!platform::StartSocketLibrary(kSocketVersion22, &granted)) {
    result.problems.push_back(core::NoticeKind::SocketLibraryFailed);
    return result;
  }
  if (granted != kSocketVersion22) {
    result.problems.push_back(core::NoticeKind::SocketVersionWrong);
    return result;
  }

  const platform::SocketHandle tcp = platform::CreateTcpSocket();
  if (tcp == platform::kInvalidSocket) {
    result.problems.push_back(core::NoticeKind::TcpSocketInvalid);
  } else {
    // Stored before the bind, so that Stop closes the socket even when binding or listening fails.
    core::Put(sockets_.listen, tcp);
    if (!platform::BindIpv4(tcp, bindAddress_, tcpPort)) {
      result.problems.push_back(core::NoticeKind::TcpBindFailed);
    } else if (!platform::ListenWithMaxBacklog(tcp)) {
      result.problems.push_back(core::NoticeKind::TcpListenFailed);
    }
  }

  const platform::SocketHandle udp = platform::CreateUdpSocket();
  if (udp == platform::kInvalidSocket) {
    result.problems.push_back(core::NoticeKind::UdpSocketInvalid);
  } else {
    core::Put(sockets_.udp, udp);
    if (!platform::BindIpv4(udp, bindAddress_, udpPort)) result.problems.push_back(core::NoticeKind::UdpBindFailed);
  }

  struct Buffer {
    std::unique_ptr<uint8_t[]>* slot;
    size_t size;
    core::NoticeKind failure;
  };
  const Buffer buffers[] = {
      {&udpReceive_, kUdpReceiveBufferSize, core::NoticeKind::UdpBufferFailed},
      {&opened_, kUdpReceiveBufferSize, core::NoticeKind::UdpBufferFailed},
      {&controlReceive_, kControlReceiveBufferSize, core::NoticeKind::ControlBufferFailed},
      {&encodedVideo_, kEncodedVideoBufferSize, core::NoticeKind::EncodedVideoBufferFailed},
      {&videoSend_, kVideoSendBufferSize, core::NoticeKind::VideoSendBufferFailed},
  };
  // Stops at the first failure. Buffers already allocated stay with their members until this
  // object goes.
  for (const Buffer& b : buffers) {
    *b.slot = AllocateBuffer(b.size);
    if (!*b.slot) {
      result.problems.push_back(b.failure);
      return result;
    }
  }
  senders_.UseVideoSendBuffer(videoSend_.get());

  if (!udpReceiveThread_.Start([this] { UdpReceiveLoop(); }, platform::ThreadPriority::Normal, "udp-receive")) {
    result.problems.push_back(core::NoticeKind::UdpThreadFailed);
    return result;
  }
  // The UDP thread already runs by now, so a start that fails here still needs Stop, which the
  // destructor calls.
  if (!controlThread_.Start([this] { ControlLoop(); }, platform::ThreadPriority::Normal, "control")) {
    result.problems.push_back(core::NoticeKind::ControlThreadFailed);
    return result;
  }
  keepAliveThread_.Start([this] { KeepAliveLoop(); }, platform::ThreadPriority::BelowNormal, "keep-alive");
  result.started = true;
  return result;
}

// Opens a Sealed message from the private call's peer and handles what it held, when that is one
// of the call's messages; anything else is dropped.
void Endpoints::DispatchOpened(secure::SealedChannel& channel, const MessageView& sealed, platform::Ipv4Endpoint source) {
  // Only the UDP receive thread opens, into its own buffer.
  uint8_t* opened = opened_.get();
  if (opened == nullptr) return;
  // Opens into a second buffer, because the sealed bytes still lie in the receive buffer.
  const secure::OpenResult result = channel.Open(sealed, opened, kUdpReceiveBufferSize, platform::TickCount());
  if (result.outcome != secure::OpenOutcome::Opened) {
    NoteDropped("a sealed message", source, "it does not open with the call's keys, or came before");
    return;
  }
  const MessageView inner{opened, result.size};
  // The checks made on the datagram saw only the sealed wrapper, so the opened content goes
  // through first byte and length again, and must be of a type that is sent sealed.
  if (inner.Byte(0) != kMessageMagic || !Whole(inner) || !SealedInPrivateCall(inner)) {
    NoteDropped("a sealed message", source, "what it holds is not a call message");
    return;
  }
  // Skips DispatchUdpDatagram on purpose: there the opened message would look like one sent in
  // clear and be dropped.
  DispatchFromKnownSender(inner, source);
}

void Endpoints::DispatchUdpDatagram(const MessageView& message, platform::Ipv4Endpoint source) {
  if (message.size == 0) return;
  // The source comes first, so that a stranger's bytes are not looked into and cannot raise a
  // notice.
  if (!IsKnownSender(source)) {
    NoteDropped("a datagram", source, kStranger);
    return;
  }
  if (message.Byte(0) != kMessageMagic) {
    char text[64];
    // Gives the first byte in decimal, then the first five in hex: bytes 65, 1, 2, 3, 4 become
    // "[65] 41 01 02 03 04".
    std::snprintf(text, sizeof text, "[%d] %02x %02x %02x %02x %02x", message.Byte(0), message.Byte(0),
                  message.Byte(1), message.Byte(2), message.Byte(3), message.Byte(4));
    core::PostNotice(core::NoticeKind::UnknownFirstByte, text);
    return;
  }
  if (!Whole(message)) {
    NoteDropped("a message", source, "shorter than its layout");
    return;
  }
  // A private call's messages come from the peer sealed, and only so.
  if (IsHeardPeer(source)) {
    const CallSealing sealing = seal_.SealingToward(source);
    // In any mode but Clear, a sealed message is opened only when the mode is Sealed and is
    // otherwise dropped, and a call message in clear is refused. Types that are not sealed in a
    // private call go on to the ordinary dispatch.
    if (sealing.mode != PeerSealing::Clear) {
      if (PrivateCallKind(message) == private_call::kSealed) {
        if (sealing.mode == PeerSealing::Sealed) DispatchOpened(*sealing.channel, message, source);
        return;
      }
      if (SealedInPrivateCall(message)) {
        seal_.NoteClearMessageDropped();
        NoteDropped("a call message in clear", source, "the call is private");
        return;
      }
    }
  }
  DispatchFromKnownSender(message, source);
}

// A datagram from the directory server or the peer, past the checks of magic, layout and sealing.
void Endpoints::DispatchFromKnownSender(const MessageView& message, platform::Ipv4Endpoint source) {
  const uint8_t type = message.Type();
  ReceiveSink* sink = sink_.load(std::memory_order_acquire);
  switch (type) {
    case kCallSetupReq:
      // The reply goes out before the call hears of the request. The sink gets the request even
      // when the budget held the reply back.
      ReplyToSetupRequest(message, source);
      ToCall(message, Transport::Udp, source);
      break;
    case kCallAccept:
    case kCallReject:
    case kCallBusy:
    case kCalleeUnavailable:
    case kCallSetupReqAck:
    case kCallSetupDummyRsp:
    case kCallRelease:
    case kChatText:
    case kVideoHiddenState:
    case kCallCancel: ToCall(message, Transport::Udp, source); break;
    // Answered here alone; the sink is not told.
    case kCallSetupDummyReq: ReplyToSetupRequest(message, source); break;
    case kSeqMismatchReport:
      // Only the peer's reports count.
      if (IsHeardPeer(source) && sink != nullptr) sink->OnSeqMismatchReport(message, Transport::Udp, source);
      break;
    case kProbeReq: senders_.SendProbeRsp(message); break;
    case kProbeRsp:
      // Both known senders may send this type, so the source decides whether the call's sink or
      // the directory client gets it.
      if (IsHeardPeer(source)) {
        if (sink != nullptr) sink->OnProbeRsp(message, source);
      } else {
        directory_.OnDirectoryProbeRsp(message);
      }
      break;
    case kVideoData:
      if (IsHeardPeer(source) && sink != nullptr) sink->OnVideoData(message, source);
      break;
    case kOnlineListPage:
    case kPeerInfo:
      // The peer is a known sender too, but must not name the next peer or fill the online list.
      if (!IsDirectoryServer(source)) {
        NoteDropped(type == kPeerInfo ? "a PeerInfo" : "an OnlineListPage", source, "not the directory server");
        break;
      }
      if (type == kPeerInfo) {
        uint32_t named = 0;
        platform::ParseIpv4(message.Text(peer_info::kPeerIp, setup::kIpWidth), &named);
        // Done before the sink is told, so that the new peer's first datagrams are not dropped
        // while the call has yet to take up the PeerInfo.
        HearPeer(platform::Ipv4Endpoint{named, message.U16(peer_info::kPeerPort)});
        ToCall(message, Transport::Udp, source);
      } else {
        directory_.OnOnlineListPage(message);
      }
      break;
    default: core::PostNotice(core::NoticeKind::UndefinedUdpMessageType); break;
  }
}

void Endpoints::DispatchControlMessage(const MessageView& message, platform::Ipv4Endpoint source) {
  if (!Whole(message)) {
    NoteDropped("a control message", source, "shorter than its layout");
    return;
  }
  // A private call's messages never come over a control connection.
  if (SealedInPrivateCall(message) && seal_.PrivateWithAddress(source.address)) {
    seal_.NoteClearMessageDropped();
    NoteDropped("a call message in clear", source, "the call is private");
    return;
  }
  switch (message.Type()) {
    case kCallSetupReq:
    case kCallAccept:
    case kCallReject:
    case kCallRelease:
    case kChatText: ToCall(message, Transport::Tcp, source); break;
    case kSeqMismatchReport:
      if (ReceiveSink* sink = sink_.load(std::memory_order_acquire)) {
        sink->OnSeqMismatchReport(message, Transport::Tcp, source);
      }
      break;
    // Ignored over TCP; listing these types keeps them from raising the notice below.
    case kVideoHiddenState:
    case kCallCancel:
    case 53: break;
    default: core::PostNotice(core::NoticeKind::UndefinedTcpMessageType); break;
  }
}

void Endpoints::UdpReceiveLoop() {
  uint8_t* buffer = udpReceive_.get();
  while (!stopping_.Requested()) {
    platform::Ipv4Endpoint source;
    const int got = platform::ReceiveFrom(core::Get(sockets_.udp), buffer, kUdpReceiveBufferSize, &source);
    if (got <= 0) {
      // An unbound or broken socket fails at once; waiting a little keeps the thread from spinning.
      if (got < 0) stopping_.SleepFor(core::Milliseconds{100});
      continue;
    }
    // The message is a view into the receive buffer, which the next datagram overwrites, so it
    // holds good only during this call.
    DispatchUdpDatagram(MessageView{buffer, static_cast<size_t>(got)}, source);
  }
}

void Endpoints::ControlLoop() {
  std::vector<ControlConnection> connections;
  while (!stopping_.Requested()) {
    // The listening socket takes index 0, so connection i is found at i + 1 in the result.
    std::vector<platform::SocketHandle> sockets{core::Get(sockets_.listen)};
    for (const ControlConnection& c : connections) sockets.push_back(c.socket);
    const std::optional<std::vector<bool>> readable = platform::WaitReadable(sockets, kControlWaitMs);
    if (!readable) {
      stopping_.SleepFor(core::Milliseconds{100});
      continue;
    }
    const uint32_t now = platform::TickCount();
    std::vector<ControlConnection> kept;
    for (size_t i = 0; i < connections.size(); ++i) {
      ControlConnection& c = connections[i];
      // A readable connection lives on if its read succeeds; a silent one until 60000 ms have
      // passed since its last data.
      const bool open = (*readable)[i + 1] ? ReadControlConnection(c) : core::SinceTick(c.lastDataTick, now) < kControlIdleMs;
      if (open) {
        kept.push_back(std::move(c));
      } else {
        CloseControl(c);
      }
    }
    connections = std::move(kept);
    // Accepting comes last because the result has no entry for a connection added in this round;
    // the new one joins the next wait.
    if ((*readable)[0] && !stopping_.Requested()) AcceptControlConnection(connections);
  }
  // Stop does not close these sockets, so the thread that owns them does it on its way out.
  for (const ControlConnection& c : connections) CloseControl(c);
}

void Endpoints::KeepAliveLoop() {
  // The first pass runs at once, not after an interval. A true result from SleepFor ends the loop
  // without another pass.
  do {
    directory_.KeepAlivePass();
  } while (!stopping_.SleepFor(kKeepAliveIntervalMs));
}

}  // namespace net
