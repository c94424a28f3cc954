/*
 * Builds and reads the SDP of a call with audio, video and text streams, on one libre session that
 * holds both sides' descriptions. Make fills in the local side; then either Offer and TakeAnswer
 * or Answer alone runs the exchange. Both paths decode the peer's SDP into the session and let
 * Settle reduce it to agreed_, the address, payload types, feedback and DTLS role of each usable
 * stream. The media and format pointers kept here belong to the session and live no longer than it
 * does.
 */
#include "sipcall/media_description.h"

#include "sipcall/libre.h"

#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <string>

// The parts of libre that SDP needs; they are C.
extern "C" {
#include <re/re_types.h>
#include <re/re_fmt.h>
#include <re/re_list.h>
#include <re/re_main.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_sa.h>
#include <re/re_sdp.h>
}

namespace sipcall {
namespace {

constexpr const char* kPlainProto = "RTP/AVP";
constexpr const char* kPrivateProto = "UDP/TLS/RTP/SAVP";
constexpr const char* kPrivateFeedbackProto = "UDP/TLS/RTP/SAVPF";

// The value of one parameter of an fmtp line ("a=1;b=2"), empty when it is absent.
std::string_view Parameter(std::string_view fmtp, std::string_view name) {
  while (!fmtp.empty()) {
    const size_t end = fmtp.find(';');
    std::string_view item = fmtp.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The '=' must follow at once, so a longer parameter that merely begins with the name does not
    // match. The comparison is case-sensitive.
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    fmtp.remove_prefix(end + 1);
  }
  return {};
}

// Whether the profile the peer names is constrained baseline, or one whose decoders take it: the
// baseline profile, or any profile with constraint_set1 (a stream a main profile decoder takes).
// No profile-level-id is the baseline profile.
bool ProfileTaken(std::string_view fmtp) {
  const std::string_view id = Parameter(fmtp, "profile-level-id");
  if (id.empty()) return true;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value, 16);
  // Exactly six hex digits, all consumed: a shorter, longer or partly numeric id is refused rather
  // than read as another profile.
  if (error != std::errc{} || end != id.data() + id.size() || id.size() != 6) return false;
  // The top byte is the profile, the middle one the constraint flags, the low one the level, which
  // is not looked at. 42E01F gives profile 0x42 and is taken; 4D401F is taken for its 0x40 flag;
  // 64001F has neither and is refused.
  const unsigned profile = value >> 16, constraints = (value >> 8) & 0xFF;
  return profile == 0x42 || (constraints & 0x40) != 0;
}

// libre calls this to pair a local H.264 format with one of the peer's, since the name alone would
// pair the two packetization modes with each other. A missing fmtp counts as mode 0 with the
// baseline profile.
bool SameMode(const char* ours, const char* theirs, void*) {
  return ModeOf(ours != nullptr ? ours : "") == ModeOf(theirs != nullptr ? theirs : "") &&
         ProfileTaken(theirs != nullptr ? theirs : "");
}

// Where the peer takes a media: its address and port; no port when the peer declined it.
std::pair<std::string, uint16_t> RemoteOf(const sdp_media* media) {
  const sa* at = sdp_media_raddr(media);
  // SA_ALL asks for both an address and a port, so a stream declined with port 0 ends here.
  if (at == nullptr || !sa_isset(at, SA_ALL)) return {"", 0};
  char address[64] = {};
  if (sa_ntop(at, address, sizeof address) != 0) return {"", 0};
  return {address, sa_port(at)};
}

// The payload type is kept as text because it is compared with the first word of an rtcp-fb line.
struct Feedback {
  std::string payloadType;
  bool pli = false;
  bool fir = false;
};

bool NoteFeedback(const char*, const char* value, void* arg) {
  auto* feedback = static_cast<Feedback*>(arg);
  if (value == nullptr) return false;
  const std::string_view line(value);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view id = line.substr(0, space), rest = line.substr(space + 1);
  // A line counts when it is for all formats or for the chosen one: with payload type 97, "* nack
  // pli" and "97 ccm fir" are noted and "98 nack pli" is passed over.
  if (id != "*" && id != feedback->payloadType) return false;
  if (rest == "nack pli") feedback->pli = true;
  if (rest == "ccm fir") feedback->fir = true;
  return false;  // every line is read
}

// Finds the first of the peer's formats that libre has matched with a local one (sup) and that has
// this name and, when given, this mode. The result belongs to the session; nullptr when there is
// none.
const sdp_format* RemoteFormat(const sdp_media* media, std::string_view name, std::optional<rtp::PacketizationMode> mode) {
  const list* formats = sdp_media_format_lst(media, false);
  for (const le* e = list_head(formats); e != nullptr; e = e->next) {
    const auto* format = static_cast<const sdp_format*>(e->data);
    if (!format->sup || format->name == nullptr || str_casecmp(format->name, std::string(name).c_str()) != 0) continue;
    if (mode && ModeOf(format->params != nullptr ? format->params : "") != *mode) continue;
    return format;
  }
  return nullptr;
}

// The red format's fmtp names the t140 payload type three times (the primary and two generations):
// in an answer, the type the peer's offer gave t140, which the answer takes over.
int EncodeRedFormat(mbuf* buffer, const sdp_format* format, bool offer, void* data) {
  // The text stream itself, handed over as the format's data in Add; through it the peer's t140
  // type is found at encoding time.
  const auto* text = static_cast<const sdp_media*>(data);
  int t140 = kT140PayloadType;
  if (!offer) {
    const sdp_format* theirs = RemoteFormat(text, "t140", std::nullopt);
    // Returning 0 leaves the fmtp line out and lets the encoding go on; an error would fail the
    // whole SDP.
    if (theirs == nullptr) return 0;
    t140 = theirs->pt;
  }
  return mbuf_printf(buffer, "a=fmtp:%s %d/%d/%d\r\n", format->id, t140, t140, t140);
}

}  // namespace

