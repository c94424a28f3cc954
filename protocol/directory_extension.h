// Orvane's own messages between a phone, an Orvane directory server and its mail server (tag
// "ORVD"): the number check, numbers held by a key, searches and presence, sign mail's count and
// keys, and the mail server's link. Their layouts, builders and parsers. Any thread, any program.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/message.h"

namespace protocol {

// Orvane's own messages between a phone and an Orvane directory server, in ProbeRsp-typed
// datagrams as well: the tag "ORVD", a version and a kind. A phone whose KeepAlives go
// unanswered asks whether its number is held by another device (NumberQuery, with a random
// value of its own); the server answers NumberHeld, with that value, only when it is; or
// NumberMoved, when a phone presenting this very device identifier took the number to another
// address while this one was silent (identifiers travel in clear: it may have been taken). Header
// value 0.
namespace number_check {
inline constexpr const char* kTagText = "ORVD";
inline constexpr uint8_t kVersionNumber = 1;
enum Kind : uint8_t {
  kNumberQuery = 1,
  kNumberHeld = 2,
  kKeyHello = 3,
  kKeyChallenge = 4,
  kKeyProof = 5,
  kKeyAccepted = 6,
  kSearch = 7,
  kSearchMatches = 8,
  kPresenceQuery = 9,
  kPresence = 10,
  kMailWaiting = 11,
  kLinkKeyQuery = 12,
  kLinkKeyAnswer = 13,
  kLinkMailCount = 14,
  kKeyQuery = 15,
  kKeyAnswer = 16,
  kNumberMoved = 17,
};
inline constexpr size_t kNumber = 12, kNumberWidth = 16;
// A number held by a key: with each KeepAlive an Orvane phone offers its device key (KeyHello:
// number, device identifier, key); where the number is not yet bound to a key, or the key's phone
// speaks from a new address, the server asks for a signature over a fresh value of its own
// (KeyChallenge, with the address and port the server saw the hello come from); the phone signs the
// number, its device identifier, its key, that value and that address (KeyProof), and the server
// binds the number to the key, or moves it to the new address, and says so (KeyAccepted, with the
// value), only when the proof comes from the address it signs. An address is four bytes in network
// order, then the port (little-endian).
inline constexpr size_t kKeyDevice = 28, kKeyPublicKey = 52, kKeyHelloLength = 84;
inline constexpr size_t kChallengeNonce = 28, kChallengeNonceWidth = 16, kChallengeAddress = 44, kChallengeLength = 50;
inline constexpr size_t kProofNonce = 84, kProofSignature = 100, kProofAddress = 164, kProofLength = 170;
inline constexpr size_t kSeenAddressWidth = 6;
// NumberQuery: the number, the asking device's identifier and the asker's value.
inline constexpr size_t kQueryLength = 58;
inline constexpr size_t kDevice = 28, kDeviceWidth = 21, kQueryNonce = 50;
// NumberHeld: the number and the asker's value.
inline constexpr size_t kHeldLength = 36;
inline constexpr size_t kHeldNonce = 28;
// NumberMoved: the number, the asker's value (0 when it comes with the KeepAlive's answer that took
// the number back), when the number moved away (milliseconds since 1970), and whether it is held
// elsewhere still (1) or came back with this KeepAlive (0).
inline constexpr size_t kMovedAt = 36, kMovedStillAway = 44, kMovedLength = 45;
// Search: the asker's number, its value, and the text it looks for (a name's beginning, or a number's
// when it is all digits). Padded to kSearchLength, so that the largest answer is at most
// kSearchAnswerFactor times the question.
inline constexpr size_t kAsker = 12, kAskerNonce = 28, kSearchText = 36, kSearchTextWidth = 32;
inline constexpr size_t kSearchLength = 128;
inline constexpr size_t kSearchAnswerFactor = 8;
// SearchMatches: the asker's value, the outcome, how many matches follow, how many users matched
// in all (at most kSearchScanLimit are counted), then the matches as the list pages carry their
// entries (status, number, name).
inline constexpr size_t kAnswerNonce = 12, kOutcome = 20, kAnswerCount = 21, kMatchTotal = 22, kFirstMatch = 24;
inline constexpr size_t kMatchesHeaderLength = 24;
inline constexpr int kMaxMatches = 20;
inline constexpr size_t kMatchNameWidth = 32;
enum SearchOutcome : uint8_t { kAnswered = 0, kTooShort = 1, kBudgetSpent = 2 };
// PresenceQuery: the asker's number and value, a count, then that many numbers of 16 bytes.
inline constexpr size_t kPresenceCount = 36, kPresenceNumbers = 38, kPresenceQueryHeaderLength = 38;
inline constexpr int kMaxPresenceNumbers = 60;
// Presence: the asker's value, the outcome, a count, then one status byte for each number asked,
// in the question's order.
inline constexpr size_t kPresenceStatuses = 22, kPresenceHeaderLength = 22;
enum PresenceStatus : uint8_t { kIsOffline = 0, kIsOnline = 1, kIsBusy = 2, kIsUnknown = 3, kIsWithheld = 4 };
// MailWaiting (server to phone): how many sign mails wait for the phone's number.
inline constexpr size_t kMailCount = 12, kMailWaitingLength = 14;
// KeyQuery (phone to server): the asker's number and value, and the number whose device key it
// wants (a sign mail is sealed to it), padded so that the answer is no larger. KeyAnswer: the value,
// the number, whether a key holds it (KeyStatus), the key, and the server's Ed25519 signature over
// the bytes from the value to the signature under kKeyAnswerDomain (zeros from a server without a
// key of its own), which a phone that pins the server's key checks.
inline constexpr size_t kKeyQueryNumber = 36, kKeyQueryLength = 136;
inline constexpr size_t kKeyAnswerNonce = 12, kKeyAnswerNumber = 20, kKeyAnswerStatus = 36, kKeyAnswerKey = 37;
inline constexpr size_t kKeyAnswerSignature = 69, kKeyAnswerLength = 133;
inline constexpr const char* kKeyAnswerDomain = "orvane-key-answer-1";
enum KeyStatus : uint8_t { kNoKey = 0, kKeyHeld = 1, kKeyWithheld = 2 };
// The link between a mail server and its directory server: each message carries the sender's value
// and clock, a number, and ends with an HMAC-SHA-256 (kLinkMacWidth bytes) over everything before it,
// keyed by the link's shared key. LinkKeyQuery asks which key holds a number; LinkKeyAnswer says
// (bound, key), with the question's value; LinkMailCount says how many mails wait for a number.
inline constexpr size_t kLinkValue = 12, kLinkTime = 20, kLinkNumber = 28, kLinkMacWidth = 32;
inline constexpr size_t kLinkQueryMac = 44, kLinkQueryLength = 76;
inline constexpr size_t kLinkBound = 44, kLinkKey = 45, kLinkAnswerMac = 77, kLinkAnswerLength = 109;
inline constexpr size_t kLinkCount = 44, kLinkCountMac = 46, kLinkCountLength = 78;
}  // namespace number_check

struct NumberQueryFields {
  std::string number;
  std::string deviceIdHex;
  uint64_t nonce = 0;
  bool operator==(const NumberQueryFields&) const = default;
};
struct NumberHeldFields {
  std::string number;
  uint64_t nonce = 0;
  bool operator==(const NumberHeldFields&) const = default;
};
struct NumberMovedFields {
  std::string number;
  uint64_t nonce = 0;
  int64_t movedUnixMs = 0;
  bool stillAway = false;
  bool operator==(const NumberMovedFields&) const = default;
};
using ChallengeNonce = std::array<uint8_t, number_check::kChallengeNonceWidth>;
struct KeyHelloFields {
  std::string number;
  std::string deviceIdHex;
  std::array<uint8_t, 32> key{};
  bool operator==(const KeyHelloFields&) const = default;
};
// Where the server saw a message come from (the address in host order).
struct SeenAddress {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const SeenAddress&) const = default;
};
struct KeyChallengeFields {
  std::string number;
  ChallengeNonce nonce{};
  SeenAddress seen;
  bool operator==(const KeyChallengeFields&) const = default;
};
struct KeyProofFields {
  KeyHelloFields hello;
  ChallengeNonce nonce{};
  std::array<uint8_t, 64> signature{};
  SeenAddress seen;
  bool operator==(const KeyProofFields&) const = default;
};
OutgoingMessage BuildKeyHello(const KeyHelloFields& fields);
// kind: kKeyChallenge or kKeyAccepted.
OutgoingMessage BuildKeyChallenge(uint8_t kind, const KeyChallengeFields& fields);
OutgoingMessage BuildKeyProof(const KeyProofFields& fields);
// The bytes a KeyProof's signature covers: the number and device identifier fields, the key, the
// server's value and the address it saw, as the proof carries them (its signature is not read).
std::array<uint8_t, 16 + 24 + 32 + 16 + number_check::kSeenAddressWidth> KeyProofSigned(const KeyProofFields& proof);
OutgoingMessage BuildNumberQuery(const NumberQueryFields& fields);
OutgoingMessage BuildNumberHeld(const NumberHeldFields& fields);
OutgoingMessage BuildNumberMoved(const NumberMovedFields& fields);

