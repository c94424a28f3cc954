#include "directory/rate_limits.h"

#include <algorithm>

namespace directory {

bool SourceRateLimit::Allow(platform::Ipv4Endpoint source, int64_t nowMs) {
  const uint64_t key = (uint64_t{source.address} << 16) | source.port;
  // A multiplicative hash spreads neighbouring addresses and ports over the table.
  Bucket& bucket = buckets_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 48) % kSlots];
  if (bucket.source != key) bucket = Bucket{key, kBurst, nowMs};
  const int64_t elapsedMs = std::max<int64_t>(0, nowMs - bucket.refilledMs);
  bucket.tokens = std::min(kBurst, bucket.tokens + static_cast<double>(elapsedMs) * kPerSecond / 1000.0);
  bucket.refilledMs = nowMs;
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

std::string LogBudget::Take(const std::string& line, int64_t nowMs) {
  if (nowMs < secondStartMs_ || nowMs - secondStartMs_ >= 1000) {
    secondStartMs_ = nowMs;
    linesThisSecond_ = 0;
  }
  if (linesThisSecond_ >= linesPerSecond_) {
    ++heldBack_;
    return "";
  }
  ++linesThisSecond_;
  if (heldBack_ == 0) return line;
  std::string withCount = "(";
  withCount += std::to_string(heldBack_);
  withCount += " more such lines held back) ";
  withCount += line;
  heldBack_ = 0;
  return withCount;
}

}  // namespace directory
