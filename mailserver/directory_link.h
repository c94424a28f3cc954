// orvane-mail's side of the link to the directory server (mail_link.h): which key holds a number
// (LinkKeyQuery, answered by LinkKeyAnswer), and how many mails wait for a number (LinkMailCount).
//
// Each question goes out from a socket of its own and waits at most kLinkTries * kLinkWaitMs for its
// answer, which counts only from the directory's endpoint, with the link's MAC, the question's
// random value and number and a clock near the server's. Answers are kept kBoundKeyMemoryMs (a
// bound key) or kFreeNumberMemoryMs (a number no key holds), at most kRememberedNumbers of them.
//
// The HTTP server's worker threads and the sweeping thread call it at the same time: the table of
// answers is under its own lock, which is not held while a question waits.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/mutex.h"
#include "core/units.h"
#include "mailserver/mail_auth.h"
#include "platform/socket.h"
#include "secure/mail_link.h"

namespace mailserver {

inline constexpr int kLinkTries = 3;
inline constexpr core::Milliseconds kLinkWaitMs{400};
inline constexpr core::Milliseconds kBoundKeyMemoryMs{60000};
inline constexpr core::Milliseconds kFreeNumberMemoryMs{5000};
inline constexpr size_t kRememberedNumbers = 100000;

class DirectoryLink {
 public:
  DirectoryLink(platform::Ipv4Endpoint directory, const secure::LinkKey& key) : directory_(directory), key_(key) {}

  NumberKey KeyOf(const std::string& number);
  // Tells the directory how many mails wait for the number; no answer is awaited.
  void TellCount(const std::string& number, uint16_t count);

 private:
  struct Remembered {
    NumberKey key;
    int64_t untilMs = 0;
  };
  NumberKey Ask(const std::string& number);

  platform::Ipv4Endpoint directory_;
  secure::LinkKey key_;
  core::Mutex mutex_;
  std::unordered_map<std::string, Remembered> remembered_ GUARDED_BY(mutex_);
};

int64_t UnixMs();
int64_t SteadyMs();

}  // namespace mailserver
