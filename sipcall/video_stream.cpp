#include "sipcall/video_stream.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <netinet/in.h>

extern "C" {
#include <re/re_types.h>
#include <re/re_fmt.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_sa.h>
#include <re/re_udp.h>
#include <re/re_rtp.h>
}

#include "core/diagnostic_log.h"
#include "video/encoder_stage.h"

namespace sipcall {
namespace {

constexpr uint32_t kVideoClockPerMs = 90;  // the 90 kHz clock of video over RTP
// A helper sees each packet whole before libre's own RTCP handler decodes it.
constexpr int kRtcpReaderLayer = 0;

std::chrono::milliseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

VideoStream::VideoStream(VideoStreamEvents events, std::string cname)
    : events_(std::move(events)), cname_(std::move(cname)) {}

VideoStream::~VideoStream() {
  rtcpReader_ = static_cast<udp_helper*>(mem_deref(rtcpReader_));
  socket_ = static_cast<struct rtp_sock*>(mem_deref(socket_));
}

uint16_t VideoStream::Listen(const std::string& address, PortRange ports) {
  sa local{};
  if (socket_ != nullptr || sa_set_str(&local, address.c_str(), 0) != 0 || ports.last <= ports.first) return 0;
  if (rtp_listen(&socket_, IPPROTO_UDP, &local, ports.first, ports.last, true, OnRtp, nullptr, this) != 0) {
    core::DiagnosticLog("[sip] no RTP port free in %u-%u on %s\n", ports.first, ports.last, address.c_str());
    return 0;
  }
  if (udp_register_helper(&rtcpReader_, static_cast<udp_sock*>(rtcp_sock(socket_)), kRtcpReaderLayer, nullptr, OnRtcp,
                          this) != 0) {
    socket_ = static_cast<struct rtp_sock*>(mem_deref(socket_));
    return 0;
  }
  rtcp_ = rtp::RtcpReader(rtp_sess_ssrc(socket_));
  return sa_port(rtp_local(socket_));
}

void VideoStream::Connect(const AgreedVideo& agreed, const std::string& signallingIp) {
  if (socket_ == nullptr) return;
  auto peer = std::make_unique<sa>();
  signalling_ = std::make_unique<sa>();
  if (sa_set_str(signalling_.get(), signallingIp.c_str(), 0) != 0) signalling_.reset();
  if (sa_set_str(peer.get(), agreed.address.c_str(), agreed.port) != 0) {
    core::DiagnosticLog("[sip] the peer's video address %s is none\n", agreed.address.c_str());
    return;
  }
  agreed_ = agreed;
  peer_ = std::move(peer);
  connected_ = true;
  rtcp_set_srate(socket_, kVideoClockPerMs * 1000, kVideoClockPerMs * 1000);
  sa control = *peer_;
  sa_set_port(&control, static_cast<uint16_t>(agreed.port + 1));
  rtcp_start(socket_, cname_.c_str(), &control);
}

void VideoStream::SendPicture(std::span<const uint8_t> frame, uint32_t timestampMs) {
  if (!connected_ || frame.size() <= video::kEncodedFrameHeaderBytes) return;
  const uint32_t timestamp = timestampMs * kVideoClockPerMs;
  const std::span<const uint8_t> accessUnit = frame.subspan(video::kEncodedFrameHeaderBytes);
  mbuf* packet = mbuf_alloc(RTP_HEADER_SIZE + rtp::kMaxPayloadBytes);
  if (packet == nullptr) return;
  const bool sent = rtp::Packetize(accessUnit, rtp::kMaxPayloadBytes, agreed_.mode,
                                   [&](std::span<const uint8_t> payload, bool marker) {
                                     packet->pos = RTP_HEADER_SIZE;
                                     packet->end = RTP_HEADER_SIZE;
                                     if (mbuf_write_mem(packet, payload.data(), payload.size()) != 0) return;
                                     packet->pos = RTP_HEADER_SIZE;
                                     if (rtp_send(socket_, peer_.get(), false, marker, agreed_.payloadType, timestamp,
                                                  packet) == 0) {
                                       ++packetsSent_;
                                     }
                                   });
  mem_deref(packet);
  if (!sent) core::DiagnosticLog("[sip] a picture of %zu bytes cannot go in the agreed packetization\n", accessUnit.size());
}

void VideoStream::AskForKeyframe() {
  if (!connected_ || !peerHeard_) return;
  if (agreed_.pli || !agreed_.fir) {
    rtcp_send_pli(socket_, peerSsrc_);
  } else {
    rtcp_send_fir(socket_, peerSsrc_);
  }
}

void VideoStream::OnRtp(const sa* source, const rtp_header* header, mbuf* payload, void* arg) {
  static_cast<VideoStream*>(arg)->TakeRtp(*source, *header,
                                          std::span<const uint8_t>(mbuf_buf(payload), mbuf_get_left(payload)));
}

void VideoStream::TakeRtp(const sa& source, const rtp_header& header, std::span<const uint8_t> payload) {
  if (!connected_ || header.pt != agreed_.payloadType) return;
  if (!peerHeard_) {
    peerHeard_ = true;
    peerSsrc_ = header.ssrc;
    // A peer behind a router sends from the router's port: the media goes back the way it came,
    // if it comes from the peer's own address (the SDP's or its SIP's).
    const bool known = sa_cmp(&source, peer_.get(), SA_ADDR) || (signalling_ && sa_cmp(&source, signalling_.get(), SA_ADDR));
    char from[64];
    re_snprintf(from, sizeof from, "%J", &source);
    if (known && !sa_cmp(&source, peer_.get(), SA_ALL)) {
      core::DiagnosticLog("[sip] the peer's video comes from %s: it goes back there\n", from);
      *peer_ = source;
    } else if (!known) {
      core::DiagnosticLog("[sip] the peer's video comes from %s, not its own address: this phone's goes on to the SDP's\n", from);
    }
  }
  if (header.ssrc != peerSsrc_) return;
  const std::chrono::milliseconds now = SteadyNow();
  reorder_.Put(rtp::RtpPacket{header.seq, header.ts, header.m, header.pt, {payload.begin(), payload.end()}}, now);
  while (std::optional<rtp::RtpPacket> next = reorder_.Next(now)) {
    Deliver(depacketizer_.Take(next->sequence, next->timestamp, next->marker, next->payload));
  }
}

void VideoStream::Deliver(const rtp::Depacketized& done) {
  if (done.broken) ++nextNumber_;
  if (!done.complete) return;
  const std::vector<uint8_t>& annexB = done.complete->annexB;
  frame_.resize(video::kEncodedFrameHeaderBytes + annexB.size());
  const auto length = static_cast<uint32_t>(annexB.size());
  frame_[0] = static_cast<uint8_t>(length >> 24);
  frame_[1] = static_cast<uint8_t>(length >> 16);
  frame_[2] = static_cast<uint8_t>(length >> 8);
  frame_[3] = static_cast<uint8_t>(length);
  std::memcpy(frame_.data() + video::kEncodedFrameHeaderBytes, annexB.data(), annexB.size());
  if (events_.picture) events_.picture(frame_, nextNumber_);
  ++nextNumber_;
}

bool VideoStream::OnRtcp(sa*, mbuf* packet, void* arg) {
  static_cast<VideoStream*>(arg)->TakeRtcp(std::span<const uint8_t>(mbuf_buf(packet), mbuf_get_left(packet)));
  return false;  // libre's own handler reads it too, for its reports
}

void VideoStream::TakeRtcp(std::span<const uint8_t> packet) {
  if (!connected_) return;
  const rtp::RtcpFeedback feedback = rtcp_.Read(packet);
  if (feedback.keyframeRequested && events_.keyframeWanted) events_.keyframeWanted();
}

}  // namespace sipcall
