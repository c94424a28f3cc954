#include "app/call_history.h"

#include <algorithm>
#include <sstream>

#include "app/sip_calls.h"
#include "core/owner_file.h"
#include "core/wide_text.h"

namespace app {
namespace {

constexpr CallOutcome kOutcomes[] = {CallOutcome::Answered, CallOutcome::Missed, CallOutcome::Declined,
                                     CallOutcome::NotAnswered};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

}  // namespace

const char* OutcomeName(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::Answered: return "answered";
    case CallOutcome::Missed: return "missed";
    case CallOutcome::Declined: return "declined";
    case CallOutcome::NotAnswered: return "not answered";
  }
  return "";
}

bool HistoryOutcomeOf(const std::string& direction, const std::string& logOutcome, CallOutcome* outcome) {
  const bool incoming = direction == "incoming";
  if (logOutcome == "missed") {
    *outcome = incoming ? CallOutcome::Missed : CallOutcome::NotAnswered;
  } else if (logOutcome == "rejected") {
    *outcome = incoming ? CallOutcome::Declined : CallOutcome::NotAnswered;
  } else if (logOutcome == "cancelled" && incoming) {
    *outcome = CallOutcome::Missed;  // the caller gave up while it rang here
  } else {
    return false;
  }
  return true;
}

CallHistory::CallHistory(std::string folder) : path_(folder.empty() ? "" : folder + "/" + kCallHistoryFileName) {
  Load();
}

void CallHistory::Add(HistoryEntry entry) {
  // A number of our service, or the SIP address of a standard call.
  entry.number = core::PlausibleNumber(entry.number) ? entry.number
                 : IsSipAddress(entry.number)        ? core::LogField(core::Utf8PrefixCharacters(entry.number, 80), '\t')
                                                     : "";
  entry.name = core::LogField(core::Utf8PrefixCharacters(entry.name, 31), '\t');
  entry.seen = entry.outcome != CallOutcome::Missed;
  // A caller who gives up after the ring ended here reports the same missed call a second time, and
  // one who calls again and again before the person looks is one line to call back: the newest time.
  if (!entries_.empty() && !entry.seen && !entries_.back().seen && entries_.back().incoming && entry.incoming &&
      entries_.back().number == entry.number) {
    entries_.back().when = entry.when;
    Save();
    return;
  }
  entries_.push_back(std::move(entry));
  if (entries_.size() > kMaxHistory) entries_.erase(entries_.begin(), entries_.end() - kMaxHistory);
  Save();
}

size_t CallHistory::Unseen() const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const HistoryEntry& e) { return !e.seen; }));
}

void CallHistory::MarkAllSeen() {
  if (Unseen() == 0) return;
  for (HistoryEntry& e : entries_) e.seen = true;
  Save();
}

void CallHistory::Load() {
  if (path_.empty()) return;
  for (const std::string& line : core::ReadLines(path_, 4 * kMaxHistory, 512)) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 6 || (f[1] != "in" && f[1] != "out")) continue;
    const auto outcome = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                      [&](CallOutcome o) { return f[2] == OutcomeName(o); });
    if (outcome == std::end(kOutcomes)) continue;
    entries_.push_back({f[0].substr(0, 16), f[1] == "in", *outcome, core::PlausibleNumber(f[3]) ? f[3] : "",
                        core::LogField(core::Utf8PrefixCharacters(f[4], 31), '\t'), f[5] == "1"});
  }
  if (entries_.size() > kMaxHistory) entries_.erase(entries_.begin(), entries_.end() - kMaxHistory);
}

void CallHistory::Save() {
  if (path_.empty()) return;
  std::string text;
  for (const HistoryEntry& e : entries_) {
    text += e.when + "\t" + (e.incoming ? "in" : "out") + "\t" + OutcomeName(e.outcome) + "\t" + e.number + "\t" + e.name +
            "\t" + (e.seen ? "1" : "0") + "\n";
  }
  // A history that cannot be written stays in memory for this run: calls are never refused for it.
  core::ReplaceOwnerFile(path_, text);
}

}  // namespace app
