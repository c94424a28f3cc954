// Text as it is typed over RTP: when packets leave, what each carries again, how the receiver puts
// the text back together through loss and marks what it could not, and what a peer's malformed
// packet does.
#include "rtp/t140_payload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr rtp::T140PayloadTypes kTypes{99, 98};

struct Sent {
  uint16_t sequence;
  rtp::T140Packet packet;
};

// The typist: each text at its time (ms from the start), then quiet; every packet the sender
// made within the time, numbered from the sequence given.
std::vector<Sent> Typed(const std::vector<std::pair<int, std::string>>& keys, int untilMs, uint16_t sequence = 65534) {
  rtp::T140Sender sender(kTypes);
  std::vector<Sent> sent;
  size_t next = 0;
  for (int t = 0; t <= untilMs; t += 10) {
    while (next < keys.size() && keys[next].first <= t) sender.Type(keys[next++].second);
    if (auto packet = sender.Due(std::chrono::milliseconds{t})) sent.push_back({sequence++, std::move(*packet)});
  }
  return sent;
}

std::string Received(const std::vector<Sent>& arriving) {
  rtp::T140Receiver receiver(kTypes);
  std::string text;
  for (const Sent& s : arriving) text += receiver.Take(s.sequence, kTypes.red, s.packet.payload);
  return text;
}

TEST(T140Payload, TextLeavesAtOnceAfterAPauseThenEvery300MsAndGoesTwiceMore) {
  const std::vector<Sent> sent = Typed({{0, "h"}, {50, "e"}, {120, "llo"}, {1500, "!"}}, 2400);
  std::vector<uint32_t> times;
  std::vector<bool> markers;
  for (const Sent& s : sent) {
    times.push_back(s.packet.timestamp);
    markers.push_back(s.packet.marker);
  }
  // "h" at once; "ello" 300 ms later; two empty packets owe its redundancy; "!" after the pause at
  // once (with the marker), and its two.
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 300, 600, 900, 1500, 1800, 2100}));
  EXPECT_EQ(markers, (std::vector<bool>{true, false, false, false, true, false, false}));
  EXPECT_EQ(Received(sent), "hello!");
}

