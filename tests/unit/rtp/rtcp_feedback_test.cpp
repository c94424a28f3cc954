// What a peer's RTCP asks of this phone's video stream: the three kinds of keyframe request, NACKs,
// the report block of this stream, and what a compound packet that does not fit gives.
#include "rtp/rtcp_feedback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOwn = 0x11223344, kOther = 0x55667788, kPeer = 0x0A0B0C0D;

void Put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// One RTCP part: its header (count or FMT, type, length in words less one), then the body.
Bytes Part(uint8_t countOrFormat, uint8_t type, const Bytes& body) {
  Bytes part{static_cast<uint8_t>(0x80 | countOrFormat), type};
  const size_t words = (4 + body.size()) / 4 - 1;
  part.push_back(static_cast<uint8_t>(words >> 8));
  part.push_back(static_cast<uint8_t>(words));
  part.insert(part.end(), body.begin(), body.end());
  return part;
}

Bytes Pli(uint32_t media) {
  Bytes body;
  Put32(body, kPeer);
  Put32(body, media);
  return Part(1, rtp::kRtcpPayloadFeedback, body);
}

Bytes Fir(uint32_t media, uint8_t sequence) {
  Bytes body;
  Put32(body, kPeer);
  Put32(body, 0);
  Put32(body, media);
  body.insert(body.end(), {sequence, 0, 0, 0});
  return Part(4, rtp::kRtcpPayloadFeedback, body);
}

Bytes OldFir(uint32_t media) {
  Bytes body;
  Put32(body, media);
  return Part(0, rtp::kRtcpOldFir, body);
}

Bytes ReceiverReport(uint32_t about, uint8_t fraction, uint32_t lost24, uint32_t highest, uint32_t jitter) {
  Bytes body;
  Put32(body, kPeer);
  Put32(body, about);
  body.push_back(fraction);
  body.insert(body.end(), {static_cast<uint8_t>(lost24 >> 16), static_cast<uint8_t>(lost24 >> 8), static_cast<uint8_t>(lost24)});
  Put32(body, highest);
  Put32(body, jitter);
  Put32(body, 0);
  Put32(body, 0);
  return Part(1, rtp::kRtcpReceiverReport, body);
}

