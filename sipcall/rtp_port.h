// One RTP stream's socket pair for a standard call, through libre: RTP on an even port of the
// call's range and RTCP on the next, with libre's sender and receiver reports once the peer is
// known. What the peer sends is handed on whole (RTP with its parsed header, RTCP as it came).
//
// Media goes to where the SDP says until the peer's own packets come from elsewhere (a home
// router's port, or a phone that names an address in its SDP other than the one it sends from):
// then to where they come from (symmetric RTP), once, the first time the peer's stream is heard
// from the SDP's address or the one the peer's SIP came from, so that a
// stranger who guesses the port cannot turn this phone's camera or text toward itself. And an SDP
// that names an address other than the one its SIP came from is not taken on its word: nothing
// goes there until the peer's own media has come from the peer's address, so that a caller cannot
// turn this phone's video on a third party.
//
// A private call's port is guarded (dtls_srtp.h): its RTP and RTCP go as SRTP and SRTCP only, each
// socket keyed by its own DTLS handshake with the peer, and the address that handshake came from,
// the peer's certificate shown, is where the media goes.
//
// The SIP thread owns each port and calls all of it; the handlers are called there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "sipcall/dtls_srtp.h"

struct rtp_sock;
struct sa;
struct udp_helper;
struct mbuf;
struct rtp_header;

namespace sipcall {

// The range this phone's RTP sockets are taken from.
struct PortRange {
  uint16_t first = 40000;
  uint16_t last = 40999;
};

// A packet of the peer's stream: its header fields and payload.
struct RtpArrival {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;
  bool marker = false;
  std::span<const uint8_t> payload;
};

struct RtpPortHandlers {
  std::function<void(const RtpArrival&)> rtp;
  std::function<void(std::span<const uint8_t>)> rtcp;  // a compound RTCP packet, whole
};

class RtpPort {
 public:
  RtpPort(RtpPortHandlers handlers, std::string what);
  ~RtpPort();
  RtpPort(const RtpPort&) = delete;
  RtpPort& operator=(const RtpPort&) = delete;

  // Takes the ports on the address; the RTP port, 0 when none could be taken.
  uint16_t Listen(const std::string& address, PortRange ports);
  // The peer's address and port from the SDP, the address its SIP came from and the stream's
  // clock: packets go there from now on, and RTCP reports begin. False when the address is none.
  bool Connect(const std::string& address, uint16_t port, const std::string& signallingIp, uint32_t clockHz,
               const std::string& cname);
  bool Connected() const { return peer_ != nullptr; }
  // Makes the port private before its media flows: from now on nothing passes it in clear, and the
  // handshakes with the peer at its media's address are taken (or begun). False when libre
  // cannot guard the sockets.
  bool Protect(const DtlsIdentity& identity, const DtlsPeer& peer, const std::string& address, uint16_t port);
  // Whether the port is guarded and its RTP socket has its keys: the media flows. (Its RTCP
  // socket's handshake is its own; without it the reports and keyframe requests stay away.)
  bool Keyed() const;
  // One RTP packet to the peer; false when it did not go.
  bool Send(uint8_t payloadType, bool marker, uint32_t timestamp, std::span<const uint8_t> payload);
  // Asks the peer for an IDR picture of its stream: PLI, or FIR of RFC 5104.
  void SendPictureLoss(uint32_t peerSsrc);
  void SendFullIntraRequest(uint32_t peerSsrc);
  uint32_t OwnSsrc() const;

 private:
  static void OnRtp(const sa* source, const rtp_header* header, mbuf* payload, void* arg);
  static bool OnRtcp(sa* source, mbuf* packet, void* arg);
  void Latch(const sa& source);
  void TakeVerified(const sa& source);
  // The peer's own media comes from there: it is sent there from now on.
  void Follow(const sa& source);

  const RtpPortHandlers handlers_;
  const std::string what_;  // "video" or "text", for the log
  struct rtp_sock* socket_ = nullptr;
  udp_helper* rtcpReader_ = nullptr;
  mbuf* packet_ = nullptr;          // the buffer each packet is sent from
  std::unique_ptr<sa> peer_;        // where the peer's RTP goes, once connected
  std::unique_ptr<sa> signalling_;  // the address (without a port) the peer's SIP came from
  bool latched_ = false;        // the peer's own media came, from the peer's address
  bool strangerNoted_ = false;  // media from elsewhere was logged
  bool consented_ = false;      // the peer's address is known to want the media
  std::unique_ptr<sa> verified_;  // where the peer's DTLS handshake came from, its certificate shown
  std::unique_ptr<SrtpGuard> rtpGuard_;
  std::unique_ptr<SrtpGuard> rtcpGuard_;
};

}  // namespace sipcall
