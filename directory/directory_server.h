// orvane-directory's logic: KeepAlives register users and are answered with the list pages,
// a LookupReq pairs caller and callee with PeerInfo to both, the callee's first (or is answered
// with CallBusy or CalleeUnavailable), and CallReports are kept. The rules of who holds a number and who is busy
// are the user table's (user_table.h).
//
// How a pair reaches each other, chosen at each pairing (ChooseRoute):
// - both behind one router (the same public address, each at a local address of its own in a
//   private range): each is named the other's local address and port, and its own, so that their
//   setup messages and replies stay in the home and need no loop-back through the router;
// - relayed (relay.h) when either phone's router gives it a public port other than its local
//   one (a router that maps each destination to a port of its own lets nothing else through),
//   or when a setup attempt between the two was reported failed within kDirectFailureMemoryMs;
// - directly otherwise, each named the other's public address.
// A LookupReq that repeats the last one of its caller (same callee, same header value, within
// kRepeatedLookupMs) is answered with the same PeerInfo to both again: a phone asks again when an
// answer was lost, and its peer's phone takes the repeat as the attempt it already has.
//
// What a stranger can make the server do, and what bounds it (every datagram's source may be
// forged):
// - each exact source (address and port) may send a burst of kSourceBurst datagrams, then
//   kSourcePerSecond; the table of sources holds kTrackedSources;
// - one address registers at most kRegistrationsPerAddressPerHour new numbers an hour, and puts
//   at most kStoredRowsPerAddressPerHour pairings and call reports an hour into the store;
// - everything the server answers to one IPv4 address (pages, PeerInfo, CallBusy, ...) stays
//   within kAnswerBytesPerSecondPerAddress (twice that in a burst): an answer beyond it is not sent;
// - a number held by another device is refused, logged once a minute per number; an Orvane phone
//   that asks (NumberQuery) learns it with NumberHeld;
// - a number held by a key (user_table.h) is bound or moved only by a KeyProof from the exact
//   source that the server's last KeyChallenge for that number and source went to, within
//   kKeyChallengeMs, signing its value and that source; a challenge goes only to a KeyHello whose
//   key and address the number's rules want proved, and is smaller than the KeyHello that asks for
//   it. At most kMaxKeyChallenges wait at once.
// - a Search or PresenceQuery is answered only to the address its asker's number is bound to, while
//   that number is online: nobody asks in another's name, and no answer goes where no phone
//   registered. Searches (user_search.h) cost each address kSearchBurst at once, then one every
//   1 / kSearchesPerSecond seconds; a refused one gets a short answer saying so. A search's answer
//   is at most kSearchAnswerFactor times its question (the question is padded). Presence answers
//   are smaller than their questions; each address may ask kPresenceNumbersBurst numbers at once,
//   then kPresenceNumbersPerSecond, and each asker learns the status of at most
//   kPresenceNumbersPerDay different numbers a day (the others come back withheld): enough for a
//   person's contacts, not for walking the numbering plan.
//
// - the link messages of a mail server (LinkKeyQuery, LinkMailCount) count only with the link's
//   MAC (mail_link.h) and a clock within kLinkClockSlackMs of the server's; without a link key the
//   server takes none. A mail count older than the last one applied to its number changes nothing,
//   so a replayed one cannot bring an old count back. A phone learns its count (MailWaiting) only
//   at the endpoint its number is bound to, and only when the number is held by a key.
// - a KeyQuery (which key holds a number, to seal a sign mail to) is answered as a PresenceQuery
//   is: only to its asker's bound endpoint, from the same budgets and daily quota of numbers; the
//   answer is signed by the server's own key, when it has one, so that a phone that pins that key
//   takes no answer forged on the way.
//
// The receive thread calls Handle and Tick; the writer thread calls TakeWrites, which is the
// only state the two share (guarded by a mutex). Input of any shape is handled without
// crashing: malformed datagrams, floods and refused senders get no answer and at most a few
// log lines a second, and every text from the network is logged escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/mutex.h"
#include "core/rate_limit.h"
#include "core/units.h"
#include "directory/datagram.h"
#include "directory/rate_limits.h"
#include "directory/relay.h"
#include "directory/user_store.h"
#include "directory/user_table.h"
#include "platform/socket.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"
#include "secure/mail_link.h"

