#include "net/directory_queries.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "core/process_state.h"
#include "net/senders.h"
#include "secure/device_key.h"

namespace net {
namespace {

namespace check = protocol::number_check;

struct OpenQuestion {
  uint64_t value = 0;
  uint8_t answerKind = 0;            // the kind of its answer
  std::vector<std::string> numbers;  // a presence question's, in its order
};

struct Queries {
  core::Mutex mutex;
  std::deque<OpenQuestion> open GUARDED_BY(mutex);
  std::deque<std::pair<uint64_t, SearchAnswer>> searchAnswers GUARDED_BY(mutex);  // oldest first
  std::deque<protocol::KeyAnswerFields> keyAnswers GUARDED_BY(mutex);               // oldest first
  std::map<std::string, uint8_t> presence GUARDED_BY(mutex);
  std::vector<std::string> watched GUARDED_BY(mutex);
  std::optional<protocol::KeyBytes> serverKey GUARDED_BY(mutex);
};

Queries& State() {
  static Queries queries;
  return queries;
}

std::atomic<bool> g_queriesOn{false};
// The last count of waiting sign mails; -1 until the server says one.
std::atomic<int> g_mailWaiting{-1};

uint64_t NewValue() {
  uint64_t value = 0;
  while (value == 0) secure::RandomBytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
  return value;
}

uint64_t Open(OpenQuestion question) {
  Queries& q = State();
  question.value = NewValue();
  const uint64_t value = question.value;
  core::MutexLock lock(q.mutex);
  q.open.push_back(std::move(question));
  while (q.open.size() > kOpenQuestions) q.open.pop_front();
  return value;
}

}  // namespace

void SetDirectoryQueries(bool on) { g_queriesOn.store(on, std::memory_order_relaxed); }
bool DirectoryQueriesOn() { return g_queriesOn.load(std::memory_order_relaxed); }

uint64_t Search(const std::string& text) {
  if (!DirectoryQueriesOn()) return 0;
  const uint64_t value = Open(OpenQuestion{0, check::kSearchMatches, {}});
  SendDirectoryMessage(protocol::BuildSearch({g_ownPhoneNumber.Get(), value, text}));
  return value;
}

std::optional<SearchAnswer> SearchAnswerFor(uint64_t value) {
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  for (const auto& [answered, answer] : q.searchAnswers) {
    if (answered == value) return answer;
  }
  return std::nullopt;
}

void AskPresence(const std::vector<std::string>& numbers) {
  if (!DirectoryQueriesOn()) return;
  const size_t perDatagram = check::kMaxPresenceNumbers;
  for (size_t first = 0; first < numbers.size(); first += perDatagram) {
    std::vector<std::string> part(numbers.begin() + static_cast<std::ptrdiff_t>(first),
                                  numbers.begin() + static_cast<std::ptrdiff_t>(std::min(numbers.size(), first + perDatagram)));
    const uint64_t value = Open(OpenQuestion{0, check::kPresence, part});
    SendDirectoryMessage(protocol::BuildPresenceQuery({g_ownPhoneNumber.Get(), value, std::move(part)}));
  }
}

std::optional<uint8_t> PresenceOf(const std::string& number) {
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  const auto it = q.presence.find(number);
  if (it == q.presence.end()) return std::nullopt;
  return it->second;
}

void ForgetPresence(const std::string& number) {
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  q.presence.erase(number);
}

void WatchNumbers(std::vector<std::string> numbers) {
  if (numbers.size() > kMaxWatchedNumbers) numbers.resize(kMaxWatchedNumbers);
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  q.watched = std::move(numbers);
}

void AskWatchedNumbers() {
  std::vector<std::string> watched;
  {
    Queries& q = State();
    core::MutexLock lock(q.mutex);
    watched = q.watched;
  }
  if (!watched.empty()) AskPresence(watched);
}

void PinDirectoryKey(const std::optional<protocol::KeyBytes>& serverKey) {
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  q.serverKey = serverKey;
}

uint64_t AskKey(const std::string& number) {
  if (!DirectoryQueriesOn()) return 0;
  const uint64_t value = Open(OpenQuestion{0, check::kKeyAnswer, {number}});
  SendDirectoryMessage(protocol::BuildKeyQuery({g_ownPhoneNumber.Get(), value, number}));
  return value;
}

std::optional<protocol::KeyAnswerFields> KeyAnswerFor(uint64_t value) {
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  for (const protocol::KeyAnswerFields& answer : q.keyAnswers) {
    if (answer.nonce == value) return answer;
  }
  return std::nullopt;
}

std::optional<uint16_t> MailWaiting() {
  const int count = g_mailWaiting.load(std::memory_order_relaxed);
  if (count < 0) return std::nullopt;
  return static_cast<uint16_t>(count);
}

void OnDirectoryAnswer(const protocol::MessageView& message) {
  const uint8_t kind = protocol::NumberCheckKind(message);
  if (kind == check::kMailWaiting) {
    g_mailWaiting.store(protocol::ParseMailWaiting(message), std::memory_order_relaxed);
    return;
  }
  uint64_t value = 0;
  switch (kind) {
    case check::kSearchMatches: value = protocol::ParseSearchMatches(message).nonce; break;
    case check::kPresence: value = protocol::ParsePresence(message).nonce; break;
    case check::kKeyAnswer: value = protocol::ParseKeyAnswer(message).nonce; break;
    default: return;
  }
  Queries& q = State();
  core::MutexLock lock(q.mutex);
  const auto question = std::find_if(q.open.begin(), q.open.end(), [&](const OpenQuestion& o) {
    return o.value == value && o.answerKind == kind;
  });
  if (question == q.open.end()) return;
  if (kind == check::kSearchMatches) {
    protocol::SearchMatchesFields found = protocol::ParseSearchMatches(message);
    q.searchAnswers.emplace_back(value, SearchAnswer{found.outcome, found.total, std::move(found.matches)});
    while (q.searchAnswers.size() > kOpenQuestions) q.searchAnswers.pop_front();
  } else if (kind == check::kKeyAnswer) {
    protocol::KeyAnswerFields answer = protocol::ParseKeyAnswer(message);
    // Only the number asked about: an answer cannot name another number's key.
    if (answer.number != question->numbers.front()) return;
    if (q.serverKey) {
      const auto signedBytes = protocol::KeyAnswerSigned(answer);
      if (!secure::Verify(*q.serverKey, answer.signature, check::kKeyAnswerDomain, signedBytes.data(), signedBytes.size())) {
        core::DiagnosticLog("[directory] a KeyAnswer without the pinned directory key's signature was dropped\n");
        return;
      }
    }
    q.keyAnswers.push_back(std::move(answer));
    while (q.keyAnswers.size() > kOpenQuestions) q.keyAnswers.pop_front();
  } else {
    const protocol::PresenceFields presence = protocol::ParsePresence(message);
    if (presence.outcome != check::kAnswered) return;
    const size_t count = std::min(presence.statuses.size(), question->numbers.size());
    for (size_t i = 0; i < count; ++i) q.presence[question->numbers[i]] = presence.statuses[i];
    // Only the numbers this phone follows or asked about lately are kept.
    if (q.presence.size() > 4 * kMaxWatchedNumbers) q.presence.clear();
  }
  q.open.erase(question);
}

}  // namespace net
