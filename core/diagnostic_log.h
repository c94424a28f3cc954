// DiagnosticLog: the process-wide in-memory buffer of diagnostic lines.
//
// The filters, the codec libraries' log callbacks and the network append to it from any
// thread; a lock inside keeps each line whole. Lines are stored while the buffer holds fewer
// than 40,460 characters, cut at its 40,960-character end, and dropped after that. Nothing
// shows it. When ORVANE_DIAGNOSTIC_FILE is set, every line offered is also appended to that
// file, including the lines a full buffer drops, so a developer can follow a long call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// The developers' free-form debug file in the working directory: start-up's banner and the two
// stages' input formats go there.
inline constexpr const char* kDebugFileName = "orvane_debug.txt";

inline constexpr size_t kDiagnosticLogCapacity = 40960;
inline constexpr size_t kDiagnosticLogAppendLimit = 40460;

void AppendDiagnostic(std::string_view line);
// printf-style formatting into a line of at most 1024 characters.
void DiagnosticLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string DiagnosticLogText();
void SetDiagnosticMirror(const std::string& path);
void ClearDiagnosticLog();

}  // namespace core
