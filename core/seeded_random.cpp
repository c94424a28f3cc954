/*
 * Splits the system clock's current time into UTC calendar parts and milliseconds; gmtime_r fills
 * a local struct, so concurrent calls share no buffer.
 */
#include "core/seeded_random.h"

#include <ctime>

namespace core {

UtcParts UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm t{};
  gmtime_r(&seconds, &t);
  // tm counts years from 1900 and months from 0.
  return UtcParts{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms)};
}

}  // namespace core
