#include "net/endpoints.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/process_state.h"
#include "net/directory_client.h"
#include "net/senders.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "platform/ui.h"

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
// the PeerInfo arrives, before the call session has taken it up and published it. Receive thread
// writes, every receive thread reads.
std::atomic<uint32_t> g_namedPeerAddress{0};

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

OncePerSecond g_strangerLines;

void NoteStranger(const char* what, platform::Ipv4Endpoint source) {
  if (g_strangerLines.Allow()) {
    core::DiagnosticLog("[network] dropped %s from %s:%u: neither the directory server nor the peer\n", what,
                        platform::FormatIpv4(source.address).c_str(), source.port);
  }
}

uint8_t* AllocateBuffer(size_t size) {
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (buffer != nullptr) std::fill_n(buffer, size, uint8_t{0});
  return buffer;
}

bool IsPeerAddress(uint32_t address) {
  if (address != 0 && address == g_namedPeerAddress.load(std::memory_order_relaxed)) return true;
  uint32_t peer = 0;
  return platform::ParseIpv4(g_peerIp.Get(), &peer) && peer == address;
}

void ToCall(const MessageView& message, Transport transport) {
  if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) sink->OnCallMessage(message, transport);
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
    NoteStranger("a control connection", peer);
    platform::CloseSocket(socket);
    return;
  }
  const auto fromThere = std::count_if(connections.begin(), connections.end(),
                                       [&](const ControlConnection& c) { return c.peer.address == peer.address; });
  if (fromThere >= kControlConnectionsPerSource) {
    NoteStranger("a control connection beyond the few a peer may hold", peer);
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
  connection.stream.Receive(buffer, static_cast<size_t>(got), DispatchControlMessage);
  return true;
}

}  // namespace

uint8_t* EncodedVideoBuffer() { return g_encodedVideoBuffer.load(std::memory_order_acquire); }
uint8_t* VideoSendBuffer() { return g_videoSendBuffer.load(std::memory_order_acquire); }

bool IsDirectoryServer(platform::Ipv4Endpoint source) {
  const DirectoryServer& server = TheDirectoryServer();
  return server.parsedAddress != 0 && source.address == server.parsedAddress;
}

bool IsKnownSender(platform::Ipv4Endpoint source) {
  return IsDirectoryServer(source) || IsPeerAddress(source.address);
}

