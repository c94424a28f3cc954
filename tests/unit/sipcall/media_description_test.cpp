// A standard call's media in SDP, through libre: what this phone offers, how it answers the offers
// that real phones make (audio first, H.264 in either mode, text or none), and what it refuses.
#include "sipcall/media_description.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace {

// The ports are for audio, video and text in that order. No fingerprint is set, so descriptions
// made from this offer plain RTP.
const sipcall::LocalMedia kLocal{"192.0.2.10", 40000, 40002, 40004};

// A description keeps what was agreed, so tests that run through several cases make a new one for
// each.
std::unique_ptr<sipcall::MediaDescription> Description() {
  auto d = sipcall::MediaDescription::Make(kLocal);
  EXPECT_NE(d, nullptr);
  return d;
}

// The line end is part of the search, so a line that goes on after the given text does not match.
bool Has(const std::string& sdp, const std::string& line) { return sdp.find(line + "\r\n") != std::string::npos; }

// The session lines of a peer at 198.51.100.7, then its media.
std::string PeerSdp(const std::string& media) {
  // The media text follows the session lines directly, so attributes placed before its first m=
  // line apply to the whole session, and those after it to that media.
  return "v=0\r\no=peer 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n" + media;
}

const std::string kAudio = "m=audio 6000 RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
// Mode 0 comes first, yet the answer is expected to take 101, which shows that the choice goes by
// mode and not by the peer's order. The audio uses 101 as well, for telephone events; payload type
// numbers hold within one media line, so the two must not be mixed up.
const std::string kVideoBothModes = "m=video 6002 RTP/AVP 100 101\r\na=rtpmap:100 H264/90000\r\n"
                                    "a=fmtp:100 packetization-mode=0;profile-level-id=42801e\r\n"
                                    "a=rtpmap:101 H264/90000\r\na=fmtp:101 packetization-mode=1;profile-level-id=42e01f\r\n"
                                    "a=rtcp-fb:* nack pli\r\na=rtcp-fb:101 ccm fir\r\na=sendrecv\r\n";
// Type 110 wraps type 111, and the three entries stand for the newest text block and two earlier
// ones sent again.
const std::string kText = "m=text 6004 RTP/AVP 110 111\r\na=rtpmap:110 red/1000\r\na=fmtp:110 111/111/111\r\n"
                          "a=rtpmap:111 t140/1000\r\na=sendrecv\r\n";

TEST(MediaDescription, TheOfferHasAudioFirstInactiveThenVideoAndText) {
  const std::string offer = Description()->Offer();
  // The order of the payload types is the order of preference: H.264 in mode 1 (96) before mode 0
  // (97), and text with redundancy (99) before plain text (98).
  const size_t audio = offer.find("m=audio 40000 RTP/AVP 0 8"), video = offer.find("m=video 40002 RTP/AVP 96 97"),
               text = offer.find("m=text 40004 RTP/AVP 99 98");
  ASSERT_NE(audio, std::string::npos) << offer;
  ASSERT_NE(video, std::string::npos) << offer;
  ASSERT_NE(text, std::string::npos) << offer;
  EXPECT_LT(audio, video);
  EXPECT_LT(video, text);
  EXPECT_TRUE(Has(offer, "c=IN IP4 192.0.2.10")) << offer;
  EXPECT_TRUE(Has(offer, "a=inactive")) << offer;
  EXPECT_TRUE(Has(offer, "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1")) << offer;
  EXPECT_TRUE(Has(offer, "a=fmtp:97 profile-level-id=42e01f;packetization-mode=0")) << offer;
  EXPECT_TRUE(Has(offer, "a=rtcp-fb:* nack pli")) << offer;
  EXPECT_TRUE(Has(offer, "a=rtcp-fb:* ccm fir")) << offer;
  EXPECT_TRUE(Has(offer, "a=rtpmap:99 red/1000")) << offer;
  EXPECT_TRUE(Has(offer, "a=fmtp:99 98/98/98")) << offer;
  EXPECT_TRUE(Has(offer, "a=rtpmap:98 t140/1000")) << offer;
}

