#include "net/endpoints.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/process_state.h"
#include "core/rate_limit.h"
#include "net/call_seal.h"
#include "net/directory_client.h"
#include "net/senders.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "platform/tick.h"

std::atomic<int> g_udpSocket{-1};
std::atomic<int> g_listenSocket{-1};
std::atomic<int> g_controlSocket{-1};

namespace net {

using namespace protocol;

namespace {

constexpr uint16_t kSocketVersion22 = 0x0202;
constexpr uint32_t kOncePerSecond = 1000;
constexpr int kControlWaitMs = 1000;

// Allocated once by StartNetwork and never freed: the threads that use them run until the process
// ends, past the destructors of static objects.
std::atomic<uint8_t*> g_udpReceiveBuffer{nullptr};
std::atomic<uint8_t*> g_controlReceiveBuffer{nullptr};
std::atomic<uint8_t*> g_encodedVideoBuffer{nullptr};
std::atomic<uint8_t*> g_videoSendBuffer{nullptr};
std::atomic<ReceiveSink*> g_sink{nullptr};
// The peer the directory server named in its last PeerInfo: its datagrams count from the moment
// the PeerInfo arrives, before the call session has taken it up, until the session stops hearing
// it. The UDP receive thread and the session write it, every receive thread reads it.
std::atomic<uint64_t> g_heardPeer{0};

// Lets one event through per second of the tick; any thread may ask.
class OncePerSecond {
 public:
  bool Allow() {
    const uint32_t now = platform::TickCount();
    uint32_t last = last_.load(std::memory_order_relaxed);
    if (used_.load(std::memory_order_relaxed) && now - last < kOncePerSecond) return false;
    if (!last_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return false;
    used_.store(true, std::memory_order_relaxed);
    return true;
  }

 private:
  std::atomic<uint32_t> last_{0};
  std::atomic<bool> used_{false};
};

OncePerSecond g_droppedLines;

constexpr const char* kStranger = "neither the directory server nor the peer";

void NoteDropped(const char* what, platform::Ipv4Endpoint source, const char* why) {
  if (g_droppedLines.Allow()) {
    core::DiagnosticLog("[network] dropped %s from %s:%u: %s\n", what, platform::FormatIpv4(source.address).c_str(),
                        source.port, why);
  }
}

uint8_t* AllocateBuffer(size_t size) {
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (buffer != nullptr) std::fill_n(buffer, size, uint8_t{0});
  return buffer;
}

bool IsPeerAddress(uint32_t address) { return address != 0 && HeardPeer().address == address; }

void ToCall(const MessageView& message, Transport transport, platform::Ipv4Endpoint source) {
  if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) sink->OnCallMessage(message, transport, source);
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
    case kCallBusy:
    case kCallCancel: return setup::kUserName + setup::kUserNameWidth;
    default: return 0;
  }
}

bool Whole(const MessageView& message) {
  const size_t shortest = ShortestLength(message.Type());
  return message.size >= shortest && message.U16(kLengthOffset) >= shortest;
}

// Replies sent elsewhere than to the request's own sender, shared by every request: the UDP
// receive thread's alone.
core::TokenBucket g_redirectedReplies;

// A setup request's reply goes to the address inside the request; when that is not where the
// request came from, only within the budget.
void ReplyToSetupRequest(const MessageView& request, platform::Ipv4Endpoint source) {
  uint32_t inside = 0;
  platform::ParseIpv4(request.Text(setup::kPublicIp, setup::kIpWidth), &inside);
  const bool toSender = inside == source.address && request.U16(setup::kPublicPort) == source.port;
  if (!toSender && !core::TakeTokens(g_redirectedReplies, {kRedirectedRepliesPerSecond, kRedirectedRepliesPerSecond},
                                     1, platform::TickCount())) {
    NoteDropped("a setup request", source, "its reply would go to another address, more often than a few times a second");
    return;
  }
  if (request.Type() == kCallSetupReq) {
    SendCallSetupReqAck(request);
  } else {
    SendCallSetupDummyRsp(request);
  }
}

// One control connection, owned by the control thread.
struct ControlConnection {
  platform::SocketHandle socket = platform::kInvalidSocket;
  platform::Ipv4Endpoint peer;
  uint32_t lastDataTick = 0;
  ControlStream stream;
};

void CloseControl(const ControlConnection& connection) {
  // The call may have given this connection up already; closing is left to its owner, this thread.
  int expected = connection.socket;
  g_controlSocket.compare_exchange_strong(expected, -1, std::memory_order_relaxed);
  platform::CloseSocket(connection.socket);
}

void AcceptControlConnection(std::vector<ControlConnection>& connections) {
  platform::Ipv4Endpoint peer;
  const platform::SocketHandle socket = platform::AcceptConnection(core::Get(g_listenSocket), &peer);
  if (socket == platform::kInvalidSocket) return;
  if (!IsPeerAddress(peer.address)) {
    NoteDropped("a control connection", peer, kStranger);
    platform::CloseSocket(socket);
    return;
  }
  const auto fromThere = std::count_if(connections.begin(), connections.end(),
                                       [&](const ControlConnection& c) { return c.peer.address == peer.address; });
  if (fromThere >= kControlConnectionsPerSource) {
    NoteDropped("a control connection", peer, "more than the few a peer may hold");
    platform::CloseSocket(socket);
    return;
  }
  connections.push_back(ControlConnection{socket, peer, platform::TickCount(), {}});
  core::Put(g_controlSocket, socket);
}

// False when the connection ended.
bool ReadControlConnection(ControlConnection& connection, uint8_t* buffer) {
  const int got = platform::Receive(connection.socket, buffer, kControlReceiveBufferSize);
  if (got <= 0) return false;
  connection.lastDataTick = platform::TickCount();
  connection.stream.Receive(buffer, static_cast<size_t>(got),
                            [&](const MessageView& message) { DispatchControlMessage(message, connection.peer); });
  return true;
}

}  // namespace

