// The UI log (ORVANE_UI_LOG) and the automatic answers to message boxes (ORVANE_AUTO_ANSWER).
//
// The log gets one JSON object a line for every message box answered, every status-line text
// and every chat line shown, each line being typed as it changes, each private call's check, the Contacts dialog's list as it changes, each new size of the peer's picture in the video box, and the sign mails waiting and shown. Any thread may append; a lock inside keeps lines whole. The
// automatic answers are parsed once at start-up and only read afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "ui/ui.h"

namespace ui {

// "Connection=yes,*=ok": an answer per caption, "*" for every other caption. Answers are ok, yes,
// no and closed; a malformed entry is skipped.
class AutoAnswerRules {
 public:
  static AutoAnswerRules Parse(const std::string& text);
  // The answer for a box, fitted to its buttons: "ok" answers a Yes/No box with Yes, and "yes"
  // or "no" answers an OK box with Ok. std::nullopt when no rule names this caption.
  std::optional<BoxAnswer> AnswerFor(const std::optional<std::string>& caption, BoxButtons buttons) const;
  bool Empty() const { return byCaption_.empty() && !otherwise_; }

 private:
  std::map<std::string, BoxAnswer> byCaption_;
  std::optional<BoxAnswer> otherwise_;
};

std::string JsonQuoted(const std::string& text);

class UiLog {
 public:
  // An empty path keeps the log closed: appends then do nothing.
  void Open(const std::string& path);
  void AppendBox(const std::optional<std::string>& caption, const std::string& text, BoxAnswer answer);
  void AppendStatus(const std::string& text);
  void AppendChat(const std::string& text);
  // A line as it is typed, the peer's or this side's ("me"), each time it changes.
  void AppendLive(const std::string& who, const std::string& text);
  // The private call's check as the check's window shows it.
  void AppendCheck(const std::string& words);
  void AppendVideoSize(int width, int height);
  // The Contacts dialog's list each time it changes: every line's text and status picture.
  void AppendContacts(const std::vector<std::pair<std::string, int>>& lines);
  // Sign mail: how many wait (the badge), each time it changes; and a message shown, by its sender.
  void AppendSignMailWaiting(int count);
  void AppendSignMailShown(const std::string& sender, int width, int height);
  // A sign mail recorded here: how long it is.
  void AppendSignMailRecorded(int64_t milliseconds);

 private:
  void AppendLine(const std::string& line);
  core::Mutex mutex_;
  std::string path_ GUARDED_BY(mutex_);
};

// The process's UI log, opened by start-up from ORVANE_UI_LOG.
UiLog& ProcessUiLog();

}  // namespace ui
