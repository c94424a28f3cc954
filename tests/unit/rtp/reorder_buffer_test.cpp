// The jitter buffer of an RTP stream: packets come out in sequence order, a missing one is waited
// for and then given up, and repeated, late or restarted streams do not confuse it.
#include "rtp/reorder_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

rtp::RtpPacket Packet(uint16_t sequence) { return rtp::RtpPacket{sequence, sequence * 3000u, false, 96, {}}; }

// Each arrival at its time, and what the reader gets when it asks right after each and at the end.
std::vector<uint16_t> Read(rtp::ReorderBuffer& buffer, const std::vector<std::pair<uint16_t, int>>& arrivals, int endMs) {
  std::vector<uint16_t> out;
  const auto drain = [&](std::chrono::milliseconds now) {
    while (auto p = buffer.Next(now)) out.push_back(p->sequence);
  };
  for (const auto& [sequence, atMs] : arrivals) {
    buffer.Put(Packet(sequence), std::chrono::milliseconds{atMs});
    drain(std::chrono::milliseconds{atMs});
  }
  drain(std::chrono::milliseconds{endMs});
  return out;
}

TEST(ReorderBuffer, PacketsComeOutInSequenceOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, int>> arrivals;
    std::vector<uint16_t> read;
    uint64_t givenUp, dropped;
  } cases[] = {
      {"in order", {{1, 0}, {2, 5}, {3, 10}}, {1, 2, 3}, 0, 0},
      {"two swapped", {{1, 0}, {3, 5}, {2, 8}, {4, 12}}, {1, 2, 3, 4}, 0, 0},
      {"across the wrap", {{65534, 0}, {0, 5}, {65535, 8}, {1, 12}}, {65534, 65535, 0, 1}, 0, 0},
      {"one lost: given up after the wait", {{1, 0}, {3, 5}, {4, 10}}, {1, 3, 4}, 1, 0},
      {"repeated", {{1, 0}, {2, 5}, {2, 6}, {3, 10}}, {1, 2, 3}, 0, 1},
      {"late after its gap was given up", {{1, 0}, {3, 5}, {4, 60}, {2, 100}}, {1, 3, 4}, 1, 1},
      {"a stream begun again behind", {{30000, 0}, {30001, 5}, {100, 10}, {101, 12}}, {30000, 30001, 100, 101}, 0, 0},
      {"a stream begun again far ahead", {{1, 0}, {3, 5}, {40000, 10}, {40001, 12}}, {1, 40000, 40001}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtp::ReorderBuffer buffer;
    EXPECT_EQ(Read(buffer, c.arrivals, 1000), c.read);
    EXPECT_EQ(buffer.GivenUp(), c.givenUp);
    EXPECT_EQ(buffer.Dropped(), c.dropped);
  }
}

TEST(ReorderBuffer, AMissingPacketIsWaitedForThenGivenUp) {
  rtp::ReorderBuffer buffer;
  buffer.Put(Packet(10), 0ms);
  ASSERT_EQ(buffer.Next(0ms)->sequence, 10);
  buffer.Put(Packet(12), 100ms);
  EXPECT_FALSE(buffer.Next(100ms + rtp::kReorderWait - 1ms)) << "11 may still come";
  const auto next = buffer.Next(100ms + rtp::kReorderWait);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->sequence, 12);
  EXPECT_EQ(buffer.GivenUp(), 1u);
  EXPECT_FALSE(buffer.Next(1s)) << "nothing held";
}

}  // namespace
