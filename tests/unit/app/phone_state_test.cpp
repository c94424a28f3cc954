// Initial values of the phone state and the whole-copy rule of its shared texts.
#include "core/phone_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Reads a freshly built state that nothing has written to, so the values come from the
// initialisers alone. The capacities are part of each text's type and are checked there, without
// an object's contents.
TEST(PhoneState, StartsAsTheTableSays) {
  const core::PhoneState phone;
  EXPECT_FALSE(core::Get(phone.call.up));
  EXPECT_EQ(phone.call.peerIp.Get(), "");
  EXPECT_EQ(core::Get(phone.call.peerPort), 0);
  EXPECT_FALSE(core::Get(phone.localVideoHidden));
  // Widths: each text keeps one byte for its terminator.
  EXPECT_EQ(decltype(phone.own.phoneNumber)::kCapacity, 16u);
  // 31 * 4 = 124 bytes of text and one for the terminator.
  EXPECT_EQ(decltype(phone.own.userName)::kCapacity, 125u) << "31 characters of up to four bytes";
  EXPECT_EQ(decltype(phone.own.deviceIdHex)::kCapacity, 21u);
  EXPECT_EQ(decltype(phone.call.peerIp)::kCapacity, 20u);
}

// A capacity of 8 holds seven characters and the terminator, so 0123456 remains of ten digits.
TEST(SharedText, KeepsAtMostCapacityMinusOneAndStopsAtNul) {
  core::SharedText<8> text;
  text.Set("0123456789");
  EXPECT_EQ(text.Get(), "0123456");
  EXPECT_EQ(text.Bytes()[7], '\0');
  // The explicit length lets the NUL inside the literal reach Set. Byte 3 held a digit of the
  // previous text, so it shows whether the tail was cleared.
  text.Set(std::string_view("ab\0cd", 5));
  EXPECT_EQ(text.Get(), "ab");
  EXPECT_EQ(text.Bytes()[3], '\0') << "the old tail is cleared";
}

// The two texts differ in length and characters, so a mixture of them would equal neither. One is
// set before the writer starts, so that a first read cannot find an empty text.
TEST(SharedText, ConcurrentReadersSeeOnlyWholeTexts) {
  core::SharedText<20> text;
  text.Set("111.111.111.111");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) text.Set(i % 2 ? "111.111.111.111" : "2.2.2.2");
    stop = true;
  });
  while (!stop) {
    const std::string seen = text.Get();
    ASSERT_TRUE(seen == "111.111.111.111" || seen == "2.2.2.2") << seen;
  }
  writer.join();
}

// The second store gives two bytes; 3 and 4 from the first must not remain behind them.
TEST(SharedBytes, StoresAtMostItsSizeAndZeroesTheRest) {
  core::SharedBytes<4> bytes;
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  bytes.Store(data, sizeof data);
  EXPECT_EQ(bytes.Load(), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  bytes.Store(data, 2);
  EXPECT_EQ(bytes.Load(), (std::array<uint8_t, 4>{1, 2, 0, 0}));
}

}  // namespace
