/*
 * Works out token refills from the time that has passed, without a timer, and keeps both keyed
 * tables within their capacity. Each Take looks its key up, makes room only when the key is new,
 * then charges the key's bucket or window. A key already in a table is therefore served even while
 * the table is full.
 */
#include "core/rate_limit.h"

#include <algorithm>

namespace core {
namespace {

// Dropping what a full table no longer needs walks the whole table: at most once a second.
constexpr int64_t kDropFullBucketsEveryMs = 1000;

double Refilled(const TokenBucket& bucket, const TokenRule& rule, int64_t nowMs) {
  if (!bucket.started) return rule.burst;
  // A clock read out of order counts as no time passing.
  const int64_t elapsedMs = std::max<int64_t>(0, nowMs - bucket.refilledMs);
  // With 1 token a second and a burst of 10, a bucket left at 4 holds 6.5 after 2500 ms and stops
  // at 10 however long it rests.
  return std::min(rule.burst, bucket.tokens + static_cast<double>(elapsedMs) * rule.perSecond / 1000.0);
}

}  // namespace

bool TakeTokens(TokenBucket& bucket, const TokenRule& rule, double cost, int64_t nowMs) {
  bucket.tokens = Refilled(bucket, rule, nowMs);
  // Moves together with tokens, even when the cost is then refused; otherwise the same time would
  // be credited twice.
  bucket.refilledMs = nowMs;
  bucket.started = true;
  if (bucket.tokens < cost) return false;
  bucket.tokens -= cost;
  return true;
}

bool BucketFullAt(const TokenBucket& bucket, const TokenRule& rule, int64_t nowMs) {
  return Refilled(bucket, rule, nowMs) >= rule.burst;
}

bool KeyedTokenBuckets::Take(uint64_t key, double cost, int64_t nowMs) {
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= capacity_) DropFullBuckets(nowMs);
    if (buckets_.size() >= capacity_) {
      ++refusedForRoom_;
      return false;
    }
    found = buckets_.emplace(key, TokenBucket{}).first;
  }
  return TakeTokens(found->second, rule_, cost, nowMs);
}

void KeyedTokenBuckets::DropFullBuckets(int64_t nowMs) {
  // INT64_MIN stands for no drop yet and is tested first, because subtracting it would overflow. A
  // clock that went back allows a drop at once.
  if (lastDropMs_ != INT64_MIN && nowMs >= lastDropMs_ && nowMs - lastDropMs_ < kDropFullBucketsEveryMs) return;
  lastDropMs_ = nowMs;
  std::erase_if(buckets_, [&](const auto& entry) { return BucketFullAt(entry.second, rule_, nowMs); });
}

bool WindowQuota::Take(uint64_t key, int64_t nowMs) {
  auto found = windows_.find(key);
  if (found == windows_.end()) {
    if (windows_.size() >= capacity_ &&
        (lastDropMs_ == INT64_MIN || nowMs < lastDropMs_ || nowMs - lastDropMs_ >= kDropFullBucketsEveryMs)) {
      lastDropMs_ = nowMs;
      std::erase_if(windows_, [&](const auto& entry) { return !Open(entry.second, nowMs); });
    }
    if (windows_.size() >= capacity_) return false;
    found = windows_.emplace(key, Window{nowMs, 0}).first;
  }
  Window& window = found->second;
  // A closed window reopens in place, so a returning key keeps its slot and starts from zero.
  if (!Open(window, nowMs)) window = Window{nowMs, 0};
  if (window.used >= limit_) return false;
  ++window.used;
  return true;
}

bool WindowQuota::Exhausted(uint64_t key, int64_t nowMs) const {
  const auto found = windows_.find(key);
  return found != windows_.end() && Open(found->second, nowMs) && found->second.used >= limit_;
}

}  // namespace core