// Only the exact value "1" gives the non-interleaved mode; an absent parameter or any other value
// falls back to single NAL units.
rtp::PacketizationMode ModeOf(std::string_view fmtp) {
  return Parameter(fmtp, "packetization-mode") == "1" ? rtp::PacketizationMode::NonInterleaved
                                                      : rtp::PacketizationMode::SingleNalUnit;
}

std::unique_ptr<MediaDescription> MediaDescription::Make(const LocalMedia& local) {
  if (!StartLibre()) return nullptr;
  sa address{};
  if (sa_set_str(&address, local.address.c_str(), 0) != 0) return nullptr;
  sdp_session* session = nullptr;
  if (sdp_session_alloc(&session, &address) != 0) return nullptr;
  // The description owns the session before Add runs, so a failure halfway releases everything
  // through the destructor.
  std::unique_ptr<MediaDescription> description(new MediaDescription(session));
  if (!description->Add(local)) return nullptr;
  return description;
}

MediaDescription::~MediaDescription() { mem_deref(session_); }

bool MediaDescription::Add(const LocalMedia& local) {
  fingerprint_ = local.fingerprint;
  plainTaken_ = local.plainTaken;
  // Private media is offered as UDP/TLS/RTP/SAVPF, as baresip and WebRTC's phones take it.
  const char* proto = fingerprint_.empty() ? kPlainProto : kPrivateFeedbackProto;
  // The payload types 0 and 8 are the static ones of PCMU and PCMA. Audio is marked inactive
  // below, so that the offer has an audio line but no sound flows.
  if (sdp_media_add(&audio_, session_, "audio", local.audioPort, proto) != 0 ||
      sdp_format_add(nullptr, audio_, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr) != 0 ||
      sdp_format_add(nullptr, audio_, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr) != 0) {
    return false;
  }
  sdp_media_set_ldir(audio_, SDP_INACTIVE);
  // A text port of 0 means that this side takes no text; Offer, Answer and Settle all go by this
  // flag.
  textTaken_ = local.textPort != 0;
  const std::string modeOne = std::string("profile-level-id=") + kProfileLevelId + ";packetization-mode=1";
  const std::string modeZero = std::string("profile-level-id=") + kProfileLevelId + ";packetization-mode=0";
  // Mode 1 is added before mode 0 so that it is named first, as the preferred one. The rtcp-fb
  // lines pass false for replace: they share one attribute name, and replacing would leave only
  // the last.
  if (sdp_media_add(&video_, session_, "video", local.videoPort, proto) != 0 ||
      sdp_format_add(nullptr, video_, false, std::to_string(kH264ModeOnePayloadType).c_str(), "H264", 90000, 1, nullptr,
                     SameMode, nullptr, false, "%s", modeOne.c_str()) != 0 ||
      sdp_format_add(&modeZero_, video_, false, std::to_string(kH264ModeZeroPayloadType).c_str(), "H264", 90000, 1, nullptr,
                     SameMode, nullptr, false, "%s", modeZero.c_str()) != 0 ||
      sdp_media_set_lattr(video_, false, "rtcp-fb", "* nack") != 0 ||
      sdp_media_set_lattr(video_, false, "rtcp-fb", "* nack pli") != 0 ||
      sdp_media_set_lattr(video_, false, "rtcp-fb", "* ccm fir") != 0) {
    return false;
  }
  // red comes before t140 so that redundancy is preferred. Its fmtp is written by EncodeRedFormat
  // instead of being fixed here, as the t140 number in it can change with the peer's offer.
  if (sdp_media_add(&text_, session_, "text", local.textPort, proto) != 0 ||
      sdp_format_add(nullptr, text_, false, std::to_string(kRedPayloadType).c_str(), "red", rtp::kT140ClockHz, 1,
                     EncodeRedFormat, nullptr, text_, false, nullptr) != 0 ||
      sdp_format_add(nullptr, text_, false, std::to_string(kT140PayloadType).c_str(), "t140", rtp::kT140ClockHz, 1, nullptr,
                     nullptr, nullptr, false, nullptr) != 0) {
    return false;
  }
  // The transports taken in a peer's offer; another is declined by libre.
  for (sdp_media* media : {audio_, video_, text_}) {
    // Without a certificate only the plain transports are taken; with one, the DTLS transports,
    // and the plain ones too when plainTaken_ allows. The number must equal the count of names
    // after it, as the call is variadic.
    const int error = fingerprint_.empty() ? sdp_media_set_alt_protos(media, 2, "RTP/AVP", "RTP/AVPF")
                      : plainTaken_ ? sdp_media_set_alt_protos(media, 4, "RTP/AVP", "RTP/AVPF", kPrivateProto, kPrivateFeedbackProto)
                                    : sdp_media_set_alt_protos(media, 2, kPrivateProto, kPrivateFeedbackProto);
    if (error != 0) return false;
  }
  return true;
}