// RFC 2198's layout: a four-byte header for each redundant block (its type, timestamp offset and
// length), the primary's one-byte header, then the blocks oldest first.
TEST(T140Payload, APacketCarriesTheTwoGenerationsBeforeItWithTheirOffsets) {
  const std::vector<Sent> sent = Typed({{0, "ab"}, {100, "c"}, {400, "de"}}, 600);
  ASSERT_GE(sent.size(), 3u);
  const std::vector<uint8_t>& p = sent[2].packet.payload;  // at 600 ms: "de" after "ab" (0) and "c" (300)
  const std::vector<uint8_t> expected = {
      0x80 | 98, 600 >> 6, (600 & 0x3F) << 2 | 0, 2,  // "ab", 600 ms before
      0x80 | 98, 300 >> 6, (300 & 0x3F) << 2 | 0, 1,  // "c", 300 ms before
      98, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(p, expected);
}

// Packets lost in a row: up to two cost nothing, more leave the text lost marker where the text
// went, and what the redundancy still holds comes after it.
TEST(T140Payload, LostPacketsAreFilledFromRedundancyOrMarked) {
  // One generation each 300 ms: "a", "b", "c", "d", "e", "f", then its two.
  std::vector<std::pair<int, std::string>> keys;
  for (int i = 0; i < 6; ++i) keys.push_back({i * 300, std::string(1, static_cast<char>('a' + i))});
  const std::vector<Sent> sent = Typed(keys, 2400);
  ASSERT_EQ(sent.size(), 8u);
  struct Case {
    const char* what;
    std::set<size_t> lost;
    std::string shown;
  } cases[] = {
      {"none lost", {}, "abcdef"},
      {"one lost", {2}, "abcdef"},
      {"two in a row", {2, 3}, "abcdef"},
      {"three in a row", {1, 2, 3}, "a\xEF\xBF\xBD" "cdef"},
      {"four in a row", {1, 2, 3, 4}, "a\xEF\xBF\xBD" "def"},
      {"the last text and one of its two", {5, 6}, "abcdef"},
      {"two apart", {1, 3}, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sent> arriving;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (c.lost.count(i) == 0) arriving.push_back(sent[i]);
    }
    EXPECT_EQ(Received(arriving), c.shown);
  }
}

TEST(T140Payload, ARepeatedOrLatePacketAddsNothing) {
  const std::vector<Sent> sent = Typed({{0, "x"}, {300, "y"}}, 900);
  rtp::T140Receiver receiver(kTypes);
  EXPECT_EQ(receiver.Take(sent[0].sequence, kTypes.red, sent[0].packet.payload), "x");
  EXPECT_EQ(receiver.Take(sent[0].sequence, kTypes.red, sent[0].packet.payload), "") << "again";
  EXPECT_EQ(receiver.Take(sent[1].sequence, kTypes.red, sent[1].packet.payload), "y");
  EXPECT_EQ(receiver.Take(sent[0].sequence, kTypes.red, sent[0].packet.payload), "") << "late";
}

// Text in every script, new lines and erasures cross as they are; the byte order mark does not.
TEST(T140Payload, TextInAnyScriptCrossesAsItIs) {
  const std::string text = "\xEF\xBB\xBF" "Gr\xC3\xBC\xC3\x9F" "e \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7" "\xE2\x80\xA8"
                           "\xE6\x89\x8B\xE8\xAF\xAD" "\x08" "\xF0\x9F\x91\x8B";
  EXPECT_EQ(Received(Typed({{0, text}}, 1000)),
            "Gr\xC3\xBC\xC3\x9F" "e \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7" "\xE2\x80\xA8" "\xE6\x89\x8B\xE8\xAF\xAD" "\x08"
            "\xF0\x9F\x91\x8B");
}

// A long paste goes in blocks that fit their ten-bit length, never cutting a character in two.
TEST(T140Payload, ALongPasteGoesInBlocksThatFitTheirLength) {
  std::string paste;
  while (paste.size() < 3000) paste += "\xC3\xA9";  // é
  const std::vector<Sent> sent = Typed({{0, paste}}, 3000);
  ASSERT_GE(sent.size(), 3u);
  for (const Sent& s : sent) {
    const std::vector<uint8_t>& p = s.packet.payload;
    const size_t primary = p.size() - 9 - ((p[2] & 3) << 8 | p[3]) - ((p[6] & 3) << 8 | p[7]);
    EXPECT_LE(primary, rtp::kT140MaxBlockBytes);
  }
  EXPECT_EQ(Received(sent), paste);
}

// What the peer sends may claim more than it holds: such a packet counts as lost and the next one
// brings its text again; bytes that are no UTF-8 show as U+FFFD; a plain T.140 payload without
// redundancy is text too, and a block of another type is not.
TEST(T140Payload, APeersMalformedPacketCountsAsLost) {
  const std::vector<Sent> sent = Typed({{0, "ok"}, {300, "go"}}, 900);
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint8_t payloadType;
    std::string shown;  // what this packet adds, after "ok"; then what the next brings
    std::string next;
  } cases[] = {
      {"a block longer than the packet", {0x80 | 98, 0, 0, 50, 98, 'z'}, kTypes.red, "", "go"},
      {"a header cut short", {0x80 | 98, 0}, kTypes.red, "", "go"},
      {"no primary header", {}, kTypes.red, "", "go"},
      {"headers without end", std::vector<uint8_t>(40, 0x80 | 98), kTypes.red, "", "go"},
      {"bytes that are no UTF-8: a cut sequence, FF, a surrogate", {98, 0xC3, 'a', 0xFF, 0xED, 0xA0, 0x80}, kTypes.red,
       "\xEF\xBF\xBD" "a\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"an overlong slash", {98, 0xC0, 0xAF}, kTypes.red, "\xEF\xBF\xBD", ""},
      {"plain T.140", {'h', 'i'}, kTypes.t140, "hi", ""},
      {"another payload type", {'h', 'i'}, 0, "", "go"},
      {"a primary of another type", {97, 'h', 'i'}, kTypes.red, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtp::T140Receiver receiver(kTypes);
    ASSERT_EQ(receiver.Take(sent[0].sequence, kTypes.red, sent[0].packet.payload), "ok");
    EXPECT_EQ(receiver.Take(static_cast<uint16_t>(sent[0].sequence + 1), c.payloadType, c.payload), c.shown);
    // The sender's next packet, numbered after the one above: its redundancy holds "go" only when
    // this was its own packet (the malformed one stands in for the sender's "go").
    EXPECT_EQ(receiver.Take(static_cast<uint16_t>(sent[0].sequence + 2), kTypes.red, sent[2].packet.payload), c.next);
  }
}

}  // namespace