// Finding users at an Orvane directory server (see namespace number_check).
struct SearchFields {
  std::string asker;
  uint64_t nonce = 0;
  std::string text;  // UTF-8, cut between two characters to the field
  bool operator==(const SearchFields&) const = default;
};
struct MatchEntry {
  uint16_t status = 0;  // 0 offline, 1 online, 2 busy
  std::string number;
  std::string name;
  bool operator==(const MatchEntry&) const = default;
};
struct SearchMatchesFields {
  uint64_t nonce = 0;
  uint8_t outcome = 0;
  uint16_t total = 0;
  std::vector<MatchEntry> matches;  // at most kMaxMatches
  bool operator==(const SearchMatchesFields&) const = default;
};
struct PresenceQueryFields {
  std::string asker;
  uint64_t nonce = 0;
  std::vector<std::string> numbers;  // at most kMaxPresenceNumbers
  bool operator==(const PresenceQueryFields&) const = default;
};
struct PresenceFields {
  uint64_t nonce = 0;
  uint8_t outcome = 0;
  std::vector<uint8_t> statuses;  // PresenceStatus, in the question's order
  bool operator==(const PresenceFields&) const = default;
};
OutgoingMessage BuildSearch(const SearchFields& fields);
// The first kMaxMatches matches.
OutgoingMessage BuildSearchMatches(const SearchMatchesFields& fields);
// The first kMaxPresenceNumbers numbers.
OutgoingMessage BuildPresenceQuery(const PresenceQueryFields& fields);
OutgoingMessage BuildPresence(const PresenceFields& fields);