// The offers phones make, and what this phone answers and agrees: audio is always declined with
// port 0, H.264 in mode 1 when there is a choice, in the peer's own payload types.
TEST(MediaDescription, AnOfferIsAnsweredWithAudioDeclinedAndTheBestVideoAndText) {
  // An empty video or text means that the phone must agree none. The second case names no
  // packetization mode, which for H.264 means mode 0, hence SingleNalUnit. In the third, the 0 in
  // {0, 112} stands for no redundancy type.
  struct Case {
    const char* what;
    std::string offer;
    std::optional<sipcall::AgreedVideo> video;
    std::optional<sipcall::AgreedText> text;
  } cases[] = {
      {"audio, both modes and text", kAudio + kVideoBothModes + kText,
       sipcall::AgreedVideo{"198.51.100.7", 6002, 101, rtp::PacketizationMode::NonInterleaved, true, true},
       sipcall::AgreedText{"198.51.100.7", 6004, {110, 111}, true}},
      {"mode 0 only, no feedback, no text",
       kAudio + "m=video 6002 RTP/AVP 126\r\na=rtpmap:126 H264/90000\r\na=fmtp:126 profile-level-id=42e01e\r\n",
       sipcall::AgreedVideo{"198.51.100.7", 6002, 126, rtp::PacketizationMode::SingleNalUnit, false, false}, std::nullopt},
      {"plain t140 without redundancy, no video",
       kAudio + "m=text 6004 RTP/AVP 112\r\na=rtpmap:112 t140/1000\r\n", std::nullopt,
       sipcall::AgreedText{"198.51.100.7", 6004, {0, 112}, false}},
      {"a declined video among the rest", kAudio + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" + kText,
       std::nullopt, sipcall::AgreedText{"198.51.100.7", 6004, {110, 111}, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Description();
    const std::optional<std::string> answer = d->Answer(PeerSdp(c.offer));
    ASSERT_TRUE(answer.has_value());
    // Port 0 declines a media, but its line has to stay: an SDP answer carries one m= line for
    // each offered one, in the same order.
    EXPECT_NE(answer->find("m=audio 0 "), std::string::npos) << *answer;
    const sipcall::AgreedMedia& agreed = d->Agreed();
    // Presence is compared with an assertion that stops the test, because the checks below look
    // inside the optional values.
    ASSERT_EQ(agreed.video.has_value(), c.video.has_value());
    if (c.video) {
      EXPECT_EQ(agreed.video->address, c.video->address);
      EXPECT_EQ(agreed.video->port, c.video->port);
      EXPECT_EQ(agreed.video->payloadType, c.video->payloadType);
      EXPECT_EQ(agreed.video->mode, c.video->mode);
      EXPECT_EQ(agreed.video->pli, c.video->pli);
      EXPECT_EQ(agreed.video->fir, c.video->fir);
      // The line must end right after the payload type, so a second format left in the answer
      // would fail.
      EXPECT_NE(answer->find("m=video 40002 RTP/AVP " + std::to_string(c.video->payloadType) + "\r\n"), std::string::npos)
          << "only the format chosen, which the offerer then sends\n" << *answer;
    }
    ASSERT_EQ(agreed.text.has_value(), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(agreed.text->port, c.text->port);
      EXPECT_EQ(agreed.text->types.red, c.text->types.red);
      EXPECT_EQ(agreed.text->types.t140, c.text->types.t140);
      EXPECT_EQ(agreed.text->redundancy, c.text->redundancy);
      if (c.text->redundancy) {
        const std::string t140 = std::to_string(c.text->types.t140);
        // With the peer's 110 and 111 this expects "a=fmtp:110 111/111/111", not the 99 and 98
        // that this phone uses in its own offers.
        EXPECT_TRUE(Has(*answer, "a=fmtp:" + std::to_string(c.text->types.red) + " " + t140 + "/" + t140 + "/" + t140))
            << "the redundancy names the peer's own t140 type\n" << *answer;
      }
    }
  }
}

// The offer Debian's baresip 1.0.0 makes for a video call (captured as it dialled): G.711 audio, H.264
// in both modes among other codecs, PLI, and no text.
TEST(MediaDescription, BaresipsOfferIsAnsweredWithH264InModeOne) {
  const std::string offer = testing_support::ReadFile(ORVANE_BARESIP_OFFER);
  // Makes sure that the captured offer was really read, so that a missing or wrong file is not
  // mistaken for a failure to answer it.
  ASSERT_NE(offer.find("a=tool:baresip"), std::string::npos);
  auto d = Description();
  const std::optional<std::string> answer = d->Answer(offer);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("m=audio 0 "), std::string::npos) << *answer;
  ASSERT_TRUE(d->Agreed().video.has_value());
  // This 97 is baresip's number and means mode 1 here, while in this phone's own offer 97 is mode
  // 0. The port, too, is the one in the captured offer.
  EXPECT_EQ(d->Agreed().video->payloadType, 97);
  EXPECT_EQ(d->Agreed().video->mode, rtp::PacketizationMode::NonInterleaved);
  EXPECT_TRUE(d->Agreed().video->pli);
  EXPECT_EQ(d->Agreed().video->port, 5176);
  EXPECT_FALSE(d->Agreed().text.has_value()) << "baresip offers no text";
  EXPECT_EQ(answer->find("H263"), std::string::npos) << "only what this phone takes is answered";
}

// A call with nothing this phone takes is refused (488), and SDP that is none changes nothing.
TEST(MediaDescription, AnOfferWithNothingToTakeOrNoSdpIsRefused) {
  // The first byte of profile-level-id is the profile: 64 in hex is High, while the offers taken
  // in the tests above begin with 42, Baseline. The High case offers mode 1, so the profile alone
  // is what rules it out.
  struct Case {
    const char* what;
    std::string offer;
  } cases[] = {
      {"audio only", PeerSdp(kAudio)},
      {"the High profile only", PeerSdp(kAudio + "m=video 6002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                                 "a=fmtp:96 profile-level-id=640028;packetization-mode=1\r\n")},
      {"VP8 only", PeerSdp(kAudio + "m=video 6002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n")},
      {"no SDP at all", "hello"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Description();
    // An offer with nothing usable and text that is no SDP give the same empty result, so the
    // caller cannot tell them apart from it.
    EXPECT_FALSE(d->Answer(c.offer).has_value());
    EXPECT_FALSE(d->Agreed().video.has_value());
    EXPECT_FALSE(d->Agreed().text.has_value());
  }
}

// The peer answers this phone's offer: what it took is agreed.
TEST(MediaDescription, ThePeersAnswerToTheOfferIsAgreed) {
  auto d = Description();
  // The offer has to be made first, because an answer is read against it; its text is not needed
  // here.
  d->Offer();
  // The answer has one line for each of the three offered, in the same order. Its payload type 96
  // is from this phone's own offer, and port 0 on the text line declines it.
  const std::string answer = PeerSdp("m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=inactive\r\n"
                                     "m=video 6002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                     "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\na=rtcp-fb:* nack pli\r\n"
                                     "m=text 0 RTP/AVP 99\r\n");
  ASSERT_TRUE(d->TakeAnswer(answer));
  ASSERT_TRUE(d->Agreed().video.has_value());
  EXPECT_EQ(d->Agreed().video->payloadType, 96);
  EXPECT_EQ(d->Agreed().video->mode, rtp::PacketizationMode::NonInterleaved);
  EXPECT_TRUE(d->Agreed().video->pli);
  EXPECT_FALSE(d->Agreed().text.has_value()) << "the peer declined text";
}

// A fingerprint as SDPs write it: SHA-256 only, in either case, 32 bytes with colons between.
TEST(DtlsFingerprint, SdpTextsAndTheirBytes) {
  // 32 bytes take 95 characters: 64 digits and 31 colons. The cuts in the cases follow from that:
  // 59 characters are 20 bytes, the length of a SHA-1 hash, and 92 are 31 bytes, one too few. At
  // 93 the text ends after a colon, where a G is then no hex digit.
  const std::string kHex = "7A:A5:0E:BF:C0:26:75:8A:F7:30:34:6A:63:84:39:9D:7C:89:60:83:AC:88:8D:EF:52:E6:FA:AE:6E:F9:F8:DD";
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {"SHA-256 " + kHex, true},
      {"sha-256 " + kHex + " ", true},
      {"SHA-256 " + std::string("7a:a5") + kHex.substr(5), true},
      {"SHA-1 " + kHex.substr(0, 59), false},
      {"SHA-256 " + kHex.substr(0, 92), false},
      {"SHA-256 " + kHex + ":00", false},
      {"SHA-256 " + kHex.substr(0, 93) + "G", false},
      {"SHA-256 " + std::string("7A-A5") + kHex.substr(5), false},
      {"SHA-256", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<sipcall::CertificateFingerprint> parsed = sipcall::ParseFingerprint(c.text);
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
      // The first and last bytes show that the whole text was read in order, whichever case its
      // letters were in.
      EXPECT_EQ((*parsed)[0], 0x7A);
      EXPECT_EQ((*parsed)[31], 0xDD);
      // Each accepted spelling gives the same text back: the hash name and digits in capitals,
      // without the trailing space.
      EXPECT_EQ(sipcall::FingerprintText(*parsed), "SHA-256 " + kHex) << "the text goes back as it came, in capitals";
    }
  }
}

// A whole SDP line with its line end, ready to be put before a peer's media; the phone's own
// fingerprint below is the bare value, as LocalMedia takes it. They start with different bytes, 32
// and 7A, so a test can tell whose was stored.
const std::string kPeerFingerprint =
    "a=fingerprint:sha-256 32:1E:E9:AD:6A:A0:BA:70:F7:13:C8:AA:68:EE:18:62:2C:F6:C2:60:FE:DB:16:3E:78:A5:E3:18:A3:77:78:5C\r\n";
const std::string kOwnFingerprint =
    "SHA-256 7A:A5:0E:BF:C0:26:75:8A:F7:30:34:6A:63:84:39:9D:7C:89:60:83:AC:88:8D:EF:52:E6:FA:AE:6E:F9:F8:DD";

// Setting the fingerprint is what turns the offers into DTLS-SRTP, while plainTaken decides
// whether a peer's plain RTP offer is still answered. The settings are changed in a copy, so
// kLocal stays plain for the other tests.
std::unique_ptr<sipcall::MediaDescription> PrivateDescription(bool plainTaken) {
  sipcall::LocalMedia local = kLocal;
  local.fingerprint = kOwnFingerprint;
  local.plainTaken = plainTaken;
  auto d = sipcall::MediaDescription::Make(local);
  EXPECT_NE(d, nullptr);
  return d;
}

// With a certificate the offer is DTLS-SRTP on every media, this phone's fingerprint on the
// session and a=setup:actpass on each.
TEST(MediaDescription, APrivateOfferIsDtlsSrtpWithTheFingerprint) {
  const std::string offer = PrivateDescription(true)->Offer();
  // The ports and payload types are the same as in the plain offer; the transport named in the
  // line is what differs.
  EXPECT_NE(offer.find("m=audio 40000 UDP/TLS/RTP/SAVPF 0 8"), std::string::npos) << offer;
  EXPECT_NE(offer.find("m=video 40002 UDP/TLS/RTP/SAVPF 96 97"), std::string::npos) << offer;
  EXPECT_NE(offer.find("m=text 40004 UDP/TLS/RTP/SAVPF 99 98"), std::string::npos) << offer;
  EXPECT_TRUE(Has(offer, "a=fingerprint:" + kOwnFingerprint)) << offer;
  size_t setups = 0;
  // Each search starts one character past the last match. Three are expected, one for each media;
  // actpass leaves it to the peer to choose who connects.
  for (size_t at = offer.find("a=setup:actpass\r\n"); at != std::string::npos; at = offer.find("a=setup:actpass\r\n", at + 1)) ++setups;
  EXPECT_EQ(setups, 3u) << offer;
}

// Offers of either kind, answered by a phone with a certificate: DTLS-SRTP is answered in kind, the
// side that says passive is connected to, and plain RTP stays plain, unless only private media is
// taken. DTLS-SRTP without a fingerprint to check, or with another hash, is declined.
TEST(MediaDescription, OffersAreAnsweredPrivateWherePrivateAndThePassiveSideWaits) {
  // It ends inside the video's section and names no setup, so a case can add the attribute behind
  // it for this media or put it in front for the whole session.
  const std::string kPrivateVideo = "m=video 6002 UDP/TLS/RTP/SAVPF 101\r\na=rtpmap:101 H264/90000\r\n"
                                    "a=fmtp:101 packetization-mode=1;profile-level-id=42e01f\r\n";
  const std::string kPrivateText = "m=text 6004 UDP/TLS/RTP/SAVP 110 111\r\na=rtpmap:110 red/1000\r\n"
                                   "a=fmtp:110 111/111/111\r\na=rtpmap:111 t140/1000\r\n";
  // weConnect is the reverse of the peer's role: a passive peer waits, so this phone connects and
  // answers active. Where the peer says actpass or nothing, this phone takes the passive side. For
  // an offer that is not answered, the last three fields are not looked at.
  struct Case {
    const char* what;
    std::string offer;
    bool plainTaken;
    bool answered;
    bool isPrivate;
    bool weConnect;
    const char* ownSetup;  // in the answer's video, nullptr: none
  } cases[] = {
      {"actpass on the session", kPeerFingerprint + "a=setup:actpass\r\n" + kPrivateVideo + kPrivateText, true, true, true,
       false, "passive"},
      {"active on the media", kPeerFingerprint + kPrivateVideo + "a=setup:active\r\n", true, true, true, false, "passive"},
      {"passive on the media", kPeerFingerprint + kPrivateVideo + "a=setup:passive\r\n", true, true, true, true, "active"},
      {"no word on who begins", kPeerFingerprint + kPrivateVideo, true, true, true, false, "passive"},
      {"plain RTP", kVideoBothModes, true, true, false, false, nullptr},
      {"plain RTP where only private is taken", kVideoBothModes, false, false, false, false, nullptr},
      {"DTLS-SRTP without a fingerprint", kPrivateVideo, true, false, false, false, nullptr},
      {"DTLS-SRTP with a SHA-1 fingerprint",
       "a=fingerprint:sha-1 32:1E:E9:AD:6A:A0:BA:70:F7:13:C8:AA:68:EE:18:62:2C:F6:C2:60\r\n" + kPrivateVideo, true, false,
       false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = PrivateDescription(c.plainTaken);
    const std::optional<std::string> answer = d->Answer(PeerSdp(c.offer));
    ASSERT_EQ(answer.has_value(), c.answered) << answer.value_or("");
    // A refusal was already compared with what the case expects, and there is no answer to look
    // into.
    if (!answer) continue;
    const sipcall::AgreedMedia& agreed = d->Agreed();
    ASSERT_TRUE(agreed.video.has_value()) << *answer;
    EXPECT_EQ(agreed.Private(), c.isPrivate);
    // The DTLS details must be there exactly when the media is private, which also guards the
    // reads of dtls below.
    ASSERT_EQ(agreed.video->dtls.has_value(), c.isPrivate);
    EXPECT_EQ(Has(*answer, "a=fingerprint:" + kOwnFingerprint), c.isPrivate) << *answer;
    if (c.isPrivate) {
      EXPECT_EQ(agreed.video->dtls->weConnect, c.weConnect);
      // 0x32 begins the peer's fingerprint, so what was kept is the one to check the peer by and
      // not this phone's own 7A.
      EXPECT_EQ(agreed.video->dtls->fingerprint[0], 0x32);
      EXPECT_NE(answer->find("m=video 40002 UDP/TLS/RTP/SAVPF 101"), std::string::npos) << *answer;
      // ownSetup is read in this branch alone, since it is null in the cases that are plain or
      // refused and a string cannot be built from null.
      EXPECT_TRUE(Has(*answer, std::string("a=setup:") + c.ownSetup)) << *answer;
    } else {
      // A plain answer must not mention DTLS even though this phone has a certificate; the
      // fingerprint's absence is checked above.
      EXPECT_EQ(answer->find("a=setup:"), std::string::npos) << *answer;
      EXPECT_NE(answer->find("m=video 40002 RTP/AVP "), std::string::npos) << *answer;
    }
  }
}

// The peer's answer to a private offer: its fingerprint and its side; an answer in plain RTP to it
// agrees nothing.
TEST(MediaDescription, ThePeersAnswerToAPrivateOfferSaysWhoConnects) {
  // The text stops inside the video's section, so the setup line added in the loop belongs to the
  // video; the declined text line comes after it.
  const std::string kVideo = "m=audio 0 UDP/TLS/RTP/SAVPF 0\r\nm=video 6002 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n"
                             "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n";
  // The roles are the peer's: when it is active it connects and this phone waits, and when it is
  // passive this phone connects.
  for (const auto& [setup, weConnect] : {std::pair{"active", false}, std::pair{"passive", true}}) {
    SCOPED_TRACE(setup);
    auto d = PrivateDescription(true);
    d->Offer();
    ASSERT_TRUE(d->TakeAnswer(PeerSdp(kPeerFingerprint + kVideo + "a=setup:" + setup + "\r\nm=text 0 UDP/TLS/RTP/SAVPF 99\r\n")));
    ASSERT_TRUE(d->Agreed().video && d->Agreed().video->dtls);
    EXPECT_EQ(d->Agreed().video->dtls->weConnect, weConnect);
    EXPECT_TRUE(d->Agreed().Private());
  }
  // plainTaken is true here and the answer is still refused: it lets plain offers in, but does not
  // let a peer turn a private offer into plain media.
  auto d = PrivateDescription(true);
  d->Offer();
  EXPECT_FALSE(d->TakeAnswer(PeerSdp("m=audio 0 RTP/AVP 0\r\nm=video 6002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                     "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\nm=text 0 RTP/AVP 99\r\n")))
      << "plain media in answer to a private offer";
}

}  // namespace