Bytes Nack(uint32_t media, uint16_t first, uint16_t following) {
  Bytes body;
  Put32(body, kPeer);
  Put32(body, media);
  body.insert(body.end(), {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), static_cast<uint8_t>(following >> 8),
                           static_cast<uint8_t>(following)});
  return Part(1, rtp::kRtcpTransportFeedback, body);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(RtcpFeedback, EachKindOfKeyframeRequestAsksForOneWhenItNamesThisStream) {
  struct Case {
    const char* what;
    Bytes packet;
    bool asks;
  } cases[] = {
      {"PLI", Join({ReceiverReport(kOwn, 0, 0, 100, 5), Pli(kOwn)}), true},
      {"PLI about another stream", Pli(kOther), false},
      {"FIR of RFC 5104", Fir(kOwn, 1), true},
      {"FIR about another stream", Fir(kOther, 1), false},
      {"the older FIR, type 192", OldFir(kOwn), true},
      {"a report alone", ReceiverReport(kOwn, 10, 3, 100, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtp::RtcpReader reader(kOwn);
    const rtp::RtcpFeedback got = reader.Read(c.packet);
    EXPECT_EQ(got.keyframeRequested, c.asks);
    EXPECT_FALSE(got.malformed);
  }
}

// RFC 5104: a FIR sent again with the same sequence number is the same request.
TEST(RtcpFeedback, AFirRepeatedWithItsSequenceNumberAsksOnce) {
  rtp::RtcpReader reader(kOwn);
  EXPECT_TRUE(reader.Read(Fir(kOwn, 7)).keyframeRequested);
  EXPECT_FALSE(reader.Read(Fir(kOwn, 7)).keyframeRequested);
  EXPECT_TRUE(reader.Read(Fir(kOwn, 8)).keyframeRequested);
}

TEST(RtcpFeedback, TheReportOfThisStreamAndItsNacksAreRead) {
  rtp::RtcpReader reader(kOwn);
  const rtp::RtcpFeedback got = reader.Read(
      Join({ReceiverReport(kOther, 99, 1, 1, 1), ReceiverReport(kOwn, 64, 0xFFFFFE, 70000, 321), Nack(kOwn, 1000, 0x0005)}));
  ASSERT_TRUE(got.report.has_value());
  EXPECT_EQ(got.report->fractionLost, 64);
  EXPECT_EQ(got.report->cumulativeLost, -2) << "twenty-four bits, signed: duplicates can outnumber losses";
  EXPECT_EQ(got.report->highestSequence, 70000u);
  EXPECT_EQ(got.report->jitter, 321u);
  EXPECT_EQ(got.nacked, (std::vector<uint16_t>{1000, 1001, 1003}));
  EXPECT_TRUE(reader.Read(Nack(kOther, 5, 0xFFFF)).nacked.empty());
}

// Parts that claim more than came end the reading, and what came before them counts.
TEST(RtcpFeedback, APartThatDoesNotFitEndsTheReading) {
  Bytes cut = Pli(kOwn);
  cut[3] = 40;  // forty words more than the packet holds
  Bytes shortReport = ReceiverReport(kOwn, 0, 0, 0, 0);
  shortReport[0] = 0x80 | 3;  // three report blocks claimed, one there
  Bytes wrongVersion = Pli(kOwn);
  wrongVersion[0] = 0x40 | 1;
  struct Case {
    const char* what;
    Bytes packet;
    bool asks;
  } cases[] = {
      {"a length past the end, after a PLI", Join({Pli(kOwn), cut}), true},
      {"a length past the end, first", Join({cut, OldFir(kOwn)}), false},
      {"more report blocks than there are", shortReport, false},
      {"another version", wrongVersion, false},
      {"three bytes", Bytes{0x80, 201, 0}, false},
      {"a feedback message without its SSRCs", Part(1, rtp::kRtcpPayloadFeedback, Bytes{0, 0, 0, 1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtp::RtcpReader reader(kOwn);
    const rtp::RtcpFeedback got = reader.Read(c.packet);
    EXPECT_TRUE(got.malformed);
    EXPECT_EQ(got.keyframeRequested, c.asks);
  }
}

}  // namespace

namespace {

// A TMMBR (RFC 5104) asking the stream of the SSRC to keep to mantissa x 2^exponent bit/s.
Bytes Tmmbr(uint32_t media, uint32_t mantissa, uint32_t exponent) {
  Bytes body;
  Put32(body, kPeer);
  Put32(body, 0);
  Put32(body, media);
  Put32(body, exponent << 26 | mantissa << 9 | 40);  // 40 bytes of overhead a packet
  return Part(3, rtp::kRtcpTransportFeedback, body);
}

// A REMB naming the SSRCs, at mantissa x 2^exponent bit/s.
Bytes Remb(std::initializer_list<uint32_t> media, uint32_t mantissa, uint32_t exponent) {
  Bytes body;
  Put32(body, kPeer);
  Put32(body, 0);
  body.insert(body.end(), {'R', 'E', 'M', 'B'});
  Put32(body, static_cast<uint32_t>(media.size()) << 24 | exponent << 18 | mantissa);
  for (uint32_t m : media) Put32(body, m);
  return Part(15, rtp::kRtcpPayloadFeedback, body);
}

TEST(RtcpFeedback, TheHighestRateThePeerAsksOfThisStreamIsRead) {
  struct Case {
    const char* what;
    Bytes packet;
    std::optional<uint64_t> bitsPerSecond;
  };
  const std::vector<Case> cases = {
      {"TMMBR for this stream", Tmmbr(kOwn, 1000, 8), 256'000},
      {"TMMBR for another", Tmmbr(kOther, 1000, 8), std::nullopt},
      {"REMB naming this stream among others", Remb({kOther, kOwn}, 3000, 7), 384'000},
      {"REMB naming others only", Remb({kOther}, 3000, 7), std::nullopt},
      {"the lower of two", Join({Remb({kOwn}, 3000, 7), Tmmbr(kOwn, 1000, 8)}), 256'000},
      {"an exponent beyond any rate", Tmmbr(kOwn, 1, 63), UINT64_MAX},
  };
  for (const Case& c : cases) {
    rtp::RtcpReader reader(kOwn);
    const rtp::RtcpFeedback feedback = reader.Read(c.packet);
    EXPECT_EQ(feedback.maxBitrateBps, c.bitsPerSecond) << c.what;
    EXPECT_FALSE(feedback.malformed) << c.what;
  }
  // A REMB that claims more SSRCs than it carries does not fit.
  Bytes cut = Remb({kOwn}, 3000, 7);
  cut[cut.size() - 8] = 5;  // the count of SSRCs, before the one SSRC it carries
  rtp::RtcpReader reader(kOwn);
  EXPECT_TRUE(reader.Read(cut).malformed);
}

}  // namespace
