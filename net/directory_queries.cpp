/*
 * Sends questions to the directory server and keeps the answers for later reading. Each question
 * gets a random nonzero value and is recorded under the mutex before its datagram goes out. An
 * answer is taken only when its value and kind match a question still open, and taking it closes
 * that question. Callers then poll by that value for searches and keys, or by number for presence.
 * The count of waiting mail stands apart: it needs no question and lives in an atomic.
 */
#include "net/directory_queries.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "secure/device_key.h"

namespace net {
namespace {

namespace check = protocol::number_check;

// Zero is drawn again because Search and AskKey return 0 for "nothing sent", so a real question
// must not carry it.
uint64_t NewValue() {
  uint64_t value = 0;
  while (value == 0) secure::RandomBytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
  return value;
}

}  // namespace

DirectoryQueries::DirectoryQueries(Senders& senders, const core::OwnIdentity& own, bool on)
    : senders_(senders), own_(own), on_(on) {}

// Callers send only after this returns, so an answer that arrives at once on another thread
// already finds its question. With 16 kept open, a 17th pushes out the first.
uint64_t DirectoryQueries::Open(OpenQuestion question) {
  question.value = NewValue();
  const uint64_t value = question.value;
  core::MutexLock lock(mutex_);
  open_.push_back(std::move(question));
  while (open_.size() > kOpenQuestions) open_.pop_front();
  return value;
}

uint64_t DirectoryQueries::Search(const std::string& text) {
  if (!On()) return 0;
  const uint64_t value = Open(OpenQuestion{0, check::kSearchMatches, {}});
  senders_.SendDirectoryMessage(protocol::BuildSearch({own_.phoneNumber.Get(), value, text}));
  return value;
}

// Reading does not remove the answer; it stays until 16 newer ones have pushed it out. An empty
// result means either not answered yet or already gone.
std::optional<SearchAnswer> DirectoryQueries::SearchAnswerFor(uint64_t value) {
  core::MutexLock lock(mutex_);
  for (const auto& [answered, answer] : searchAnswers_) {
    if (answered == value) return answer;
  }
  return std::nullopt;
}

void DirectoryQueries::AskPresence(const std::vector<std::string>& numbers) {
  if (!On()) return;
  const size_t perDatagram = check::kMaxPresenceNumbers;
  for (size_t first = 0; first < numbers.size(); first += perDatagram) {
    std::vector<std::string> part(numbers.begin() + static_cast<std::ptrdiff_t>(first),
                                  numbers.begin() + static_cast<std::ptrdiff_t>(std::min(numbers.size(), first + perDatagram)));
    // The open question gets a copy of the part and the message takes the part itself, so both
    // hold the same order, on which OnDirectoryAnswer relies.
    const uint64_t value = Open(OpenQuestion{0, check::kPresence, part});
    senders_.SendDirectoryMessage(protocol::BuildPresenceQuery({own_.phoneNumber.Get(), value, std::move(part)}));
  }
}

std::optional<uint8_t> DirectoryQueries::PresenceOf(const std::string& number) {
  core::MutexLock lock(mutex_);
  const auto it = presence_.find(number);
  if (it == presence_.end()) return std::nullopt;
  return it->second;
}

// An answer to a question still open can put the number back.
void DirectoryQueries::ForgetPresence(const std::string& number) {
  core::MutexLock lock(mutex_);
  presence_.erase(number);
}

void DirectoryQueries::WatchNumbers(std::vector<std::string> numbers) {
  if (numbers.size() > kMaxWatchedNumbers) numbers.resize(kMaxWatchedNumbers);
  core::MutexLock lock(mutex_);
  watched_ = std::move(numbers);
}

void DirectoryQueries::AskWatchedNumbers() {
  std::vector<std::string> watched;
  {
      // The list is copied so that the lock is free again before AskPresence, whose call to Open
      // takes the same mutex.
      core::MutexLock lock(mutex_);
    watched = watched_;
  }
  if (!watched.empty()) AskPresence(watched);
}

// Applies to answers that arrive from now on; key answers already kept are not checked again.
void DirectoryQueries::PinDirectoryKey(const std::optional<protocol::KeyBytes>& serverKey) {
  core::MutexLock lock(mutex_);
  serverKey_ = serverKey;
}

uint64_t DirectoryQueries::AskKey(const std::string& number) {
  if (!On()) return 0;
  const uint64_t value = Open(OpenQuestion{0, check::kKeyAnswer, {number}});
  senders_.SendDirectoryMessage(protocol::BuildKeyQuery({own_.phoneNumber.Get(), value, number}));
  return value;
}

std::optional<protocol::KeyAnswerFields> DirectoryQueries::KeyAnswerFor(uint64_t value) {
  core::MutexLock lock(mutex_);
  for (const protocol::KeyAnswerFields& answer : keyAnswers_) {
    if (answer.nonce == value) return answer;
  }
  return std::nullopt;
}

std::optional<uint16_t> DirectoryQueries::MailWaiting() {
  const int count = mailWaiting_.load(std::memory_order_relaxed);
  // A count of 0 is a real answer, no mail waiting, so only a negative one means unknown.
  if (count < 0) return std::nullopt;
  return static_cast<uint16_t>(count);
}

void DirectoryQueries::OnDirectoryAnswer(const protocol::MessageView& message) {
  const uint8_t kind = protocol::NumberCheckKind(message);
  if (kind == check::kMailWaiting) {
    mailWaiting_.store(protocol::ParseMailWaiting(message), std::memory_order_relaxed);
    return;
  }
  uint64_t value = 0;
  switch (kind) {
    case check::kSearchMatches: value = protocol::ParseSearchMatches(message).nonce; break;
    case check::kPresence: value = protocol::ParsePresence(message).nonce; break;
    case check::kKeyAnswer: value = protocol::ParseKeyAnswer(message).nonce; break;
    default: return;
  }
  core::MutexLock lock(mutex_);
  const auto question = std::find_if(open_.begin(), open_.end(), [&](const OpenQuestion& o) {
    return o.value == value && o.answerKind == kind;
  });
  if (question == open_.end()) return;
  if (kind == check::kSearchMatches) {
    protocol::SearchMatchesFields found = protocol::ParseSearchMatches(message);
    searchAnswers_.emplace_back(value, SearchAnswer{found.outcome, found.total, std::move(found.matches)});
    while (searchAnswers_.size() > kOpenQuestions) searchAnswers_.pop_front();
  } else if (kind == check::kKeyAnswer) {
    // The returns below leave the question open, so a wrong or unsigned answer does not use it up
    // and a proper one can still be taken.
    protocol::KeyAnswerFields answer = protocol::ParseKeyAnswer(message);
    // Only the number asked about: an answer cannot name another number's key.
    if (answer.number != question->numbers.front()) return;
    if (serverKey_) {
      const auto signedBytes = protocol::KeyAnswerSigned(answer);
      if (!secure::Verify(*serverKey_, answer.signature, check::kKeyAnswerDomain, signedBytes.data(), signedBytes.size())) {
        core::DiagnosticLog("[directory] a KeyAnswer without the pinned directory key's signature was dropped\n");
        return;
      }
    }
    keyAnswers_.push_back(std::move(answer));
    while (keyAnswers_.size() > kOpenQuestions) keyAnswers_.pop_front();
  } else {
    const protocol::PresenceFields presence = protocol::ParsePresence(message);
    if (presence.outcome != check::kAnswered) return;
    // Statuses are paired with the asked numbers by position. With 5 numbers and 3 statuses, the
    // first three are set and the other two keep what was known.
    const size_t count = std::min(presence.statuses.size(), question->numbers.size());
    for (size_t i = 0; i < count; ++i) presence_[question->numbers[i]] = presence.statuses[i];
    // Only the numbers this phone follows or asked about lately are kept.
    if (presence_.size() > 4 * kMaxWatchedNumbers) presence_.clear();
  }
  // Once closed, a repeated copy of the same answer finds no question and is ignored.
  open_.erase(question);
}

}  // namespace net
