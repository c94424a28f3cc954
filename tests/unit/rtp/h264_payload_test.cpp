// H.264 over RTP: access units into payloads and back, the packet sizes a path allows, and what a
// lost, repeated or malformed packet does to the picture it belongs to.
#include "rtp/h264_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
  Bytes payload;
  bool marker = false;
};

// A NAL unit of the type and size: its header (NRI 3), then bytes that count up and hold no start code.
Bytes Nal(uint8_t type, size_t size) {
  Bytes nal{static_cast<uint8_t>(0x60 | type)};
  for (size_t i = 1; i < size; ++i) nal.push_back(static_cast<uint8_t>(1 + i % 250));
  return nal;
}

// NAL units after four-byte start codes, as the decoder takes them.
Bytes AnnexB(const std::vector<Bytes>& nals) {
  Bytes stream;
  for (const Bytes& nal : nals) {
    stream.insert(stream.end(), {0, 0, 0, 1});
    stream.insert(stream.end(), nal.begin(), nal.end());
  }
  return stream;
}

std::vector<Packet> Packets(const Bytes& accessUnit, size_t maxPayload, rtp::PacketizationMode mode, bool* sent = nullptr) {
  std::vector<Packet> packets;
  const bool ok = rtp::Packetize(accessUnit, maxPayload, mode, [&](std::span<const uint8_t> p, bool marker) {
    packets.push_back({Bytes(p.begin(), p.end()), marker});
  });
  if (sent != nullptr) *sent = ok;
  return packets;
}

// Feeds the packets from the sequence number on; what the last one finished.
rtp::Depacketized Feed(rtp::H264Depacketizer& d, const std::vector<Packet>& packets, uint16_t sequence, uint32_t timestamp) {
  rtp::Depacketized last;
  for (const Packet& p : packets) last = d.Take(sequence++, timestamp, p.marker, p.payload);
  return last;
}

TEST(H264Payload, AnAnnexBStreamSplitsIntoItsNalUnits) {
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<Bytes> nals;
  } cases[] = {
      {"four-byte start codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {"three-byte start codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x41, 8}, {{0x65, 9}, {0x41, 8}}},
      {"bytes before the first start code are no NAL unit", {7, 7, 0, 0, 1, 0x41, 5}, {{0x41, 5}}},
      {"zero bytes that trail a NAL unit", {0, 0, 1, 0x41, 5, 0, 0, 0, 0, 0, 1, 0x41, 6, 0, 0}, {{0x41, 5}, {0x41, 6}}},
      {"start codes with nothing between them", {0, 0, 0, 1, 0, 0, 0, 1, 0x41, 5}, {{0x41, 5}}},
      {"no start code", {0x41, 5, 6}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> got;
    for (const auto nal : rtp::SplitAnnexB(c.stream)) got.emplace_back(nal.begin(), nal.end());
    EXPECT_EQ(got, c.nals);
  }
}

// Every access unit comes back as it went, in payloads no bigger than the path allows, with the
// marker on the last one only: parameter sets and an IDR slice, a slice of a P picture, and NAL
// units that fill a payload exactly or by one byte more.
TEST(H264Payload, AccessUnitsComeBackWholeInPayloadsThePathCarries) {
  struct Case {
    const char* what;
    std::vector<Bytes> nals;
    size_t maxPayload;
    rtp::PacketizationMode mode;
    size_t packets;
  } cases[] = {
      {"an IDR picture in FU-A", {Nal(7, 12), Nal(8, 4), Nal(5, 5000)}, 1200, rtp::PacketizationMode::NonInterleaved, 2 + 5},
      {"a P picture in one packet", {Nal(1, 800)}, 1200, rtp::PacketizationMode::NonInterleaved, 1},
      {"a NAL unit that fills the payload", {Nal(1, 1200)}, 1200, rtp::PacketizationMode::NonInterleaved, 1},
      {"one byte more: two fragments", {Nal(1, 1201)}, 1200, rtp::PacketizationMode::NonInterleaved, 2},
      {"a narrow path", {Nal(5, 3000)}, 500, rtp::PacketizationMode::NonInterleaved, 7},
      {"the narrowest payload: a byte a fragment", {Nal(1, 5)}, 1, rtp::PacketizationMode::NonInterleaved, 4},
      {"a payload bigger than the biggest sent", {Nal(1, 3000)}, 9000, rtp::PacketizationMode::NonInterleaved, 3},
      {"mode 0: single NAL units", {Nal(7, 12), Nal(8, 4), Nal(5, 1100)}, 1200, rtp::PacketizationMode::SingleNalUnit, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes accessUnit = AnnexB(c.nals);
    bool sent = false;
    const std::vector<Packet> packets = Packets(accessUnit, c.maxPayload, c.mode, &sent);
    ASSERT_TRUE(sent);
    ASSERT_EQ(packets.size(), c.packets);
    const size_t limit = std::clamp<size_t>(c.maxPayload, 3, rtp::kMaxPayloadBytes);
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(packets[i].payload.size(), limit) << "packet " << i;
      EXPECT_EQ(packets[i].marker, i + 1 == packets.size()) << "packet " << i;
    }
    rtp::H264Depacketizer receiver;
    const rtp::Depacketized got = Feed(receiver, packets, 65530, 90000);
    EXPECT_FALSE(got.broken);
    ASSERT_TRUE(got.complete.has_value());
    EXPECT_EQ(got.complete->annexB, accessUnit);
    EXPECT_EQ(got.complete->timestamp, 90000u);
    EXPECT_EQ(got.complete->idr, c.nals.back()[0] == (0x60 | rtp::kNalIdrSlice));
  }
}