namespace directory {

inline constexpr core::Milliseconds kRepeatedLookupMs{10000};
inline constexpr core::Milliseconds kKeyChallengeMs{30000};
inline constexpr size_t kMaxKeyChallenges = 100000;
inline constexpr core::Milliseconds kDirectFailureMemoryMs{3600 * 1000};
inline constexpr double kSourceBurst = 10;
inline constexpr double kSourcePerSecond = 1;
inline constexpr size_t kTrackedSources = 1 << 18;
inline constexpr int kRegistrationsPerAddressPerHour = 20;
inline constexpr int kStoredRowsPerAddressPerHour = 360;
inline constexpr double kAnswerBytesPerSecondPerAddress = 16 * 1024;
// The tables of addresses: those answered in the last two seconds or so, and those that
// registered or stored something in the last hour.
inline constexpr size_t kTrackedAddresses = 1 << 18;
inline constexpr size_t kTrackedAddressesPerHour = 1 << 20;
inline constexpr core::Milliseconds kRefusalLogEveryMs{60000};
inline constexpr double kSearchBurst = 6;
inline constexpr double kSearchesPerSecond = 1.0 / 3;
inline constexpr double kPresenceNumbersBurst = 900;
inline constexpr double kPresenceNumbersPerSecond = 45;
inline constexpr size_t kPresenceNumbersPerDay = 1000;
inline constexpr core::Milliseconds kPresenceDayMs{24 * 3600 * 1000};
// How long a refused KeepAlive lets its sender ask why.
inline constexpr core::Milliseconds kRefusalMemoryMs{60000};

enum class Route { Direct, SameHome, Relayed };

class DirectoryServer {
 public:
  using Log = std::function<void(const std::string& line)>;
  // own: the address and port the server is bound to; the relay is named by the address each
  // phone reaches (Handle's reachedAddress), else by own's, and there is no relay when neither
  // is known. relaySeed: the relay's random keys (tests give one).
  explicit DirectoryServer(Log log, platform::Ipv4Endpoint own = {}, uint64_t relaySeed = std::random_device{}())
      : log_(std::move(log)), own_(own), relays_(relaySeed) {}
  DirectoryServer(const DirectoryServer&) = delete;
  DirectoryServer& operator=(const DirectoryServer&) = delete;

  // Takes the link messages of a mail server that holds this key. Before the first Handle.
  void UseMailLink(const secure::LinkKey& key) { linkKey_ = key; }
  // How long a silent phone counts as online (kOfflineAfterMs unless the operator says otherwise).
  // Before the first Handle.
  void SetOfflineAfterMs(core::Milliseconds span) { users_.SetOfflineAfterMs(span); }
  // Signs every KeyAnswer with this key. Before the first Handle.
  void SignKeyAnswersWith(const secure::DeviceKey& key) { answerKey_ = key; }
  // How many mails the mail server last said wait for the number.
  uint16_t MailWaitingFor(const std::string& number) const;

  // What the store kept: its users and how many pairings it recorded. Before the first Handle.
  void Restore(std::vector<User> users, int64_t pairCount, int64_t nowMs);

  // One received datagram; nowMs is the wall clock in milliseconds; reachedAddress is the server's
  // address it was sent to (0 when not known). Returns what to send.
  std::vector<Datagram> Handle(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs,
                               uint32_t reachedAddress = 0);
  // Time passing without datagrams: users fall silent, busy times run out.
  void Tick(int64_t nowMs);

  // The changes to store since the last call. Any thread.
  WriteBatch TakeWrites();

  const UserTable& Users() const { return users_; }
  const RelayTable& Relays() const { return relays_; }

 private:
  // The last pairing a caller asked for, which a repeated LookupReq gets again.
  struct Pairing {
    std::string callee;
    uint16_t lookupValue = 0;
    uint16_t value = 0;
    Route route = Route::Direct;
    int64_t atMs = 0;
  };
  // A KeepAlive refused because another device holds its number.
  struct Refused {
    std::string deviceId;
    int64_t atMs = 0;
    // The same device was refused because a phone presenting its identifier took the number to
    // another address at this time (0: another device holds the number).
    int64_t identifierMoveMs = 0;
  };

