#include "net/senders.h"
#include "net/endpoints.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/process_state.h"
#include "net/call_flow.h"
#include "net/chat.h"
#include "net/directory_client.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "platform/ui.h"
#include "video/video_transport.h"

namespace net {

using namespace protocol;
namespace {

constexpr uint16_t kSocketVersion22 = 0x0202;
constexpr uint32_t kOncePerSecond = 1000;

// Allocated once by StartNetwork and never freed: the threads that use them run until the process
// ends, past the destructors of static objects.
std::atomic<uint8_t*> g_udpReceiveBuffer{nullptr};
std::atomic<uint8_t*> g_controlReceiveBuffer{nullptr};
std::atomic<uint8_t*> g_encodedVideoBuffer{nullptr};
std::atomic<uint8_t*> g_videoSendBuffer{nullptr};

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

std::array<uint8_t, setup::kLength> CopySetupRequest(const MessageView& message) {
  std::array<uint8_t, setup::kLength> copy{};
  for (size_t i = 0; i < copy.size(); ++i) copy[i] = message.Byte(i);
  g_pendingRequest.Store(copy.data(), copy.size());
  return copy;
}

bool IsPeerAddress(uint32_t address) {
  uint32_t peer = 0;
  return platform::ParseIpv4(g_peerIp.Get(), &peer) && peer == address;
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

bool StartNetwork(uint16_t tcpPort, uint16_t udpPort) {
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

  if (!platform::StartDetachedThread(UdpReceiveThread)) {
    platform::ShowMessageBox("Cannot create UDP thread", std::nullopt);
    return false;
  }
  if (!platform::StartDetachedThread(TcpAcceptThread)) {
    platform::ShowMessageBox("Cannot create TCP control thread", std::nullopt);
    return false;
  }
  platform::StartDetachedThread(KeepAliveThread, platform::ThreadPriority::BelowNormal);
  return true;
}

std::string DiscoverOwnAddress() {
  std::string address = platform::ResolveIpv4(platform::HostName());
  if (!address.empty()) return address;
  const std::string bindAddress = platform::ReadSettings().bindAddress;
  uint32_t parsed = 0;
  if (platform::ParseIpv4(bindAddress, &parsed) && parsed != 0) return bindAddress;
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
    platform::ShowMessageBox(text, "UDP Socket");
    return;
  }
  const uint8_t type = message.Type();
  switch (type) {
    case kCallSetupReq: {
      const auto request = CopySetupRequest(message);
      SendCallSetupReqAck(message);
      StartIncomingCallThread(request);
      break;
    }
    case kCallAccept: OnCallAcceptReceived(message, Transport::Udp); break;
    case kCallReject: OnCallRejectReceived(message, Transport::Udp); break;
    case kCallBusy: OnCallBusyReceived(message); break;
    case kCalleeUnavailable: OnCalleeUnavailableReceived(); break;
    case kCallSetupReqAck:
    case kCallSetupDummyRsp: OnSetupAcknowledged(); break;
    case kCallSetupDummyReq: SendCallSetupDummyRsp(message); break;
    case kCallRelease: OnCallReleaseReceived(Transport::Udp); break;
    case kSeqMismatchReport:
      // Only the peer's reports count, and each break in its chain of pictures asks for one IDR picture.
      if (IsPeerAddress(source.address) && video::ReportCallsForKeyframe(message.U16(seq_mismatch::kReceived))) {
        core::Put(g_keyframeRequest, 1);
      }
      break;
    case kProbeReq: SendProbeRsp(message); break;
    case kProbeRsp: break;
    case kVideoData:
      if (IsPeerAddress(source.address)) OnPeerVideoData();
      video::StoreVideoData(message);
      break;
    case kChatText: ShowReceivedChat(message); break;
    case kVideoHiddenState: OnVideoHiddenStateReceived(); break;
    case kCallCancel: OnCallCancelReceived(message); break;
    case kOnlineListPage:
    case kPeerInfo:
      if (!IsDirectoryServer(source)) {
        NoteStranger(type == kPeerInfo ? "a PeerInfo" : "an OnlineListPage", source);
        break;
      }
      if (type == kPeerInfo) {
        OnPeerInfo(message);
      } else {
        OnOnlineListPage(message);
      }
      break;
    default: platform::ShowMessageBox("Undefined Message Type", "UDP Socket"); break;
  }
  if (type == kCallAccept || type == kCallReject || type == kCallBusy || type == kCalleeUnavailable) {
    EndOutgoingAttempt();
  }
}

void DispatchControlMessage(const MessageView& message) {
  if (message.size == 0) return;
  if (message.Byte(0) != kMessageMagic) {
    platform::ShowMessageBox("Undefined Receiving Data", "TCP Socket");
    return;
  }
  switch (message.Type()) {
    case kCallSetupReq: StartIncomingCallThread(CopySetupRequest(message)); break;
    case kCallAccept: OnCallAcceptReceived(message, Transport::Tcp); break;
    case kCallReject: OnCallRejectReceived(message, Transport::Tcp); break;
    case kCallRelease: OnCallReleaseReceived(Transport::Tcp); break;
    case kSeqMismatchReport: core::Put(g_keyframeRequest, 1); break;
    case kChatText: ShowReceivedChat(message); break;
    case kVideoHiddenState:
    case kCallCancel:
    case 53: break;
    default: platform::ShowMessageBox("Undefined Message Type", "TCP Socket"); break;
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

void TcpAcceptThread() {
  for (;;) {
    platform::Ipv4Endpoint peer;
    const platform::SocketHandle connection = platform::AcceptConnection(core::Get(g_listenSocket), &peer);
    if (connection == platform::kInvalidSocket) {
      platform::SleepMilliseconds(100);
      continue;
    }
    if (!IsPeerAddress(peer.address)) {
      NoteStranger("a control connection", peer);
      platform::CloseSocket(connection);
      continue;
    }
    core::Put(g_controlSocket, connection);
    if (!platform::StartDetachedThread([connection] { ControlReceiveThread(connection); })) {
      platform::ShowMessageBox("Cannot create TCP thread", std::nullopt);
      return;
    }
  }
}

void ControlReceiveThread(platform::SocketHandle connection) {
  std::vector<uint8_t> buffer(kControlReceiveBufferSize);
  for (;;) {
    // Each receive is taken as one message; the length field does not split or join the stream.
    const int got = platform::Receive(connection, buffer.data(), buffer.size());
    if (got <= 0) break;
    DispatchControlMessage(MessageView{buffer.data(), static_cast<size_t>(got)});
  }
  // The call flow may have given this connection up already; closing is left to the owner, this thread.
  int expected = connection;
  g_controlSocket.compare_exchange_strong(expected, -1, std::memory_order_relaxed);
  platform::CloseSocket(connection);
}

}  // namespace net