// Sign mail: the phone told how many wait, and the mail server's link to the directory (see
// namespace number_check). The link's builders leave the MAC zero: the link's key fills it in.
OutgoingMessage BuildMailWaiting(uint16_t count);
struct KeyQueryFields {
  std::string asker;
  uint64_t nonce = 0;
  std::string number;
  bool operator==(const KeyQueryFields&) const = default;
};
struct KeyAnswerFields {
  uint64_t nonce = 0;
  std::string number;
  uint8_t status = 0;  // KeyStatus
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 64> signature{};
  bool operator==(const KeyAnswerFields&) const = default;
};
OutgoingMessage BuildKeyQuery(const KeyQueryFields& fields);
KeyQueryFields ParseKeyQuery(const MessageView& message);
OutgoingMessage BuildKeyAnswer(const KeyAnswerFields& fields);
// The bytes a KeyAnswer's signature covers: from its value to its signature, as it carries them.
std::array<uint8_t, number_check::kKeyAnswerSignature - number_check::kKeyAnswerNonce> KeyAnswerSigned(
    const KeyAnswerFields& fields);
KeyAnswerFields ParseKeyAnswer(const MessageView& message);
uint16_t ParseMailWaiting(const MessageView& message);
struct LinkFields {
  uint8_t kind = 0;  // kLinkKeyQuery, kLinkKeyAnswer or kLinkMailCount
  uint64_t value = 0;
  int64_t unixMs = 0;
  std::string number;
  bool bound = false;                 // answer: the number is held by a key
  std::array<uint8_t, 32> key{};      // answer: that key
  uint16_t count = 0;                 // mail count
  bool operator==(const LinkFields&) const = default;
};
OutgoingMessage BuildLink(const LinkFields& fields);
LinkFields ParseLink(const MessageView& message);
// Where a link message of this kind carries its MAC; 0 for any other kind.
size_t LinkMacOffset(uint8_t kind);

// Which number-check message a ProbeRsp-typed datagram is: 0 when it is none.
uint8_t NumberCheckKind(const MessageView& message);
NumberQueryFields ParseNumberQuery(const MessageView& message);
KeyHelloFields ParseKeyHello(const MessageView& message);
KeyChallengeFields ParseKeyChallenge(const MessageView& message);
KeyProofFields ParseKeyProof(const MessageView& message);
NumberHeldFields ParseNumberHeld(const MessageView& message);
NumberMovedFields ParseNumberMoved(const MessageView& message);
SearchFields ParseSearch(const MessageView& message);
// The counts are held to what the message holds and to the kinds' limits.
SearchMatchesFields ParseSearchMatches(const MessageView& message);
PresenceQueryFields ParsePresenceQuery(const MessageView& message);
PresenceFields ParsePresence(const MessageView& message);

}  // namespace protocol