  std::vector<Datagram> OnKeepAlive(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs,
                                    uint32_t reachedAddress);
  void NoteRefusal(const KeepAliveOutcome& outcome, const KeepAliveFields& fields, platform::Ipv4Endpoint source,
                   int64_t nowMs);
  std::vector<Datagram> OnLookupReq(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  void OnCallReport(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  // Orvane's own messages (ProbeRsp-typed): NumberQuery, KeyHello and KeyProof.
  std::vector<Datagram> OnOwnMessage(const uint8_t* data, size_t size, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnNumberQuery(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnKeyHello(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnKeyProof(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  // Whether another key challenge may wait (expired ones are dropped when the table is full).
  bool RoomForKeyChallenge(int64_t nowMs);
  std::vector<Datagram> OnSearch(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnPresenceQuery(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnKeyQuery(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  std::vector<Datagram> OnLink(const protocol::MessageView& m, platform::Ipv4Endpoint source, int64_t nowMs);
  // MailWaiting to the user's bound endpoint, when the user is an Orvane phone online.
  std::vector<Datagram> MailWaitingTo(const User& user, int64_t nowMs) const;
  // Whether the asker may learn this number's status today (it asked before, or has room for one more).
  bool MayAskPresence(const std::string& asker, const std::string& number, int64_t nowMs);
  Route ChooseRoute(const User& caller, const User& callee, int64_t nowMs) const;
  // The relay as the user reaches it; address 0 when not known.
  platform::Ipv4Endpoint RelayFor(const User& user) const;
  // PeerInfo to both, addressed by the route.
  std::vector<Datagram> PeerInfos(const User& caller, const User& callee, uint16_t value, Route route) const;
  // The pages of the list as it is now, built again only when it changed.
  const std::vector<std::vector<uint8_t>>& Pages(int64_t nowMs);
  // The answer without what its destinations' budgets do not allow.
  std::vector<Datagram> WithinBudget(std::vector<Datagram> answer, int64_t nowMs);
  // Whether a row of this source may go into the store (its hourly share is not used up).
  bool MayStore(platform::Ipv4Endpoint source, const char* what, int64_t nowMs);
  void Say(const std::string& line);
  void Note(LogBudget& budget, const std::string& line, int64_t nowMs);
  void Store(const User& user);

  Log log_;
  platform::Ipv4Endpoint own_;
  UserTable users_;
  RelayTable relays_;
  std::unordered_map<std::string, Pairing> lastPairing_;  // by caller
  std::unordered_map<std::string, int64_t> directFailedAtMs_;  // by the pair's two numbers
  core::KeyedTokenBuckets sourceLimit_{{kSourcePerSecond, kSourceBurst}, kTrackedSources};
  core::KeyedTokenBuckets answerBudget_{{kAnswerBytesPerSecondPerAddress, 2 * kAnswerBytesPerSecondPerAddress},
                                        kTrackedAddresses};
  core::WindowQuota registrations_{kRegistrationsPerAddressPerHour, core::Milliseconds{3600 * 1000}, kTrackedAddressesPerHour};
  core::WindowQuota storedRows_{kStoredRowsPerAddressPerHour, core::Milliseconds{3600 * 1000}, kTrackedAddressesPerHour};
  core::KeyedTokenBuckets searchBudget_{{kSearchesPerSecond, kSearchBurst}, kTrackedAddresses};
  core::KeyedTokenBuckets presenceBudget_{{kPresenceNumbersPerSecond, kPresenceNumbersBurst}, kTrackedAddresses};
  // The numbers each asker learned the status of since its day began (hashes of them).
  struct PresenceDay {
    int64_t sinceMs = 0;
    std::unordered_set<uint64_t> numbers;
  };
  std::unordered_map<std::string, PresenceDay> presenceAsked_;  // by asker
  std::unordered_map<std::string, int64_t> refusalLoggedMs_;  // by number
  std::unordered_map<std::string, Refused> refusedAt_;  // by source and number
  // The last KeyChallenge for each source and number (only numbers that are registered).
  struct KeyChallenge {
    protocol::ChallengeNonce nonce{};
    int64_t atMs = 0;
  };
  std::unordered_map<std::string, KeyChallenge> keyChallenges_;
  std::optional<secure::LinkKey> linkKey_;
  std::optional<secure::DeviceKey> answerKey_;
  // What the mail server said last for each number: how many mails wait, and its clock then.
  struct MailCount {
    uint16_t count = 0;
    int64_t unixMs = 0;
  };
  std::unordered_map<std::string, MailCount> mailWaiting_;
  LogBudget floodLog_{1};
  LogBudget ignoredLog_{10};
  LogBudget changeLog_{20};
  int64_t lastSweepMs_ = 0;
  int64_t pairCount_ = 0;
  std::vector<std::vector<uint8_t>> pages_;
  uint64_t pagesVersion_ = ~uint64_t{0};

  core::Mutex writesMutex_;
  WriteBatch writes_ GUARDED_BY(writesMutex_);
};

}  // namespace directory
