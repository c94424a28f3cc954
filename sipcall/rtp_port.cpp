/*
 * Moves one media stream between a pair of libre sockets and the handlers. Listen opens the
 * sockets, Protect may put an SRTP guard on each, and Connect names the peer; until Connect,
 * arriving packets are dropped and Send refuses. What arrives steers what is sent: OnRtp gives
 * each packet's source to Latch, a finished DTLS handshake gives its own to TakeVerified, and both
 * end in Follow, which points peer_ there and sets consented_. Send looks at both before a packet
 * goes.
 */
#include "sipcall/rtp_port.h"

#include <sys/socket.h>

#include <netinet/in.h>

// Before libre's headers, whose macros the standard library's must not meet.
#include "core/diagnostic_log.h"
#include "rtp/h264_payload.h"

extern "C" {
#include <re/re_types.h>
#include <re/re_fmt.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_sa.h>
#include <re/re_udp.h>
#include <re/re_rtp.h>
}

namespace sipcall {
namespace {

// A helper sees each packet whole before libre's own RTCP handler decodes it.
constexpr int kRtcpReaderLayer = 0;

}  // namespace

RtpPort::RtpPort(RtpPortHandlers handlers, std::string what) : handlers_(std::move(handlers)), what_(std::move(what)) {}

// The guards and the RTCP helper are hooked into the sockets, so they go before the socket.
// mem_deref takes null and returns null, so a port that never listened is destroyed the same way.
RtpPort::~RtpPort() {
  rtpGuard_.reset();
  rtcpGuard_.reset();
  rtcpReader_ = static_cast<udp_helper*>(mem_deref(rtcpReader_));
  socket_ = static_cast<struct rtp_sock*>(mem_deref(socket_));
  packet_ = static_cast<mbuf*>(mem_deref(packet_));
}

uint16_t RtpPort::Listen(const std::string& address, PortRange ports) {
  sa local{};
  if (socket_ != nullptr || sa_set_str(&local, address.c_str(), 0) != 0 || ports.last <= ports.first) return 0;
  if (rtp_listen(&socket_, IPPROTO_UDP, &local, ports.first, ports.last, true, OnRtp, nullptr, this) != 0) {
    core::DiagnosticLog("[sip] no RTP port free in %u-%u on %s\n", ports.first, ports.last, address.c_str());
    return 0;
  }
  // Room for the header and the largest payload is taken once here; Send fills this same buffer
  // for each packet and refuses a larger payload, so it need not grow.
  packet_ = mbuf_alloc(RTP_HEADER_SIZE + rtp::kMaxPayloadBytes);
  if (packet_ == nullptr || udp_register_helper(&rtcpReader_, static_cast<udp_sock*>(rtcp_sock(socket_)), kRtcpReaderLayer,
                                                 nullptr, OnRtcp, this) != 0) {
    socket_ = static_cast<struct rtp_sock*>(mem_deref(socket_));
    return 0;
  }
  return sa_port(rtp_local(socket_));
}

bool RtpPort::Connect(const std::string& address, uint16_t port, const std::string& signallingIp, uint32_t clockHz,
                      const std::string& cname) {
  if (socket_ == nullptr) return false;
  auto peer = std::make_unique<sa>();
  if (sa_set_str(peer.get(), address.c_str(), port) != 0) {
    core::DiagnosticLog("[sip] the peer's %s address %s is none\n", what_.c_str(), address.c_str());
    return false;
  }
  signalling_ = std::make_unique<sa>();
  if (sa_set_str(signalling_.get(), signallingIp.c_str(), 0) != 0) signalling_.reset();
  // Only the addresses are compared, since SIP and RTP use different ports. A signalling address
  // that does not parse gives no consent: Send then refuses until Follow has run.
  consented_ = signalling_ != nullptr && sa_cmp(peer.get(), signalling_.get(), SA_ADDR);
  if (!consented_) {
    core::DiagnosticLog("[sip] the peer's %s address is not where its SIP comes from: nothing goes there until its media comes\n",
                        what_.c_str());
  }
  peer_ = std::move(peer);
  // Protect may come before Connect, so the handshake can finish while peer_ is still null;
  // TakeVerified kept its source for this moment. This must come after peer_ is set and before
  // control is copied from it.
  if (verified_ != nullptr) TakeVerified(*verified_);
  rtcp_set_srate(socket_, clockHz, clockHz);
  sa control = *peer_;
  sa_set_port(&control, static_cast<uint16_t>(port + 1));
  rtcp_start(socket_, cname.c_str(), &control);
  return true;
}

bool RtpPort::Protect(const DtlsIdentity& identity, const DtlsPeer& peer, const std::string& address, uint16_t port) {
  if (socket_ == nullptr || rtpGuard_ != nullptr) return false;
  sa media{}, control{};
  if (sa_set_str(&media, address.c_str(), port) != 0) return false;
  control = media;
  sa_set_port(&control, static_cast<uint16_t>(port + 1));
  // Only the RTP guard reports where its handshake came from, because peer_ is the RTP
  // destination; the RTCP handshake comes from another port and must not move it.
  rtpGuard_ = std::make_unique<SrtpGuard>(identity, what_, false, [this](const sa& from) { TakeVerified(from); });
  rtcpGuard_ = std::make_unique<SrtpGuard>(identity, what_ + " RTCP", true, nullptr);
  if (!rtpGuard_->Attach(static_cast<udp_sock*>(rtp_sock(socket_))) ||
      !rtcpGuard_->Attach(static_cast<udp_sock*>(rtcp_sock(socket_)))) {
    return false;
  }
  rtpGuard_->Expect(peer, media);
  rtcpGuard_->Expect(peer, control);
  return true;
}

bool RtpPort::Keyed() const { return rtpGuard_ != nullptr && rtpGuard_->Keyed(); }

// The peer proved itself with its certificate from there: its media goes there, as a latch would send it.
void RtpPort::TakeVerified(const sa& source) {
  if (peer_ == nullptr) {
    verified_ = std::make_unique<sa>(source);
    return;
  }
  Follow(source);
}

uint32_t RtpPort::OwnSsrc() const { return socket_ != nullptr ? rtp_sess_ssrc(socket_) : 0; }

bool RtpPort::Send(uint8_t payloadType, bool marker, uint32_t timestamp, std::span<const uint8_t> payload) {
  if (peer_ == nullptr || !consented_ || payload.size() > rtp::kMaxPayloadBytes) return false;
  // rtp_send writes the header in front of the position, so the payload starts RTP_HEADER_SIZE
  // bytes in. Writing it moves the position to its end, and the position is set back before
  // sending.
  packet_->pos = RTP_HEADER_SIZE;
  packet_->end = RTP_HEADER_SIZE;
  if (mbuf_write_mem(packet_, payload.data(), payload.size()) != 0) return false;
  packet_->pos = RTP_HEADER_SIZE;
  return rtp_send(socket_, peer_.get(), false, marker, payloadType, timestamp, packet_) == 0;
}

void RtpPort::SendPictureLoss(uint32_t peerSsrc) {
  if (peer_ != nullptr) rtcp_send_pli(socket_, peerSsrc);
}

void RtpPort::SendFullIntraRequest(uint32_t peerSsrc) {
  if (peer_ != nullptr) rtcp_send_fir(socket_, peerSsrc);
}

void RtpPort::OnRtp(const sa* source, const rtp_header* header, mbuf* payload, void* arg) {
  auto* port = static_cast<RtpPort*>(arg);
  if (port->peer_ == nullptr) return;
  port->Latch(*source);
  if (port->handlers_.rtp) {
    port->handlers_.rtp({header->seq, header->ts, header->ssrc, header->pt, header->m,
                         std::span<const uint8_t>(mbuf_buf(payload), mbuf_get_left(payload))});
  }
}

void RtpPort::Latch(const sa& source) {
  if (latched_) return;
  // Ports are left out of the comparison: with an SDP port of 5004 and packets from the same
  // address at port 31020, the source is known and Follow moves the media to 31020. After that
  // latched_ holds, and later sources change nothing here.
  const bool known = sa_cmp(&source, peer_.get(), SA_ADDR) || (signalling_ && sa_cmp(&source, signalling_.get(), SA_ADDR));
  if (!known) {
    if (!strangerNoted_) {
      char from[64];
      re_snprintf(from, sizeof from, "%J", &source);
      core::DiagnosticLog("[sip] %s comes from %s, not the peer's own address: this phone's does not go there\n",
                          what_.c_str(), from);
      strangerNoted_ = true;
    }
    return;
  }
  Follow(source);
}

void RtpPort::Follow(const sa& source) {
  latched_ = true;
  consented_ = true;
  if (sa_cmp(&source, peer_.get(), SA_ALL)) return;
  // A peer behind a router sends from the router's port: the media goes back the way it came.
  char from[64];
  re_snprintf(from, sizeof from, "%J", &source);
  core::DiagnosticLog("[sip] the peer's %s comes from %s: it goes back there\n", what_.c_str(), from);
  *peer_ = source;
}

bool RtpPort::OnRtcp(sa*, mbuf* packet, void* arg) {
  auto* port = static_cast<RtpPort*>(arg);
  if (port->peer_ != nullptr && port->handlers_.rtcp) {
    port->handlers_.rtcp(std::span<const uint8_t>(mbuf_buf(packet), mbuf_get_left(packet)));
  }
  return false;  // libre's own handler reads it too, for its reports
}

}  // namespace sipcall
