/*
 * Coded pictures are cut into RTP payloads by SendPicture and sent through port_. Arriving packets
 * go from TakeRtp through reorder_ and depacketizer_ to Deliver, which numbers each finished
 * picture and hands it to the picture event. RTCP takes its own path through rtcp_ to the other
 * events. Listen comes before Connect, and nothing is sent until the port is connected.
 */
#include "sipcall/video_stream.h"

#include <chrono>
#include <cstring>

#include "core/diagnostic_log.h"
#include "video/encoder_stage.h"

namespace sipcall {
namespace {

constexpr uint32_t kVideoClockPerMs = 90;  // the 90 kHz clock of video over RTP

std::chrono::milliseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

VideoStream::VideoStream(VideoStreamEvents events)
    : events_(std::move(events)),
      port_({[this](const RtpArrival& packet) { TakeRtp(packet); }, [this](std::span<const uint8_t> packet) { TakeRtcp(packet); }},
            "video") {}

uint16_t VideoStream::Listen(const std::string& address, PortRange ports) {
  const uint16_t port = port_.Listen(address, ports);
  // The reader was built for SSRC 0; it is replaced by one that knows the SSRC this port sends
  // under.
  rtcp_ = rtp::RtcpReader(port_.OwnSsrc());
  return port;
}

void VideoStream::Connect(const AgreedVideo& agreed, const std::string& signallingIp, const std::string& cname) {
  agreed_ = agreed;
  port_.Connect(agreed.address, agreed.port, signallingIp, kVideoClockPerMs * 1000, cname);
}

void VideoStream::SendPicture(std::span<const uint8_t> frame, uint32_t timestampMs) {
  // A frame no longer than its header carries no picture, and a shorter one would make the subspan
  // below invalid.
  if (!port_.Connected() || frame.size() <= video::kEncodedFrameHeaderBytes) return;
  // 1000 ms becomes 90000 ticks. The unsigned product wraps at 32 bits, as RTP timestamps do.
  const uint32_t timestamp = timestampMs * kVideoClockPerMs;
  const std::span<const uint8_t> accessUnit = frame.subspan(video::kEncodedFrameHeaderBytes);
  const bool sent = rtp::Packetize(accessUnit, rtp::kMaxPayloadBytes, agreed_.mode,
                                   [&](std::span<const uint8_t> payload, bool marker) {
                                     port_.Send(agreed_.payloadType, marker, timestamp, payload);
                                   });
  if (!sent) core::DiagnosticLog("[sip] a picture of %zu bytes cannot go in the agreed packetization\n", accessUnit.size());
}

void VideoStream::AskForKeyframe() {
  // Feedback names the SSRC it is about, and that is unknown until the peer's first video packet.
  if (!peerHeard_) return;
  // FIR is used only when it was agreed and PLI was not; with neither agreed, PLI is sent.
  if (agreed_.pli || !agreed_.fir) {
    port_.SendPictureLoss(peerSsrc_);
  } else {
    port_.SendFullIntraRequest(peerSsrc_);
  }
}

void VideoStream::TakeRtp(const RtpArrival& packet) {
  if (packet.payloadType != agreed_.payloadType) return;
  // The first packet of the agreed payload type settles which SSRC is the peer's; packets from any
  // other are dropped from then on.
  if (!peerHeard_) {
    peerHeard_ = true;
    peerSsrc_ = packet.ssrc;
  }
  if (packet.ssrc != peerSsrc_) return;
  const std::chrono::milliseconds now = SteadyNow();
  reorder_.Put(rtp::RtpPacket{packet.sequence, packet.timestamp, packet.marker, packet.payloadType,
                              {packet.payload.begin(), packet.payload.end()}},
               now);
  // One arrival can release several packets, when it fills the gap that later ones were waiting
  // behind, or none at all.
  while (std::optional<rtp::RtpPacket> next = reorder_.Next(now)) {
    Deliver(depacketizer_.Take(next->sequence, next->timestamp, next->marker, next->payload));
  }
}

void VideoStream::Deliver(const rtp::Depacketized& done) {
  // With nextNumber_ at 5, a broken picture moves it to 6, so the next complete one goes out as 6
  // and the receiver sees 5 missing. One result can be both broken and complete, hence no early
  // return here. The number wraps from 65535 to 0.
  if (done.broken) ++nextNumber_;
  if (!done.complete) return;
  const std::vector<uint8_t>& annexB = done.complete->annexB;
  frame_.resize(video::kEncodedFrameHeaderBytes + annexB.size());
  const auto length = static_cast<uint32_t>(annexB.size());
  // The length goes in big-endian: 70000 bytes is 0x00011170, written as 00 01 11 70.
  frame_[0] = static_cast<uint8_t>(length >> 24);
  frame_[1] = static_cast<uint8_t>(length >> 16);
  frame_[2] = static_cast<uint8_t>(length >> 8);
  frame_[3] = static_cast<uint8_t>(length);
  std::memcpy(frame_.data() + video::kEncodedFrameHeaderBytes, annexB.data(), annexB.size());
  // The span points into frame_, which the next picture overwrites, so a handler that needs the
  // bytes later must copy them.
  if (events_.picture) events_.picture(frame_, nextNumber_);
  ++nextNumber_;
}

void VideoStream::TakeRtcp(std::span<const uint8_t> packet) {
  const rtp::RtcpFeedback feedback = rtcp_.Read(packet);
  if (feedback.keyframeRequested && events_.keyframeWanted) events_.keyframeWanted();
  if (feedback.report && events_.reception) events_.reception(feedback.report->fractionLost);
  if (feedback.maxBitrateBps && events_.ceiling) events_.ceiling(*feedback.maxBitrateBps);
}

}  // namespace sipcall
