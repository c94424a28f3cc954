// Finding people at an Orvane directory server: searches by a name's or a number's beginning, the
// status of numbers this phone asks about (its own contacts, a number being dialled), the device
// key that holds a number (a sign mail is sealed to it), and how many sign mails wait for this
// phone (MailWaiting, which the server sends unasked).
//
// One for each phone, in its Network. The main thread asks (Search, AskPresence, WatchNumbers);
// the keep-alive thread asks again about
// the watched numbers with each KeepAlive (AskWatchedNumbers); answers come on the UDP receive
// thread (OnDirectoryAnswer, for datagrams from the directory server only) and are kept here, under
// a lock, for the main thread to read. An answer counts only when it carries the value of a
// question this phone sent and that is still open: nobody who has not seen the question can put a
// status or a match in front of the person. A directory server that does not know these messages
// answers nothing, and every status stays unknown.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/phone_state.h"
#include "net/senders.h"
#include "protocol/wire_protocol.h"

namespace net {

// The most numbers whose status the phone follows; a person's contacts.
inline constexpr size_t kMaxWatchedNumbers = 300;
// The questions kept open; an older one's answer is dropped.
inline constexpr size_t kOpenQuestions = 16;

struct SearchAnswer {
  uint8_t outcome = 0;  // protocol::number_check::SearchOutcome
  uint16_t total = 0;
  std::vector<protocol::MatchEntry> matches;
};

class DirectoryQueries {
 public:
  // on: whether this phone sends these questions (an Orvane phone's, ORVANE_EXTENSIONS).
  DirectoryQueries(Senders& senders, const core::OwnIdentity& own, bool on);
  bool On() const { return on_.load(std::memory_order_relaxed); }
  // Any thread: from now on the questions are sent, or not (then every status stays unknown, as
  // with a server that does not know them).
  void SetOn(bool on) { on_.store(on, std::memory_order_relaxed); }

  // Sends a search for the text; its value, to find its answer by, or 0 when nothing was sent.
  uint64_t Search(const std::string& text);
  std::optional<SearchAnswer> SearchAnswerFor(uint64_t value);

  // Asks about the numbers, as many to a datagram as fit.
  void AskPresence(const std::vector<std::string>& numbers);
  // The number's last known status (protocol::number_check::PresenceStatus); none when never heard.
  std::optional<uint8_t> PresenceOf(const std::string& number);
  // Forgets what is known of the number, so that the next status is a fresh answer.
  void ForgetPresence(const std::string& number);

  // The numbers asked about with every KeepAlive (at most kMaxWatchedNumbers are kept).
  void WatchNumbers(std::vector<std::string> numbers);
  void AskWatchedNumbers();

  // The directory server's own key, pinned at start-up: from then on a KeyAnswer counts only with its
  // signature, so nobody on the path can name another key for a number.
  // None: answers are taken unchecked.
  void PinDirectoryKey(const std::optional<protocol::KeyBytes>& serverKey);
  // Asks which device key holds the number; the question's value, or 0 when nothing was sent.
  uint64_t AskKey(const std::string& number);
  std::optional<protocol::KeyAnswerFields> KeyAnswerFor(uint64_t value);

  // How many sign mails wait, as the directory server last said; none when it never said.
  std::optional<uint16_t> MailWaiting();

  void OnDirectoryAnswer(const protocol::MessageView& message);

 private:
  struct OpenQuestion {
    uint64_t value = 0;
    uint8_t answerKind = 0;            // the kind of its answer
    std::vector<std::string> numbers;  // a presence question's, in its order
  };
  uint64_t Open(OpenQuestion question) EXCLUDES(mutex_);

  Senders& senders_;
  const core::OwnIdentity& own_;
  std::atomic<bool> on_;
  core::Mutex mutex_;
  std::deque<OpenQuestion> open_ GUARDED_BY(mutex_);
  std::deque<std::pair<uint64_t, SearchAnswer>> searchAnswers_ GUARDED_BY(mutex_);  // oldest first
  std::deque<protocol::KeyAnswerFields> keyAnswers_ GUARDED_BY(mutex_);               // oldest first
  std::map<std::string, uint8_t> presence_ GUARDED_BY(mutex_);
  std::vector<std::string> watched_ GUARDED_BY(mutex_);
  std::optional<protocol::KeyBytes> serverKey_ GUARDED_BY(mutex_);
  // The last count of waiting sign mails; -1 until the server says one.
  std::atomic<int> mailWaiting_{-1};
};

}  // namespace net
