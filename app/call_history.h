// The person's history of calls: who called or was called, when, and whether the call came about,
// with the missed calls marked until the person has seen them. Kept in the settings folder in
// "call_history" (a file only its owner may read: one call a line, oldest first, fields separated
// by tabs: the local time, "in" or "out", the outcome, the number, the name, and 1 once seen),
// at most kMaxHistory calls.
//
// The GUI thread only: the call session's journal adds calls, the Contacts dialog reads them and
// marks the missed ones seen.
#pragma once

#include <string>
#include <vector>

namespace app {

inline constexpr const char* kCallHistoryFileName = "call_history";
inline constexpr size_t kMaxHistory = 200;

enum class CallOutcome { Answered, Missed, Declined, NotAnswered };

struct HistoryEntry {
  std::string when;  // "YYYY-MM-DD HH:MM", local time
  bool incoming = false;
  CallOutcome outcome = CallOutcome::Answered;
  std::string number;
  std::string name;
  bool seen = true;  // false for a missed call the person has not seen yet
  bool operator==(const HistoryEntry&) const = default;
};

class CallHistory {
 public:
  // The history in folder (empty: kept in memory only, as in tests).
  explicit CallHistory(std::string folder);
  // Appends the call (a missed one unseen) and drops the oldest beyond kMaxHistory; a missed call
  // from the number of the last missed call not yet seen only brings its time forward.
  void Add(HistoryEntry entry);
  const std::vector<HistoryEntry>& All() const { return entries_; }
  size_t Unseen() const;
  void MarkAllSeen();

 private:
  void Load();
  void Save();
  std::string path_;
  std::vector<HistoryEntry> entries_;
};

const char* OutcomeName(CallOutcome outcome);
// The history's outcome for a call-log line (direction and outcome as the call log writes them);
// false for lines that reached nobody (busy, cancelled by the caller).
bool HistoryOutcomeOf(const std::string& direction, const std::string& logOutcome, CallOutcome* outcome);

}  // namespace app