uint8_t* EncodedVideoBuffer() { return g_encodedVideoBuffer.load(std::memory_order_acquire); }
uint8_t* VideoSendBuffer() { return g_videoSendBuffer.load(std::memory_order_acquire); }

uint64_t PackEndpoint(platform::Ipv4Endpoint endpoint) {
  if (endpoint.address == 0) return 0;
  return (uint64_t{1} << 48) | (uint64_t{endpoint.address} << 16) | endpoint.port;
}

platform::Ipv4Endpoint UnpackEndpoint(uint64_t packed) {
  return platform::Ipv4Endpoint{static_cast<uint32_t>(packed >> 16), static_cast<uint16_t>(packed & 0xffff)};
}

void HearPeer(platform::Ipv4Endpoint peer) { g_heardPeer.store(PackEndpoint(peer), std::memory_order_relaxed); }

void StopHearingPeer(platform::Ipv4Endpoint peer) {
  uint64_t expected = PackEndpoint(peer);
  if (expected != 0) g_heardPeer.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}

platform::Ipv4Endpoint HeardPeer() { return UnpackEndpoint(g_heardPeer.load(std::memory_order_relaxed)); }

bool IsDirectoryServer(platform::Ipv4Endpoint source) {
  const DirectoryServer& server = TheDirectoryServer();
  return server.parsedAddress != 0 && source.address == server.parsedAddress && source.port == server.port;
}

bool IsHeardPeer(platform::Ipv4Endpoint source) {
  return source.address != 0 && g_heardPeer.load(std::memory_order_relaxed) == PackEndpoint(source);
}

bool IsKnownSender(platform::Ipv4Endpoint source) { return IsDirectoryServer(source) || IsHeardPeer(source); }

