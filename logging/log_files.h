// The names of the log files that the phone writes in its working directory.
#pragma once

namespace logging {

inline constexpr const char* kDebugFileName = "orvane_debug.txt";

}  // namespace logging
