// A standard call's media in SDP, through libre: what this phone offers, how it answers the offers
// that real phones make (audio first, H.264 in either mode, text or none), and what it refuses.
#include "sipcall/media_description.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace {

const sipcall::LocalMedia kLocal{"192.0.2.10", 40000, 40002, 40004};

std::unique_ptr<sipcall::MediaDescription> Description() {
  auto d = sipcall::MediaDescription::Make(kLocal);
  EXPECT_NE(d, nullptr);
  return d;
}

bool Has(const std::string& sdp, const std::string& line) { return sdp.find(line + "\r\n") != std::string::npos; }

// The session lines of a peer at 198.51.100.7, then its media.
std::string PeerSdp(const std::string& media) {
  return "v=0\r\no=peer 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n" + media;
}

const std::string kAudio = "m=audio 6000 RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
const std::string kVideoBothModes = "m=video 6002 RTP/AVP 100 101\r\na=rtpmap:100 H264/90000\r\n"
                                    "a=fmtp:100 packetization-mode=0;profile-level-id=42801e\r\n"
                                    "a=rtpmap:101 H264/90000\r\na=fmtp:101 packetization-mode=1;profile-level-id=42e01f\r\n"
                                    "a=rtcp-fb:* nack pli\r\na=rtcp-fb:101 ccm fir\r\na=sendrecv\r\n";
const std::string kText = "m=text 6004 RTP/AVP 110 111\r\na=rtpmap:110 red/1000\r\na=fmtp:110 111/111/111\r\n"
                          "a=rtpmap:111 t140/1000\r\na=sendrecv\r\n";

TEST(MediaDescription, TheOfferHasAudioFirstInactiveThenVideoAndText) {
  const std::string offer = Description()->Offer();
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
    EXPECT_NE(answer->find("m=audio 0 "), std::string::npos) << *answer;
    const sipcall::AgreedMedia& agreed = d->Agreed();
    ASSERT_EQ(agreed.video.has_value(), c.video.has_value());
    if (c.video) {
      EXPECT_EQ(agreed.video->address, c.video->address);
      EXPECT_EQ(agreed.video->port, c.video->port);
      EXPECT_EQ(agreed.video->payloadType, c.video->payloadType);
      EXPECT_EQ(agreed.video->mode, c.video->mode);
      EXPECT_EQ(agreed.video->pli, c.video->pli);
      EXPECT_EQ(agreed.video->fir, c.video->fir);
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
  ASSERT_NE(offer.find("a=tool:baresip"), std::string::npos);
  auto d = Description();
  const std::optional<std::string> answer = d->Answer(offer);
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("m=audio 0 "), std::string::npos) << *answer;
  ASSERT_TRUE(d->Agreed().video.has_value());
  EXPECT_EQ(d->Agreed().video->payloadType, 97);
  EXPECT_EQ(d->Agreed().video->mode, rtp::PacketizationMode::NonInterleaved);
  EXPECT_TRUE(d->Agreed().video->pli);
  EXPECT_EQ(d->Agreed().video->port, 5176);
  EXPECT_FALSE(d->Agreed().text.has_value()) << "baresip offers no text";
  EXPECT_EQ(answer->find("H263"), std::string::npos) << "only what this phone takes is answered";
}

// A call with nothing this phone takes is refused (488), and SDP that is none changes nothing.
TEST(MediaDescription, AnOfferWithNothingToTakeOrNoSdpIsRefused) {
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
    EXPECT_FALSE(d->Answer(c.offer).has_value());
    EXPECT_FALSE(d->Agreed().video.has_value());
    EXPECT_FALSE(d->Agreed().text.has_value());
  }
}

// The peer answers this phone's offer: what it took is agreed.
TEST(MediaDescription, ThePeersAnswerToTheOfferIsAgreed) {
  auto d = Description();
  d->Offer();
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

}  // namespace