NetworkStart StartNetwork(uint16_t tcpPort, uint16_t udpPort, ReceiveSink* sink) {
  NetworkStart result;
  g_sink.store(sink, std::memory_order_release);
  uint16_t granted = 0;
  if (!platform::StartSocketLibrary(kSocketVersion22, &granted)) {
    result.problems.push_back(core::NoticeKind::SocketLibraryFailed);
    return result;
  }
  if (granted != kSocketVersion22) {
    result.problems.push_back(core::NoticeKind::SocketVersionWrong);
    return result;
  }
  const std::string bindAddress = platform::ReadSettings().bindAddress;

  const platform::SocketHandle tcp = platform::CreateTcpSocket();
  if (tcp == platform::kInvalidSocket) {
    result.problems.push_back(core::NoticeKind::TcpSocketInvalid);
  } else {
    core::Put(g_listenSocket, tcp);
    if (!platform::BindIpv4(tcp, bindAddress, tcpPort)) {
      result.problems.push_back(core::NoticeKind::TcpBindFailed);
    } else if (!platform::ListenWithMaxBacklog(tcp)) {
      result.problems.push_back(core::NoticeKind::TcpListenFailed);
    }
  }

  const platform::SocketHandle udp = platform::CreateUdpSocket();
  if (udp == platform::kInvalidSocket) {
    result.problems.push_back(core::NoticeKind::UdpSocketInvalid);
  } else {
    core::Put(g_udpSocket, udp);
    if (!platform::BindIpv4(udp, bindAddress, udpPort)) result.problems.push_back(core::NoticeKind::UdpBindFailed);
  }

  struct Buffer {
    std::atomic<uint8_t*>* slot;
    size_t size;
    core::NoticeKind failure;
  };
  const Buffer buffers[] = {
      {&g_udpReceiveBuffer, kUdpReceiveBufferSize, core::NoticeKind::UdpBufferFailed},
      {&g_controlReceiveBuffer, kControlReceiveBufferSize, core::NoticeKind::ControlBufferFailed},
      {&g_encodedVideoBuffer, kEncodedVideoBufferSize, core::NoticeKind::EncodedVideoBufferFailed},
      {&g_videoSendBuffer, kVideoSendBufferSize, core::NoticeKind::VideoSendBufferFailed},
  };
  for (const Buffer& b : buffers) {
    uint8_t* memory = AllocateBuffer(b.size);
    if (memory == nullptr) {
      result.problems.push_back(b.failure);
      return result;
    }
    b.slot->store(memory, std::memory_order_release);
  }

  if (!platform::StartDetachedThread(UdpReceiveThread, platform::ThreadPriority::Normal, "udp-receive")) {
    result.problems.push_back(core::NoticeKind::UdpThreadFailed);
    return result;
  }
  if (!platform::StartDetachedThread(ControlThread, platform::ThreadPriority::Normal, "control")) {
    result.problems.push_back(core::NoticeKind::ControlThreadFailed);
    return result;
  }
  platform::StartDetachedThread(KeepAliveThread, platform::ThreadPriority::BelowNormal, "keep-alive");
  result.started = true;
  return result;
}

std::string DiscoverOwnAddress() {
  // A phone bound to one address is reached there.
  const std::string bindAddress = platform::ReadSettings().bindAddress;
  uint32_t parsed = 0;
  if (platform::ParseIpv4(bindAddress, &parsed) && parsed != 0) return bindAddress;
  std::string address = platform::ResolveIpv4(platform::HostName());
  if (!address.empty()) return address;
  address = platform::FirstUpInterfaceIpv4();
  return address.empty() ? "127.0.0.1" : address;
}

// A datagram from the directory server or the peer, past the checks of magic, layout and sealing.
static void DispatchFromKnownSender(const MessageView& message, platform::Ipv4Endpoint source);

// Opens a Sealed message from the private call's peer and handles what it held, when that is one
// of the call's messages; anything else is dropped.
static void DispatchOpened(secure::SealedChannel& channel, const MessageView& sealed, platform::Ipv4Endpoint source) {
  // Only the UDP receive thread opens; the buffer holds what a sealed datagram can hold.
  thread_local std::array<uint8_t, kUdpReceiveBufferSize> opened;
  const secure::OpenResult result = channel.Open(sealed, opened.data(), opened.size(), platform::TickCount());
  if (result.outcome != secure::OpenOutcome::Opened) {
    NoteDropped("a sealed message", source, "it does not open with the call's keys, or came before");
    return;
  }
  const MessageView inner{opened.data(), result.size};
  if (inner.Byte(0) != kMessageMagic || !Whole(inner) || !SealedInPrivateCall(inner)) {
    NoteDropped("a sealed message", source, "what it holds is not a call message");
    return;
  }
  DispatchFromKnownSender(inner, source);
}

void DispatchUdpDatagram(const MessageView& message, platform::Ipv4Endpoint source) {
  if (message.size == 0) return;
  if (!IsKnownSender(source)) {
    NoteDropped("a datagram", source, kStranger);
    return;
  }
  if (message.Byte(0) != kMessageMagic) {
    char text[64];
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
    const CallSealing sealing = SealingToward(source);
    if (sealing.mode != PeerSealing::Clear) {
      if (PrivateCallKind(message) == private_call::kSealed) {
        if (sealing.mode == PeerSealing::Sealed) DispatchOpened(*sealing.channel, message, source);
        return;
      }
      if (SealedInPrivateCall(message)) {
        NoteClearMessageDropped();
        NoteDropped("a call message in clear", source, "the call is private");
        return;
      }
    }
  }
  DispatchFromKnownSender(message, source);
}

