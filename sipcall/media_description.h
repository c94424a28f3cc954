// What a standard call's media is, as SDP offers and answers say it (RFC 3264), through libre's
// SDP: what this phone offers, how it answers a peer's offer, and what the two agreed.
//
// Offered: audio first with a real port, G.711 and a=inactive (Orvane has no voice path, but some
// phones answer an offer without audio, or with its port 0, with 488); H.264 constrained baseline
// (profile-level-id 42e01f) in packetization modes 1 and 0, with a=rtcp-fb for NACK, PLI and FIR;
// text as it is typed (red over t140, 1000 Hz). Answered: audio declined (port 0), so that a phone
// that always offers audio still gets video and text; H.264 in mode 1 when the offer has it, else
// mode 0; text when offered. A peer's SDP is its word: libre parses it, and a media this phone
// does not take is declined, never guessed at.
//
// Plain values over libre's session object, no thread of its own: the SIP thread owns each one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rtp/h264_payload.h"
#include "sipcall/dtls_srtp.h"
#include "rtp/t140_payload.h"

struct sdp_format;
struct sdp_session;
struct sdp_media;

namespace sipcall {

// The payload types this phone names in its offers.
inline constexpr uint8_t kH264ModeOnePayloadType = 96;
inline constexpr uint8_t kH264ModeZeroPayloadType = 97;
inline constexpr uint8_t kRedPayloadType = 99;
inline constexpr uint8_t kT140PayloadType = 98;
inline constexpr const char* kProfileLevelId = "42e01f";

// Where this phone takes each media (an address of its own and a port for each; a text port of 0
// declines text).
struct LocalMedia {
  std::string address;
  uint16_t audioPort = 0;
  uint16_t videoPort = 0;
  uint16_t textPort = 0;
  std::string fingerprint = {};  // this phone's certificate (a=fingerprint); empty: plain RTP only
  bool plainTaken = true;        // false: only private media is offered or answered
};

// What the two sides agreed, for the media that came up.
struct AgreedVideo {
  std::string address;  // where the peer takes it
  uint16_t port = 0;
  uint8_t payloadType = 0;
  rtp::PacketizationMode mode = rtp::PacketizationMode::SingleNalUnit;
  bool pli = false;  // the peer takes picture loss indications
  bool fir = false;  // the peer takes full intra requests (RFC 5104)
  std::optional<DtlsPeer> dtls = {};  // the media is SRTP, keyed by DTLS with this peer
};
struct AgreedText {
  std::string address;
  uint16_t port = 0;
  rtp::T140PayloadTypes types;
  bool redundancy = false;  // red over t140; plain t140 when false
  std::optional<DtlsPeer> dtls = {};
};
struct AgreedMedia {
  std::optional<AgreedVideo> video;
  std::optional<AgreedText> text;
  // The peer takes SIP MESSAGE (its Allow header says so; the SDP does not): a call without a
  // text stream carries its chat lines that way. The SIP agent sets it.
  bool messages = false;
  // Every media that came up is SRTP.
  bool Private() const {
    return (video || text) && (!video || video->dtls) && (!text || text->dtls);
  }
};

class MediaDescription {
 public:
  // nullptr when libre cannot make the session (no memory, an address that is none).
  static std::unique_ptr<MediaDescription> Make(const LocalMedia& local);
  ~MediaDescription();
  MediaDescription(const MediaDescription&) = delete;
  MediaDescription& operator=(const MediaDescription&) = delete;

  // This phone's offer.
  std::string Offer();
  // The peer's answer to that offer; false when it does not parse or agrees on neither video nor text.
  bool TakeAnswer(std::string_view answer);
  // This phone's answer to the peer's offer; nothing when the offer does not parse or offers
  // neither video nor text that this phone takes (the call is then refused with 488).
  std::optional<std::string> Answer(std::string_view offer);
  // What was agreed by the last answer taken or made.
  const AgreedMedia& Agreed() const { return agreed_; }

 private:
  explicit MediaDescription(sdp_session* session) : session_(session) {}
  bool Add(const LocalMedia& local);
  bool Decode(std::string_view sdp, bool offer);
  std::string Encode(bool offer);
  void Settle();
  // What the peer's SDP says of DTLS for the media: nothing when it is plain RTP, or DTLS-SRTP
  // without a fingerprint this phone can check (the media is then not taken).
  std::optional<std::optional<DtlsPeer>> SecurityOf(sdp_media* media) const;
  // This phone's a=setup and a=fingerprint in its answer, for the media agreed private.
  void SayOwnSetup();

  sdp_session* session_ = nullptr;
  sdp_media* audio_ = nullptr;
  sdp_media* video_ = nullptr;
  sdp_media* text_ = nullptr;
  sdp_format* modeZero_ = nullptr;  // the video's mode 0 format, while it is offered
  bool textTaken_ = false;
  bool plainTaken_ = true;
  std::string fingerprint_;
  AgreedMedia agreed_;
};

// The packetization mode that an fmtp line names (mode 0 when it names none).
rtp::PacketizationMode ModeOf(std::string_view fmtp);

}  // namespace sipcall
