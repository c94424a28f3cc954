// One standard call's video over RTP (rtp_port.h): the encoder's coded pictures go out as RFC 6184
// payloads, each picture's last packet with the marker bit; the peer's packets are put back in
// order (rtp/reorder_buffer.h), put together into pictures (rtp/h264_payload.h) and handed on
// numbered, a number skipped for each picture that came broken, so that the receive ring asks for
// an IDR picture as it does for a gap in VideoData. libre sends the sender and receiver reports;
// the peer's RTCP is read whole by rtp::RtcpReader, and a PLI, a FIR (RFC 5104) or an old FIR
// (RTCP type 192) asks the encoder for an IDR picture.
//
// The SIP thread owns each stream and calls all of it; the events are called there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "rtp/h264_payload.h"
#include "rtp/reorder_buffer.h"
#include "rtp/rtcp_feedback.h"
#include "sipcall/media_description.h"
#include "sipcall/rtp_port.h"

namespace sipcall {

struct VideoStreamEvents {
  // A picture of the peer: an EncodedFrame (the 4-byte length, then Annex B NAL units) and its
  // number; a number is skipped for each picture that came broken.
  std::function<void(std::span<const uint8_t> frame, uint16_t number)> picture;
  // The peer asked for an IDR picture.
  std::function<void()> keyframeWanted;
  // The peer's report on this phone's video: the fraction lost since its last, of 256.
  std::function<void(uint8_t fractionLost)> reception;
  // The highest rate the peer asks this phone's video to keep to (TMMBR or REMB), bit/s.
  std::function<void(uint64_t bitsPerSecond)> ceiling;
};

class VideoStream {
 public:
  explicit VideoStream(VideoStreamEvents events);
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // Takes an RTP port (even) and the RTCP port after it on the address; 0 when none could be taken.
  uint16_t Listen(const std::string& address, PortRange ports);
  // The peer and the format agreed: packets go there, RTCP reports begin. signallingIp: where the
  // peer's SIP comes from.
  void Connect(const AgreedVideo& agreed, const std::string& signallingIp, const std::string& cname);
  // Its socket pair, for a private call's guard.
  RtpPort& Port() { return port_; }
  const RtpPort& Port() const { return port_; }
  // An EncodedFrame from the encoder, stamped at timestampMs (the capture's milliseconds).
  void SendPicture(std::span<const uint8_t> frame, uint32_t timestampMs);
  // Asks the peer for an IDR picture: PLI where it takes it, else FIR.
  void AskForKeyframe();

 private:
  void TakeRtp(const RtpArrival& packet);
  void TakeRtcp(std::span<const uint8_t> packet);
  void Deliver(const rtp::Depacketized& done);

  const VideoStreamEvents events_;
  RtpPort port_;
  AgreedVideo agreed_;
  uint32_t peerSsrc_ = 0;
  bool peerHeard_ = false;
  rtp::ReorderBuffer reorder_;
  rtp::H264Depacketizer depacketizer_;
  rtp::RtcpReader rtcp_{0};
  uint16_t nextNumber_ = 1;
  std::vector<uint8_t> frame_;  // the picture handed on, as an EncodedFrame
};

}  // namespace sipcall
