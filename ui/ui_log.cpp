/*
 * Turns a rule text into automatic box answers, and writes what the window shows as JSON lines.
 * Parse builds the rules once; AnswerFor then looks up the caption, falls back to the "*" rule and
 * fits the result to the box's buttons. Each Append method builds one complete object, with
 * outside text passed through JsonQuoted, and hands it to AppendLine, which alone touches the
 * file. The path and the writing share one mutex, so Open may run while other threads append.
 */
#include "ui/ui_log.h"
#include "core/mutex.h"

#include <cstdio>

namespace ui {
namespace {

std::optional<BoxAnswer> ParseAnswer(const std::string& word) {
  if (word == "ok") return BoxAnswer::Ok;
  if (word == "yes") return BoxAnswer::Yes;
  if (word == "no") return BoxAnswer::No;
  if (word == "closed") return BoxAnswer::Closed;
  return std::nullopt;
}

// Closed passes through for both kinds of box, so a rule can also imitate a box closed without an
// answer.
BoxAnswer FitToButtons(BoxAnswer answer, BoxButtons buttons) {
  if (buttons == BoxButtons::Ok && (answer == BoxAnswer::Yes || answer == BoxAnswer::No)) return BoxAnswer::Ok;
  if (buttons == BoxButtons::YesNo && answer == BoxAnswer::Ok) return BoxAnswer::Yes;
  return answer;
}

}  // namespace

AutoAnswerRules AutoAnswerRules::Parse(const std::string& text) {
  AutoAnswerRules rules;
  size_t start = 0;
  // The <= lets the loop end by itself: the last entry sets start to size + 1. Empty text gives
  // one empty entry, which is passed over silently, as is a doubled or trailing comma.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    // The last '=' splits the entry, so a caption may contain one: "a=b=no" answers caption "a=b"
    // with No. A caption with a comma cannot be named, and spaces are kept as part of the caption
    // or the answer.
    const size_t eq = entry.rfind('=');
    if (!entry.empty()) {
      std::optional<BoxAnswer> answer;
      if (eq != std::string::npos && eq > 0) answer = ParseAnswer(entry.substr(eq + 1));
      if (!answer) {
        std::fprintf(stderr, "orvane: ORVANE_AUTO_ANSWER entry \"%s\" skipped\n", entry.c_str());
      } else if (entry.compare(0, eq, "*") == 0 && eq == 1) {
        rules.otherwise_ = answer;
      } else {
        // When a caption is given twice, the later entry wins.
        rules.byCaption_[entry.substr(0, eq)] = *answer;
      }
    }
    start = end + 1;
  }
  return rules;
}

std::optional<BoxAnswer> AutoAnswerRules::AnswerFor(const std::optional<std::string>& caption,
                                                    BoxButtons buttons) const {
  if (caption) {
    auto it = byCaption_.find(*caption);
    if (it != byCaption_.end()) return FitToButtons(it->second, buttons);
  }
  // A box without a caption comes straight here, so only the "*" rule can answer it.
  if (otherwise_) return FitToButtons(*otherwise_, buttons);
  return std::nullopt;
}

std::string JsonQuoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Unsigned, so that bytes from 0x80 up are not negative and do not pass for control characters;
  // UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

void UiLog::Open(const std::string& path) {
  core::MutexLock lock(mutex_);
  path_ = path;
}

void UiLog::AppendBox(const std::optional<std::string>& caption, const std::string& text, BoxAnswer answer) {
  // A box with no caption is logged as null, which a reader can tell from an empty caption, logged
  // as "". The answer's name needs no quoting because AnswerName returns only plain words.
  AppendLine(std::string("{\"kind\":\"box\",\"caption\":") + (caption ? JsonQuoted(*caption) : "null") +
             ",\"text\":" + JsonQuoted(text) + ",\"answer\":\"" + AnswerName(answer) + "\"}");
}

void UiLog::AppendStatus(const std::string& text) {
  AppendLine("{\"kind\":\"status\",\"text\":" + JsonQuoted(text) + "}");
}

void UiLog::AppendChat(const std::string& text) {
  AppendLine("{\"kind\":\"chat\",\"text\":" + JsonQuoted(text) + "}");
}

void UiLog::AppendLive(const std::string& who, const std::string& text) {
  AppendLine("{\"kind\":\"live\",\"who\":" + JsonQuoted(who) + ",\"text\":" + JsonQuoted(text) + "}");
}

void UiLog::AppendCheck(const std::string& words) {
  AppendLine("{\"kind\":\"check\",\"text\":" + JsonQuoted(words) + "}");
}

void UiLog::AppendVideoSize(int width, int height) {
  AppendLine("{\"kind\":\"video\",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
}

void UiLog::AppendContacts(const std::vector<std::pair<std::string, int>>& lines) {
  std::string line = "{\"kind\":\"contacts\",\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    // The comma goes before every item but the first, so an empty list still gives valid JSON:
    // "lines":[].
    line += std::string(i == 0 ? "" : ",") + "{\"text\":" + JsonQuoted(lines[i].first) +
            ",\"status\":" + std::to_string(lines[i].second) + "}";
  }
  AppendLine(line + "]}");
}

void UiLog::AppendSignMailWaiting(int count) {
  // The three sign mail records share one kind; a reader tells them apart by the key that follows:
  // waiting, shown or recorded.
  AppendLine("{\"kind\":\"signmail\",\"waiting\":" + std::to_string(count) + "}");
}

void UiLog::AppendSignMailShown(const std::string& sender, int width, int height) {
  AppendLine("{\"kind\":\"signmail\",\"shown\":" + JsonQuoted(sender) + ",\"width\":" + std::to_string(width) +
             ",\"height\":" + std::to_string(height) + "}");
}

void UiLog::AppendSignMailRecorded(int64_t milliseconds) {
  AppendLine("{\"kind\":\"signmail\",\"recorded\":" + std::to_string(milliseconds) + "}");
}

void UiLog::AppendLine(const std::string& line) {
  // Held through the whole write, so lines from different threads cannot mix. A file that cannot
  // be opened loses the line without a report.
  core::MutexLock lock(mutex_);
  if (path_.empty()) return;
  // Opened and closed for each line, so that a reader sees every line as soon as it is written.
  if (FILE* f = std::fopen(path_.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

// Process-wide: one UI log file (ORVANE_UI_LOG) for the process. Never destroyed: detached threads
// may show boxes until the process is gone.
UiLog& ProcessUiLog() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static UiLog& log = *new UiLog();
  return log;
}

}  // namespace ui