std::string MediaDescription::Offer() {
  // Answer disables audio on the same session, so an offer has to enable it again.
  sdp_media_set_disabled(audio_, false);
  sdp_media_set_disabled(text_, !textTaken_);
  if (!fingerprint_.empty()) {
    if (sdp_session_set_lattr(session_, true, "fingerprint", "%s", fingerprint_.c_str()) != 0) return {};
    for (sdp_media* media : {audio_, video_, text_}) {
      // "actpass" leaves it to the answerer to choose which side begins the handshake. Here
      // replace is true, so a repeated offer does not gather duplicates.
      if (sdp_media_set_lattr(media, true, "setup", "actpass") != 0) return {};
    }
  }
  return Encode(true);
}

bool MediaDescription::TakeAnswer(std::string_view answer) {
  if (!Decode(answer, false)) return false;
  Settle();
  // Agreed audio alone is no success: at least video or text must be usable.
  return agreed_.video || agreed_.text;
}

std::optional<std::string> MediaDescription::Answer(std::string_view offer) {
  // Orvane has no voice: an offered audio stream is declined (port 0), the rest is answered.
  sdp_media_set_disabled(audio_, true);
  sdp_media_set_disabled(text_, !textTaken_);
  if (!Decode(offer, true)) return std::nullopt;
  Settle();
  if (!agreed_.video && !agreed_.text) return std::nullopt;
  // The answer names only the H.264 mode chosen: the offerer sends with the first format it names.
  if (agreed_.video && agreed_.video->mode == rtp::PacketizationMode::NonInterleaved && modeZero_ != nullptr) {
    // Freeing the format takes it out of the session's local list, and mem_deref returns nullptr,
    // so this happens once per description. The offer is then decoded again to match it against
    // mode 1 alone; without that, the peer's mode 0 format would still count as matched and be
    // named in the answer.
    modeZero_ = static_cast<sdp_format*>(mem_deref(modeZero_));
    if (!Decode(offer, true)) return std::nullopt;
    Settle();
  }
  // Needs the final agreed_, so it comes after the last Settle, and before Encode, which writes
  // the attributes it sets.
  SayOwnSetup();
  std::string answer = Encode(false);
  if (answer.empty()) return std::nullopt;
  return answer;
}

bool MediaDescription::Decode(std::string_view sdp, bool offer) {
  mbuf* buffer = BufferOf(sdp);
  if (buffer == nullptr) return false;
  const bool decoded = sdp_decode(session_, buffer, offer) == 0;
  mem_deref(buffer);
  return decoded;
}

std::string MediaDescription::Encode(bool offer) {
  mbuf* buffer = nullptr;
  if (sdp_encode(&buffer, session_, offer) != 0 || buffer == nullptr) return {};
  // Takes the buffer from its first byte to its end, whatever its current position is.
  std::string sdp(reinterpret_cast<const char*>(buffer->buf), buffer->end);
  mem_deref(buffer);
  return sdp;
}

