// The limits on what strangers may make a program do: token buckets, tables of them by exact key
// that stay bounded under a flood of forged keys, and quotas per key and window.
#include "core/rate_limit.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kStart = 1'000'000'000;

TEST(KeyedTokenBuckets, EachKeyHasABurstThenItsRateAndNoKeySharesAnother) {
  core::KeyedTokenBuckets limit({1, 10}, 1024);
  // Two ports of one host, and two keys that any hash of a small table would put together.
  const uint64_t a = (uint64_t{0xC6336401} << 16) | 1000, b = a + 1, c = a + (uint64_t{1} << 48);
  for (uint64_t key : {a, b, c}) {
    int allowed = 0;
    for (int i = 0; i < 100; ++i) allowed += limit.Take(key, 1, kStart);
    EXPECT_EQ(allowed, 10) << key << ": a burst of ten, whatever the others did";
  }
  EXPECT_FALSE(limit.Take(a, 1, kStart + 999));
  EXPECT_TRUE(limit.Take(a, 1, kStart + 1000));
  EXPECT_FALSE(limit.Take(a, 1, kStart + 1001));
  int allowed = 0;
  for (int i = 0; i < 100; ++i) allowed += limit.Take(a, 1, kStart + 60'000);
  EXPECT_EQ(allowed, 10) << "a quiet minute refills only the burst";
  EXPECT_FALSE(limit.Take(b, 1, kStart - 5000)) << "a clock read out of order refills nothing";
}

TEST(KeyedTokenBuckets, AFloodOfForgedKeysKeepsTheTableBoundedAndTheRulesWhole) {
  core::KeyedTokenBuckets limit({1, 10}, 1000);
  const uint64_t flooder = 7;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(limit.Take(flooder, 1, kStart));
  // A million forged sources in one second: the table never grows past its size, and newcomers
  // beyond it wait instead of pushing the flooder out (which would give it a fresh burst).
  int refused = 0;
  for (uint64_t key = 1000; key < 1'001'000; ++key) refused += !limit.Take(key, 1, kStart + 500);
  EXPECT_LE(limit.Size(), 1000u);
  EXPECT_GE(refused, 1'000'000 - 1000);
  EXPECT_FALSE(limit.Take(flooder, 1, kStart + 600)) << "the flooder's empty bucket stayed";
  // Ten seconds later every forged bucket has filled up again: they make room at once.
  EXPECT_TRUE(limit.Take(2'000'000, 1, kStart + 11'000));
  EXPECT_LT(limit.Size(), 10u);
}

TEST(WindowQuota, AtMostTheLimitPerKeyInEachWindow) {
  core::WindowQuota quota(20, core::Milliseconds{3'600'000}, 4);
  const uint64_t host = 1, other = 2;
  int taken = 0;
  for (int i = 0; i < 25; ++i) taken += quota.Take(host, kStart + i * 1000);
  EXPECT_EQ(taken, 20);
  EXPECT_TRUE(quota.Exhausted(host, kStart + 30'000));
  EXPECT_TRUE(quota.Take(other, kStart + 30'000)) << "another key has its own";
  EXPECT_FALSE(quota.Take(host, kStart + 3'599'999));
  EXPECT_FALSE(quota.Exhausted(host, kStart + 3'600'000)) << "the window opened with the first event";
  EXPECT_TRUE(quota.Take(host, kStart + 3'600'000));
  // A full table refuses newcomers until a window closes.
  for (uint64_t key = 10; key < 12; ++key) EXPECT_TRUE(quota.Take(key, kStart + 3'600'000));
  EXPECT_FALSE(quota.Take(99, kStart + 3'600'001));
  EXPECT_TRUE(quota.Take(99, kStart + 3'630'000)) << "other's window has closed: its place is free";
}

}  // namespace
