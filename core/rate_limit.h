// Limits on what strangers may make a program do: token buckets (a burst, then a steady rate),
// tables of them by key whose size is bounded however many keys a flood forges, and quotas of
// events per key and time window.
//
// Plain values and classes without locks: each belongs to the one thread that uses it (or to its
// owner's lock). Times are milliseconds of any clock that does not go back, given by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "core/units.h"

namespace core {

// A rate and the burst a bucket holds when full, in the bucket's unit (datagrams, bytes, events).
struct TokenRule {
  double perSecond = 1;
  double burst = 1;
};

// A new bucket is full.
struct TokenBucket {
  double tokens = 0;
  int64_t refilledMs = 0;
  bool started = false;
};

// Refills the bucket for the time since it was last refilled, then takes cost from it when it
// holds that much; true when it did.
bool TakeTokens(TokenBucket& bucket, const TokenRule& rule, double cost, int64_t nowMs);
// Whether the bucket would be full at this time: it then differs in nothing from a new one.
bool BucketFullAt(const TokenBucket& bucket, const TokenRule& rule, int64_t nowMs);

// A token bucket for each key (a source address and port, a destination address), in a table of
// at most capacity keys. A key that is not in the table starts with a full bucket, so a bucket
// that has filled up again can be dropped without changing any answer; when the table is full,
// such buckets are dropped (at most once a second), and while none can be a new key is refused.
class KeyedTokenBuckets {
 public:
  KeyedTokenBuckets(TokenRule rule, size_t capacity) : rule_(rule), capacity_(capacity) {}

  // True when the key's bucket held cost (which it then gives up).
  bool Take(uint64_t key, double cost, int64_t nowMs);
  size_t Size() const { return buckets_.size(); }
  // New keys refused because the table was full, since the start.
  uint64_t RefusedForRoom() const { return refusedForRoom_; }

 private:
  void DropFullBuckets(int64_t nowMs);

  TokenRule rule_;
  size_t capacity_;
  std::unordered_map<uint64_t, TokenBucket> buckets_;
  int64_t lastDropMs_ = INT64_MIN;
  uint64_t refusedForRoom_ = 0;
};

// At most limit events for each key in a window of windowMs that opens with the key's first event,
// in a table of at most capacity keys (keys whose window has closed are dropped when it is full, at
// most once a second; while none can be, a new key counts as having used its limit).
class WindowQuota {
 public:
  WindowQuota(int limit, Milliseconds window, size_t capacity) : limit_(limit), window_(window), capacity_(capacity) {}

  // Counts one event for the key; false (and nothing counted) when its limit is used up.
  bool Take(uint64_t key, int64_t nowMs);
  // Whether the key has used its limit in its current window.
  bool Exhausted(uint64_t key, int64_t nowMs) const;
  int Limit() const { return limit_; }

 private:
  struct Window {
    int64_t openedMs = 0;
    int used = 0;
  };
  bool Open(const Window& w, int64_t nowMs) const { return nowMs >= w.openedMs && Between(w.openedMs, nowMs) < window_; }

  int limit_;
  Milliseconds window_;
  size_t capacity_;
  std::unordered_map<uint64_t, Window> windows_;
  int64_t lastDropMs_ = INT64_MIN;
};

}  // namespace core