static void DispatchFromKnownSender(const MessageView& message, platform::Ipv4Endpoint source) {
  const uint8_t type = message.Type();
  ReceiveSink* sink = g_sink.load(std::memory_order_acquire);
  switch (type) {
    case kCallSetupReq:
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
    case kCallSetupDummyReq: ReplyToSetupRequest(message, source); break;
    case kSeqMismatchReport:
      // Only the peer's reports count.
      if (IsHeardPeer(source) && sink != nullptr) sink->OnSeqMismatchReport(message, Transport::Udp, source);
      break;
    case kProbeReq: SendProbeRsp(message); break;
    case kProbeRsp:
      if (IsHeardPeer(source)) {
        if (sink != nullptr) sink->OnProbeRsp(message, source);
      } else {
        OnDirectoryProbeRsp(message);
      }
      break;
    case kVideoData:
      if (IsHeardPeer(source) && sink != nullptr) sink->OnVideoData(message, source);
      break;
    case kOnlineListPage:
    case kPeerInfo:
      if (!IsDirectoryServer(source)) {
        NoteDropped(type == kPeerInfo ? "a PeerInfo" : "an OnlineListPage", source, "not the directory server");
        break;
      }
      if (type == kPeerInfo) {
        uint32_t named = 0;
        platform::ParseIpv4(message.Text(peer_info::kPeerIp, setup::kIpWidth), &named);
        HearPeer(platform::Ipv4Endpoint{named, message.U16(peer_info::kPeerPort)});
        ToCall(message, Transport::Udp, source);
      } else {
        OnOnlineListPage(message);
      }
      break;
    default: core::PostNotice(core::NoticeKind::UndefinedUdpMessageType); break;
  }
}

void ReportUndefinedReceivingData() { core::PostNotice(core::NoticeKind::UndefinedReceivingData); }

void ControlStream::Receive(const uint8_t* data, size_t size,
                            const std::function<void(const MessageView&)>& dispatch) {
  buffered_.append(data, size);
  size_t at = 0;
  while (at < buffered_.size()) {
    if (buffered_[at] != kMessageMagic) {
      ReportUndefinedReceivingData();
      buffered_.clear();
      return;
    }
    if (buffered_.size() - at < kHeaderLength) break;
    const size_t length = static_cast<size_t>(buffered_[at + 2] | (buffered_[at + 3] << 8));
    if (length < kHeaderLength || length > kControlReceiveBufferSize) {
      core::DiagnosticLog("[network] control message of length %zu dropped with what followed it\n", length);
      buffered_.clear();
      return;
    }
    if (buffered_.size() - at < length) break;
    dispatch(MessageView{buffered_.data() + at, length});
    at += length;
  }
  buffered_.erase(0, at);
}

void DispatchControlMessage(const MessageView& message, platform::Ipv4Endpoint source) {
  if (!Whole(message)) {
    NoteDropped("a control message", source, "shorter than its layout");
    return;
  }
  // A private call's messages never come over a control connection.
  if (SealedInPrivateCall(message) && PrivateWithAddress(source.address)) {
    NoteClearMessageDropped();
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
      if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) {
        sink->OnSeqMismatchReport(message, Transport::Tcp, source);
      }
      break;
    case kVideoHiddenState:
    case kCallCancel:
    case 53: break;
    default: core::PostNotice(core::NoticeKind::UndefinedTcpMessageType); break;
  }
}

void UdpReceiveThread() {
  uint8_t* buffer = g_udpReceiveBuffer.load(std::memory_order_acquire);
  for (;;) {
    platform::Ipv4Endpoint source;
    const int got = platform::ReceiveFrom(core::Get(g_udpSocket), buffer, kUdpReceiveBufferSize, &source);
    if (got <= 0) {
      // An unbound or broken socket fails at once; waiting a little keeps the thread from spinning.
      if (got < 0) platform::SleepMilliseconds(100);
      continue;
    }
    DispatchUdpDatagram(MessageView{buffer, static_cast<size_t>(got)}, source);
  }
}

void ControlThread() {
  uint8_t* buffer = g_controlReceiveBuffer.load(std::memory_order_acquire);
  std::vector<ControlConnection> connections;
  for (;;) {
    std::vector<platform::SocketHandle> sockets{core::Get(g_listenSocket)};
    for (const ControlConnection& c : connections) sockets.push_back(c.socket);
    const std::optional<std::vector<bool>> readable = platform::WaitReadable(sockets, kControlWaitMs);
    if (!readable) {
      platform::SleepMilliseconds(100);
      continue;
    }
    const uint32_t now = platform::TickCount();
    std::vector<ControlConnection> kept;
    for (size_t i = 0; i < connections.size(); ++i) {
      ControlConnection& c = connections[i];
      const bool open = (*readable)[i + 1] ? ReadControlConnection(c, buffer) : now - c.lastDataTick < kControlIdleMs;
      if (open) {
        kept.push_back(std::move(c));
      } else {
        CloseControl(c);
      }
    }
    connections = std::move(kept);
    if ((*readable)[0]) AcceptControlConnection(connections);
  }
}

}  // namespace net
