// What keeps a flood cheap for orvane-directory: a token bucket per source address, kept in a
// table of fixed size so that a flood from many forged sources costs no memory, and a budget of
// log lines per second so that a flood does not fill the log.
//
// Both are plain state of the server's receive thread; nothing here is shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace directory {

// Each source may send a burst of kBurst datagrams and then kPerSecond a second. A phone sends
// one KeepAlive every 10 seconds, a LookupReq when its user dials and a CallReport per setup
// attempt, so only a flood meets the limit. Sources that share a slot of the table just share a
// bucket for a while (the newer one takes it over); no source is ever refused for another's flood.
class SourceRateLimit {
 public:
  static constexpr double kBurst = 10;
  static constexpr double kPerSecond = 1;
  static constexpr size_t kSlots = 1 << 16;

  // True when the datagram may be handled; false when it is one too many.
  bool Allow(platform::Ipv4Endpoint source, int64_t nowMs);

 private:
  struct Bucket {
    uint64_t source = ~uint64_t{0};
    double tokens = 0;
    int64_t refilledMs = 0;
  };
  std::array<Bucket, kSlots> buckets_{};
};

// At most kLinesPerSecond lines of one kind a second; the first line let through after a quiet
// stretch says how many were held back.
class LogBudget {
 public:
  explicit LogBudget(int linesPerSecond) : linesPerSecond_(linesPerSecond) {}

  // The line to log now (with the count of held-back lines in front when there were any), or
  // an empty text when this line is held back.
  std::string Take(const std::string& line, int64_t nowMs);

 private:
  int linesPerSecond_;
  int64_t secondStartMs_ = 0;
  int linesThisSecond_ = 0;
  uint64_t heldBack_ = 0;
};

}  // namespace directory