TEST(H264Payload, ModeZeroDoesNotSendANalUnitTooBigForOnePacket) {
  bool sent = true;
  const std::vector<Packet> packets =
      Packets(AnnexB({Nal(7, 12), Nal(5, 1300)}), 1200, rtp::PacketizationMode::SingleNalUnit, &sent);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(packets.empty()) << "not even the parameter sets before it";
  Packets(Bytes{1, 2, 3}, 1200, rtp::PacketizationMode::NonInterleaved, &sent);
  EXPECT_FALSE(sent) << "no NAL unit at all";
}

// Phones send their parameter sets aggregated; the NAL units come out one after another.
TEST(H264Payload, AStapATakesApartIntoItsNalUnits) {
  const Bytes sps = Nal(7, 12), pps = Nal(8, 4), idr = Nal(5, 300);
  Bytes stap{0x78};
  for (const Bytes* nal : {&sps, &pps}) {
    stap.push_back(static_cast<uint8_t>(nal->size() >> 8));
    stap.push_back(static_cast<uint8_t>(nal->size()));
    stap.insert(stap.end(), nal->begin(), nal->end());
  }
  rtp::H264Depacketizer receiver;
  EXPECT_FALSE(receiver.Take(1, 3000, false, stap).complete);
  const rtp::Depacketized got = receiver.Take(2, 3000, true, idr);
  ASSERT_TRUE(got.complete.has_value());
  EXPECT_EQ(got.complete->annexB, AnnexB({sps, pps, idr}));
  EXPECT_TRUE(got.complete->idr);
}