void MediaDescription::Settle() {
  // Cleared first, so that a stream agreed in an earlier round does not outlive an SDP that drops
  // it.
  agreed_ = {};
  if (const auto [address, port] = RemoteOf(video_); port != 0) {
    // Mode 1 wins even where the peer lists mode 0 first; mode 0 is the fallback.
    const sdp_format* format = RemoteFormat(video_, "H264", rtp::PacketizationMode::NonInterleaved);
    if (format == nullptr) format = RemoteFormat(video_, "H264", rtp::PacketizationMode::SingleNalUnit);
    const std::optional<std::optional<DtlsPeer>> security = SecurityOf(video_);
    // An RTP payload type has 7 bits, so 128 and above cannot be sent. A stream whose security is
    // refused stays out of agreed_ even when its format matches.
    if (format != nullptr && format->pt >= 0 && format->pt < 128 && security) {
      AgreedVideo video{address, port, static_cast<uint8_t>(format->pt), ModeOf(format->params != nullptr ? format->params : "")};
      video.dtls = *security;
      Feedback feedback{std::to_string(format->pt)};
      sdp_media_rattr_apply(video_, "rtcp-fb", NoteFeedback, &feedback);
      video.pli = feedback.pli;
      video.fir = feedback.fir;
      agreed_.video = video;
    }
  }
  if (const auto [address, port] = RemoteOf(text_); port != 0 && textTaken_) {
    const sdp_format* t140 = RemoteFormat(text_, "t140", std::nullopt);
    const sdp_format* red = RemoteFormat(text_, "red", std::nullopt);
    const std::optional<std::optional<DtlsPeer>> security = SecurityOf(text_);
    // t140 is required, as red only wraps it: a peer that names red alone gets no text, while one
    // that names t140 alone gets text without redundancy.
    if (t140 != nullptr && t140->pt >= 0 && t140->pt < 128 && security) {
      AgreedText text{address, port, {}, red != nullptr && red->pt >= 0 && red->pt < 128};
      text.dtls = *security;
      text.types.t140 = static_cast<uint8_t>(t140->pt);
      text.types.red = text.redundancy ? static_cast<uint8_t>(red->pt) : 0;
      agreed_.text = text;
    }
  }
}

// The two levels of optional tell three outcomes apart: an empty outer one refuses the stream, an
// empty inner one accepts it in plain RTP, and a filled inner one accepts it over DTLS with that
// peer.
std::optional<std::optional<DtlsPeer>> MediaDescription::SecurityOf(sdp_media* media) const {
  const char* proto = sdp_media_proto(media);
  const bool overDtls = proto != nullptr && std::string_view(proto).find("TLS") != std::string_view::npos;
  if (!overDtls) {
    if (!plainTaken_) return std::nullopt;
    return std::optional<DtlsPeer>{};
  }
  // A DTLS stream needs certificates on both sides: without an own fingerprint, or with a peer's
  // that is missing or not a readable SHA-256 one, it is refused and not downgraded to plain.
  if (fingerprint_.empty()) return std::nullopt;
  const char* named = sdp_media_rattr(media, "fingerprint");
  // An attribute of the stream itself goes before the session-wide one, which serves as the
  // default; setup below follows the same order.
  if (named == nullptr) named = sdp_session_rattr(session_, "fingerprint");
  const std::optional<CertificateFingerprint> fingerprint = named != nullptr ? ParseFingerprint(named) : std::nullopt;
  if (!fingerprint) return std::nullopt;
  const char* setup = sdp_media_rattr(media, "setup");
  if (setup == nullptr) setup = sdp_session_rattr(session_, "setup");
  // The side that says passive waits for the other's handshake; without a word, the peer begins it.
  return std::optional<DtlsPeer>{DtlsPeer{*fingerprint, setup != nullptr && str_casecmp(setup, "passive") == 0}};
}

void MediaDescription::SayOwnSetup() {
  bool anyPrivate = false;
  // An earlier Offer may have left "actpass" on the streams, which is no valid choice in an
  // answer; each agreed DTLS stream then gets its definite role.
  for (sdp_media* media : {audio_, video_, text_}) sdp_media_del_lattr(media, "setup");
  if (agreed_.video && agreed_.video->dtls) {
    anyPrivate = true;
    sdp_media_set_lattr(video_, true, "setup", agreed_.video->dtls->weConnect ? "active" : "passive");
  }
  if (agreed_.text && agreed_.text->dtls) {
    anyPrivate = true;
    sdp_media_set_lattr(text_, true, "setup", agreed_.text->dtls->weConnect ? "active" : "passive");
  }
  // The fingerprint goes out only when some agreed stream uses DTLS; an answer that is plain
  // throughout names no certificate.
  sdp_session_del_lattr(session_, "fingerprint");
  if (anyPrivate) sdp_session_set_lattr(session_, true, "fingerprint", "%s", fingerprint_.c_str());
}

}  // namespace sipcall