bool StartNetwork(uint16_t tcpPort, uint16_t udpPort, ReceiveSink* sink) {
  g_sink.store(sink, std::memory_order_release);
  uint16_t granted = 0;
  if (!platform::StartSocketLibrary(kSocketVersion22, &granted)) {
    platform::ShowMessageBox("WSAStartup Error", std::nullopt);
    return false;
  }
  if (granted != kSocketVersion22) {
    platform::ShowMessageBox("wVersion Error", std::nullopt);
    return false;
  }
  const std::string bindAddress = platform::ReadSettings().bindAddress;

  const platform::SocketHandle tcp = platform::CreateTcpSocket();
  if (tcp == platform::kInvalidSocket) {
    platform::ShowMessageBox("Invalid TCP Socket", std::nullopt);
  } else {
    core::Put(g_listenSocket, tcp);
    if (!platform::BindIpv4(tcp, bindAddress, tcpPort)) {
      platform::ShowMessageBox("TCP Binding Error", std::nullopt);
    } else if (!platform::ListenWithMaxBacklog(tcp)) {
      platform::ShowMessageBox("TCP Listen Error", std::nullopt);
    }
  }

  const platform::SocketHandle udp = platform::CreateUdpSocket();
  if (udp == platform::kInvalidSocket) {
    platform::ShowMessageBox("Invalid UDP Socket", std::nullopt);
  } else {
    core::Put(g_udpSocket, udp);
    if (!platform::BindIpv4(udp, bindAddress, udpPort)) platform::ShowMessageBox("UDP Binding Error", std::nullopt);
  }

  struct Buffer {
    std::atomic<uint8_t*>* slot;
    size_t size;
    const char* failure;
  };
  const Buffer buffers[] = {
      {&g_udpReceiveBuffer, kUdpReceiveBufferSize, "Cannot allocate UDP data reception buffer"},
      {&g_controlReceiveBuffer, kControlReceiveBufferSize, "Cannot allocate TCP data reception buffer"},
      {&g_encodedVideoBuffer, kEncodedVideoBufferSize, "Cannot allocate encoded video buffer"},
      {&g_videoSendBuffer, kVideoSendBufferSize, "Cannot allocate data xmit buffer"},
  };
  for (const Buffer& b : buffers) {
    uint8_t* memory = AllocateBuffer(b.size);
    if (memory == nullptr) {
      platform::ShowMessageBox(b.failure, std::nullopt);
      return false;
    }
    b.slot->store(memory, std::memory_order_release);
  }

  if (!platform::StartDetachedThread(UdpReceiveThread, platform::ThreadPriority::Normal, "udp-receive")) {
    platform::ShowMessageBox("Cannot create UDP thread", std::nullopt);
    return false;
  }
  if (!platform::StartDetachedThread(ControlThread, platform::ThreadPriority::Normal, "control")) {
    platform::ShowMessageBox("Cannot create TCP control thread", std::nullopt);
    return false;
  }
  platform::StartDetachedThread(KeepAliveThread, platform::ThreadPriority::BelowNormal, "keep-alive");
  return true;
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

void DispatchUdpDatagram(const MessageView& message, platform::Ipv4Endpoint source) {
  if (message.size == 0) return;
  if (!IsKnownSender(source)) {
    NoteStranger("a datagram", source);
    return;
  }
  if (message.Byte(0) != kMessageMagic) {
    char text[64];
    std::snprintf(text, sizeof text, "[%d] %02x %02x %02x %02x %02x", message.Byte(0), message.Byte(0),
                  message.Byte(1), message.Byte(2), message.Byte(3), message.Byte(4));
    platform::Inform(text, std::string("UDP Socket"));
    return;
  }
  const uint8_t type = message.Type();
  switch (type) {
    case kCallSetupReq:
      SendCallSetupReqAck(message);
      ToCall(message, Transport::Udp);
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
    case kCallCancel: ToCall(message, Transport::Udp); break;
    case kCallSetupDummyReq: SendCallSetupDummyRsp(message); break;
    case kSeqMismatchReport:
      // Only the peer's reports count.
      if (!IsPeerAddress(source.address)) break;
      if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) sink->OnSeqMismatchReport(message, Transport::Udp);
      break;
    case kProbeReq: SendProbeRsp(message); break;
    case kProbeRsp:
      if (!IsPeerAddress(source.address)) break;
      if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) sink->OnProbeRsp(message);
      break;
    case kVideoData:
      if (!IsPeerAddress(source.address)) break;
      if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) sink->OnVideoData(message);
      break;
    case kOnlineListPage:
    case kPeerInfo:
      if (!IsDirectoryServer(source)) {
        NoteStranger(type == kPeerInfo ? "a PeerInfo" : "an OnlineListPage", source);
        break;
      }
      if (type == kPeerInfo) {
        uint32_t named = 0;
        platform::ParseIpv4(message.Text(peer_info::kPeerIp, setup::kIpWidth), &named);
        g_namedPeerAddress.store(named, std::memory_order_relaxed);
        ToCall(message, Transport::Udp);
      } else {
        OnOnlineListPage(message);
      }
      break;
    default: platform::Inform("Undefined Message Type", std::string("UDP Socket")); break;
  }
}

void ReportUndefinedReceivingData() { platform::Inform("Undefined Receiving Data", std::string("TCP Socket")); }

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

void DispatchControlMessage(const MessageView& message) {
  switch (message.Type()) {
    case kCallSetupReq:
    case kCallAccept:
    case kCallReject:
    case kCallRelease:
    case kChatText: ToCall(message, Transport::Tcp); break;
    case kSeqMismatchReport:
      if (ReceiveSink* sink = g_sink.load(std::memory_order_acquire)) sink->OnSeqMismatchReport(message, Transport::Tcp);
      break;
    case kVideoHiddenState:
    case kCallCancel:
    case 53: break;
    default: platform::Inform("Undefined Message Type", std::string("TCP Socket")); break;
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