// What the peer sends may be broken on the way or by design: the access unit it belongs to is
// reported broken and no picture with a hole goes on, and the next whole one does.
TEST(H264Payload, APacketLostOrMalformedBreaksItsAccessUnitAndNoOther) {
  // Two single NAL units and three fragments, numbered as they were sent.
  struct Sent {
    uint16_t sequence;
    Packet packet;
  };
  std::vector<Sent> idr;
  for (const Packet& p : Packets(AnnexB({Nal(7, 12), Nal(8, 4), Nal(5, 3000)}), 1200, rtp::PacketizationMode::NonInterleaved)) {
    idr.push_back({static_cast<uint16_t>(65534 + idr.size()), p});
  }
  ASSERT_EQ(idr.size(), 5u);
  using Change = std::function<void(std::vector<Sent>&)>;
  struct Case {
    const char* what;
    Change change;
  } cases[] = {
      {"a middle fragment lost", [](std::vector<Sent>& p) { p.erase(p.begin() + 3); }},
      {"the first fragment lost", [](std::vector<Sent>& p) { p.erase(p.begin() + 2); }},
      {"the marker's packet lost", [](std::vector<Sent>& p) { p.pop_back(); }},
      {"the first packet lost", [](std::vector<Sent>& p) { p.erase(p.begin()); }},
      {"an empty payload", [](std::vector<Sent>& p) { p[1].packet.payload.clear(); }},
      {"the forbidden bit", [](std::vector<Sent>& p) { p[0].packet.payload[0] |= 0x80; }},
      {"a fragment with both start and end", [](std::vector<Sent>& p) { p[3].packet.payload[1] |= 0xC0; }},
      {"a fragment header cut short", [](std::vector<Sent>& p) { p[3].packet.payload.resize(1); }},
      {"an interleaved type (MTAP16)", [](std::vector<Sent>& p) { p[0].packet.payload[0] = 0x60 | 26; }},
      {"a STAP-A whose size runs past the packet", [](std::vector<Sent>& p) { p[0].packet.payload = {0x78, 0, 40, 0x67, 1}; }},
      {"a STAP-A with a size of none", [](std::vector<Sent>& p) { p[0].packet.payload = {0x78, 0, 0}; }},
      {"a STAP-A with a byte left over", [](std::vector<Sent>& p) { p[0].packet.payload = {0x78, 0, 1, 0x67, 9}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sent> arriving = idr;
    c.change(arriving);
    rtp::H264Depacketizer receiver;
    // The picture before came whole, so that a loss at the start of this one shows as a gap.
    ASSERT_TRUE(receiver.Take(static_cast<uint16_t>(idr.front().sequence - 1), 0, true, Nal(1, 50)).complete);
    bool broken = false, complete = false;
    for (const Sent& s : arriving) {
      const rtp::Depacketized got = receiver.Take(s.sequence, 3000, s.packet.marker, s.packet.payload);
      broken |= got.broken;
      complete |= got.complete.has_value();
    }
    // The next picture, whole, ends the one whose marker was lost and comes through itself.
    const auto nextSequence = static_cast<uint16_t>(idr.back().sequence + 1);
    const rtp::Depacketized next = receiver.Take(nextSequence, 6000, true, Nal(1, 200));
    broken |= next.broken;
    EXPECT_TRUE(broken);
    EXPECT_FALSE(complete) << "a picture with a hole went on";
    ASSERT_TRUE(next.complete.has_value());
    EXPECT_EQ(next.complete->annexB, AnnexB({Nal(1, 200)}));
  }
}

TEST(H264Payload, ARepeatedOrLatePacketIsNotTakenTwice) {
  const Bytes slice = Nal(1, 300);
  rtp::H264Depacketizer receiver;
  ASSERT_TRUE(receiver.Take(7, 3000, true, slice).complete.has_value());
  const rtp::Depacketized again = receiver.Take(7, 3000, true, slice);
  EXPECT_FALSE(again.complete.has_value());
  EXPECT_FALSE(again.broken);
  EXPECT_FALSE(receiver.Take(6, 3000, true, slice).complete.has_value()) << "an older packet";
  const rtp::Depacketized next = receiver.Take(8, 6000, true, slice);
  ASSERT_TRUE(next.complete.has_value()) << "the sequence goes on from the last one taken";
  EXPECT_FALSE(next.broken);
}

// A sender that leaves the marker off: the next timestamp ends the access unit, whole.
TEST(H264Payload, ANewTimestampEndsAnAccessUnitWithoutItsMarker) {
  rtp::H264Depacketizer receiver;
  EXPECT_FALSE(receiver.Take(1, 3000, false, Nal(1, 100)).complete);
  const rtp::Depacketized got = receiver.Take(2, 6000, false, Nal(1, 120));
  ASSERT_TRUE(got.complete.has_value());
  EXPECT_FALSE(got.broken);
  EXPECT_EQ(got.complete->annexB, AnnexB({Nal(1, 100)}));
  EXPECT_EQ(got.complete->timestamp, 3000u);
}

// A stream of fragments that never ends grows nothing beyond the bound.
TEST(H264Payload, AnAccessUnitBeyondTheBoundIsBrokenNotKept) {
  rtp::H264Depacketizer receiver;
  Bytes fragment(1200, 0x11);
  fragment[0] = 0x60 | rtp::kNalFuA;
  fragment[1] = 0x80 | 1;
  bool broken = false;
  uint16_t sequence = 0;
  EXPECT_FALSE(receiver.Take(sequence++, 1, false, fragment).broken);
  fragment[1] = 1;
  for (size_t sent = 1200; sent <= rtp::kMaxAccessUnitBytes + 2400; sent += 1198) {
    broken |= receiver.Take(sequence++, 1, false, fragment).broken;
  }
  fragment[1] = 0x40 | 1;
  const rtp::Depacketized end = receiver.Take(sequence++, 1, true, fragment);
  EXPECT_TRUE(end.broken || broken);
  EXPECT_FALSE(end.complete.has_value());
}

}  // namespace
