// The wire protocol: the MessageHeader, the layout of every message, a builder for each message
// and parsers for the messages a phone or the directory server reads.
//
// Every message is a six-byte header (magic 0x11, type, little-endian total length, little-endian
// value) followed by a payload of fixed-width fields. Builders take every field as an argument
// and fill a buffer cleared to zero; readers take bytes beyond the end of a message as zero.
// Plain functions and values without any shared state: any thread, any program.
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

#include "core/wide_text.h"

namespace protocol {

inline constexpr uint8_t kMessageMagic = 0x11;
inline constexpr size_t kHeaderLength = 6;
inline constexpr size_t kSmallMessageCapacity = 1024;
inline constexpr size_t kVideoMessageCapacity = 32768;
inline constexpr size_t kMaxVideoFrameBytes = kVideoMessageCapacity - kHeaderLength;  // 32762

enum MessageType : uint8_t {
  kCallSetupReq = 1,
  kCallAccept = 2,
  kCallReject = 3,
  kCallBusy = 4,
  kCalleeUnavailable = 5,
  kCallSetupReqAck = 6,
  kCallSetupDummyReq = 7,
  kCallSetupDummyRsp = 8,
  kCallRelease = 17,
  kSeqMismatchReport = 33,
  kProbeReq = 34,
  kProbeRsp = 35,
  kVideoData = 49,
  kChatText = 50,
  kVideoHiddenState = 51,
  kCallCancel = 52,
  kKeepAlive = 65,
  kOnlineListPage = 66,
  kLookupReq = 67,
  kPeerInfo = 68,
  kCallReport = 69,
};

// Header field offsets.
inline constexpr size_t kMagicOffset = 0;
inline constexpr size_t kTypeOffset = 1;
inline constexpr size_t kLengthOffset = 2;
inline constexpr size_t kValueOffset = 4;

// SetupBody: CallSetupReq, CallAccept, CallReject, CallSetupDummyReq; CallBusy and CallCancel are read so.
namespace setup {
inline constexpr size_t kLength = 106;
inline constexpr size_t kPhoneNumber = 6, kPhoneNumberWidth = 16;
inline constexpr size_t kPublicIp = 22, kIpWidth = 20;
inline constexpr size_t kPublicPort = 42;
inline constexpr size_t kUserName = 44, kUserNameWidth = 32;
inline constexpr size_t kFormatCode = 76;
inline constexpr size_t kWidth = 78;
inline constexpr size_t kHeight = 80;
inline constexpr size_t kGreeting = 82, kGreetingWidth = 24;
inline constexpr uint16_t kFormatWithSize = 1005;
inline constexpr const char* kRequestGreeting = "hello, are you there?";
inline constexpr const char* kAnswerGreeting = "welcome! enjoy the call!";
}  // namespace setup

namespace keep_alive {
inline constexpr size_t kLength = 124;
inline constexpr size_t kPhoneNumber = 6, kLocalIp = 22, kLocalPort = 42, kUserName = 44, kVersion = 76,
                        kVersionWidth = 16, kDeviceId = 92, kDeviceIdWidth = 21, kStatus = 114, kMarker = 116,
                        kMarkerWidth = 8;
inline constexpr const char* kVersionText = "1.0.5";
inline constexpr const char* kMarkerText = "keep alive";
}  // namespace keep_alive

namespace list_page {
inline constexpr size_t kPublicIp = 6, kPublicPort = 26, kPageNumber = 28, kLastPage = 30, kEntryCount = 32,
                        kTotal = 34, kFirstEntry = 36, kEntrySize = 50;
inline constexpr size_t kEntryStatus = 0, kEntryPhoneNumber = 2, kEntryUserName = 18;
inline constexpr int kEntriesPerPage = 20;
}  // namespace list_page

namespace lookup {
inline constexpr size_t kLength = 38, kOwnNumber = 6, kCalledNumber = 22;
}

namespace peer_info {
inline constexpr size_t kMinimumLength = 90;
inline constexpr size_t kInitiator = 6, kPeerPhoneNumber = 8, kPeerUserName = 24, kPeerUserNameWidth = 20,
                        kPeerValue = 44, kPeerIp = 46, kPeerPort = 66, kOwnPublicIp = 68, kOwnPublicPort = 88;
}  // namespace peer_info

namespace call_report {
inline constexpr size_t kLength = 134;
inline constexpr size_t kAcknowledged = 6, kInitiator = 8, kDialState = 10, kRepetitions = 12, kPeerPhoneNumber = 14,
                        kPeerUserName = 30, kPeerValue = 50, kPeerIp = 52, kPeerPort = 72, kOwnPhoneNumber = 74,
                        kOwnLocalIp = 90, kOwnLocalPort = 110, kOwnPublicIp = 112, kOwnPublicPort = 132;
}  // namespace call_report

namespace seq_mismatch {
inline constexpr size_t kLength = 10, kReceived = 6, kExpected = 8;
}

namespace probe {
inline constexpr size_t kLength = 12, kFirstWord = 6, kHighWord = 8, kLowWord = 10;
}

inline constexpr size_t kVideoHiddenStateLength = 7;

// Orvane's own messages between two Orvane phones, carried in ProbeRsp-typed datagrams (which
// every phone ignores when they come over UDP): the tag "ORVQ", a version and a kind, then the
// kind's fields. Header value 0.
namespace quality {
inline constexpr size_t kTag = 6, kTagWidth = 4, kVersion = 10, kKind = 11;
inline constexpr const char* kTagText = "ORVQ";
inline constexpr uint8_t kVersionNumber = 1;
enum Kind : uint8_t { kCapabilities = 1, kReceiverReport = 2, kLiveText = 3 };
// Capabilities: the largest picture and rate this phone shows, whether it has heard the peer's,
// and whether it takes text as it is typed (LiveText).
inline constexpr size_t kCapabilitiesLength = 20;
inline constexpr size_t kMaxWidth = 12, kMaxHeight = 14, kMaxRate = 16, kFlags = 18;
inline constexpr uint16_t kHeardYours = 1, kTakesLiveText = 2;
// LiveText: the chat line being typed, as it stands now, and the lines last finished. The
// transmission's sequence number, the count of records, then each record: the line's number (the
// sender's lines of the call counted from 0), whether it is finished, and its UTF-8 text.
inline constexpr size_t kLiveSequence = 12, kLiveRecordCount = 14, kLiveRecords = 16;
inline constexpr size_t kLiveTextHeaderLength = 16;
inline constexpr size_t kRecordLine = 0, kRecordFinished = 2, kRecordLength = 4, kRecordHeader = 6;
inline constexpr size_t kMaxLiveRecords = 3;
// ReceiverReport: what arrived of the peer's VideoData since the last report.
inline constexpr size_t kReportLength = 32;
inline constexpr size_t kReportNumber = 12, kExpected = 14, kLost = 16, kBytesLow = 18, kBytesHigh = 20,
                        kPictures = 22, kLastSequence = 24, kArrivalLow = 26, kArrivalHigh = 28, kIntervalMs = 30;
}  // namespace quality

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

// Orvane's own messages for a private call between two Orvane phones, in ProbeRsp-typed
// datagrams too: the tag "ORVP", a version and a kind. The caller commits to its ephemeral key
// (Commit), the callee answers with its own (Key), the caller reveals its key and confirms
// (Reveal), the callee confirms (Confirm); from then on every call message between the two
// travels inside a Sealed one. Header value 0.
namespace private_call {
inline constexpr const char* kTagText = "ORVP";
inline constexpr uint8_t kVersionNumber = 1;
enum Kind : uint8_t { kCommit = 1, kKey = 2, kReveal = 3, kConfirm = 4, kSealed = 5 };
inline constexpr size_t kKeyWidth = 32, kMacWidth = 32, kSignatureWidth = 64;
// Every kind: the call's value (the CallSetupReq's header value) that the message belongs to.
inline constexpr size_t kCallValue = 12;
// Commit and Key: what the sender can do, its device identifier and its device's signing key, then
// the commitment to the caller's ephemeral key (Commit) or the callee's ephemeral key (Key).
inline constexpr size_t kFlags = 14, kDeviceId = 16, kDeviceIdWidth = 21, kDeviceKey = 40, kKeyOrCommitment = 72;
inline constexpr size_t kHelloLength = 104;
inline constexpr uint16_t kCanSeal = 1, kCanQuality = 2;
// Reveal: the caller's ephemeral key and its confirmation; Confirm: the callee's confirmation.
inline constexpr size_t kRevealKey = 16, kRevealMac = 48, kRevealSignature = 80, kRevealLength = 144;
inline constexpr size_t kConfirmMac = 16, kConfirmSignature = 48, kConfirmLength = 112;
// Sealed: the key's epoch and the sender's counter in clear, then the sealed message (its own
// header and body) and the 16-byte tag. The first kSealedPrefix bytes are authenticated with it.
inline constexpr size_t kEpoch = 14, kCounter = 16, kSealedPrefix = 24, kSealTag = 16;
inline constexpr size_t kSealOverhead = kSealedPrefix + kSealTag;
}  // namespace private_call

// A received message: a view of its bytes. Reads past the end give zero.
struct MessageView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  uint8_t Byte(size_t offset) const { return offset < size ? data[offset] : 0; }
  uint16_t U16(size_t offset) const {
    return static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
  }
  uint8_t Type() const { return Byte(kTypeOffset); }
  uint16_t Value() const { return U16(kValueOffset); }
  // Up to the terminator, at most width - 1 characters.
  std::string Text(size_t offset, size_t width) const;
  // The UTF-16LE text from offset up to its terminator or the end of the message.
  std::u16string WideText(size_t offset) const;
};

void WriteHeader(uint8_t* message, uint8_t type, uint16_t totalLength, uint16_t value);

// An outgoing message of at most Capacity bytes, cleared to zero when made. Writes past the
// capacity are cut.
template <size_t Capacity>
struct BasicOutgoingMessage {
  std::array<uint8_t, Capacity> bytes{};
  uint16_t length = 0;

  BasicOutgoingMessage(uint8_t type, uint16_t totalLength, uint16_t value) : length(totalLength) {
    WriteHeader(bytes.data(), type, totalLength, value);
  }
  void PutU16(size_t offset, uint16_t v) {
    if (offset + 2 > bytes.size()) return;
    bytes[offset] = static_cast<uint8_t>(v & 0xff);
    bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  // The text and a terminator, at most width - 1 bytes cut between two characters; the field is
  // already zero.
  void PutText(size_t offset, size_t width, std::string_view text) {
    if (width == 0) return;
    text = core::Utf8Field(text, width - 1);
    PutBytes(offset, width - 1, text.data(), text.size());
  }
  // Exactly min(size, width) bytes, without a terminator.
  void PutBytes(size_t offset, size_t width, const void* source, size_t size) {
    if (offset >= bytes.size()) return;
    const size_t count = std::min({width, size, bytes.size() - offset});
    if (count > 0) std::memcpy(bytes.data() + offset, source, count);
  }
  MessageView View() const& { return MessageView{bytes.data(), std::min<size_t>(length, Capacity)}; }
  MessageView View() const&& = delete;  // a view must not outlive its message
};

using OutgoingMessage = BasicOutgoingMessage<kSmallMessageCapacity>;

// SetupBody as a sender fills it: CallSetupReq, CallAccept and CallReject carry all of it,
// CallSetupDummyReq only the phone number, public address and picture format.
struct SetupFields {
  std::string phoneNumber;
  std::string publicIp;
  uint16_t publicPort = 0;
  std::string userName;
  uint16_t formatCode = 0;
};

// KeepAlive as the phone fills it.
struct KeepAliveFields {
  std::string phoneNumber;
  std::string localIp;
  std::string userName;
  std::string deviceIdHex;
  bool inCall = false;
};

// CallReport: the outcome of one setup attempt.
struct CallReportFields {
  uint16_t acknowledged = 0, initiator = 0, dialState = 0, repetitions = 0;
  std::string peerPhoneNumber, peerUserName;
  uint16_t peerValue = 0;
  std::string peerIp;
  uint16_t peerPort = 0;
  std::string ownPhoneNumber, ownLocalIp;
  uint16_t ownLocalPort = 0;
  std::string ownPublicIp;
  uint16_t ownPublicPort = 0;
};

// PeerInfo: the directory server's pairing, to one party.
struct PeerInfoFields {
  bool initiator = false;
  std::string peerPhoneNumber, peerUserName;
  uint16_t peerValue = 0;
  std::string peerIp;
  uint16_t peerPort = 0;
  std::string ownPublicIp;
  uint16_t ownPublicPort = 0;
  bool operator==(const PeerInfoFields&) const = default;
};

// Builders: the exact message each sender sends.
OutgoingMessage BuildCallSetupReq(uint16_t value, const SetupFields& sender);
OutgoingMessage BuildCallSetupDummyReq(const SetupFields& sender);
// CallSetupReqAck or CallSetupDummyRsp for a request.
OutgoingMessage BuildSetupReply(MessageType replyType, const MessageView& request);
OutgoingMessage BuildCallAnswer(bool accepted, const SetupFields& sender);
OutgoingMessage BuildCallRelease();
OutgoingMessage BuildSeqMismatchReport(uint16_t received, uint16_t expected);
OutgoingMessage BuildProbeRsp(const MessageView& probe);
// The line's characters and terminator, cut to what the message buffer holds.
OutgoingMessage BuildChatText(std::u16string_view text, uint16_t value);
OutgoingMessage BuildVideoHiddenState(bool hidden);
OutgoingMessage BuildKeepAlive(uint16_t sequence, const KeepAliveFields& fields);
OutgoingMessage BuildLookupReq(uint16_t sequence, const std::string& ownNumber, const std::string& calledNumber);
OutgoingMessage BuildCallReport(uint16_t sequence, const CallReportFields& fields);
OutgoingMessage BuildPeerInfo(uint16_t value, const PeerInfoFields& fields);
// CallBusy, read like a setup message up to the end of its user name: the busy user's number and name.
OutgoingMessage BuildCallBusy(uint16_t value, const std::string& phoneNumber, const std::string& userName);
OutgoingMessage BuildCalleeUnavailable(uint16_t value);
// Writes a VideoData of the frame's first min(n, 32762) bytes into buffer; returns its length,
// or 0 when the buffer is too small.
size_t BuildVideoData(uint8_t* buffer, size_t capacity, const uint8_t* frame, uint16_t value, size_t n);

// Orvane's own messages (see namespace quality).
struct CapabilityFields {
  uint16_t maxWidth = 0, maxHeight = 0, maxRate = 0;
  bool heardYours = false;
  bool takesLiveText = false;
  bool operator==(const CapabilityFields&) const = default;
};
struct LiveTextRecord {
  uint16_t line = 0;
  bool finished = false;
  std::string text;  // UTF-8
  bool operator==(const LiveTextRecord&) const = default;
};
struct LiveTextFields {
  uint16_t sequence = 0;
  std::vector<LiveTextRecord> records;
  bool operator==(const LiveTextFields&) const = default;
};
struct ReceiverReportFields {
  uint16_t reportNumber = 0;
  uint16_t expected = 0;       // VideoData the sequence numbers say were sent in the interval
  uint16_t lost = 0;           // of which never arrived
  uint32_t bytes = 0;          // VideoData bytes that arrived
  uint16_t pictures = 0;       // pictures decoded
  uint16_t lastSequence = 0;   // the last VideoData that arrived
  uint32_t lastArrivalTick = 0;  // when, on the receiver's clock (ms)
  uint16_t intervalMs = 0;     // since the last report
  bool operator==(const ReceiverReportFields&) const = default;
};
OutgoingMessage BuildCapabilities(const CapabilityFields& fields);
OutgoingMessage BuildReceiverReport(const ReceiverReportFields& fields);
// The records in their order, as many as fit whole in a message (at most kMaxLiveRecords); how
// many went in is the message's record count.
OutgoingMessage BuildLiveText(const LiveTextFields& fields);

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

// The handshake of a private call (see namespace private_call).
using KeyBytes = std::array<uint8_t, private_call::kKeyWidth>;
using MacBytes = std::array<uint8_t, private_call::kMacWidth>;
using SignatureBytes = std::array<uint8_t, private_call::kSignatureWidth>;
struct HelloFields {
  uint16_t callValue = 0;
  uint16_t flags = 0;
  std::string deviceIdHex;
  KeyBytes deviceKey{};
  KeyBytes keyOrCommitment{};
  bool operator==(const HelloFields&) const = default;
};
struct RevealFields {
  uint16_t callValue = 0;
  KeyBytes ephemeralKey{};
  MacBytes mac{};
  SignatureBytes signature{};
  bool operator==(const RevealFields&) const = default;
};
struct ConfirmFields {
  uint16_t callValue = 0;
  MacBytes mac{};
  SignatureBytes signature{};
  bool operator==(const ConfirmFields&) const = default;
};
// kind: kCommit or kKey.
OutgoingMessage BuildHello(uint8_t kind, const HelloFields& fields);
OutgoingMessage BuildReveal(const RevealFields& fields);
OutgoingMessage BuildConfirm(const ConfirmFields& fields);
// Writes a Sealed message's clear prefix (header with the whole length, tag, kind, value, epoch,
// counter) at the front of buffer, whose first totalLength bytes it will be.
void WriteSealedPrefix(uint8_t* buffer, uint16_t totalLength, uint16_t callValue, uint16_t epoch, uint64_t counter);

// Parsers: the fields a receiver reads, missing bytes taken as zero.
struct SetupBody {
  std::string phoneNumber;
  std::string publicIp;
  uint16_t publicPort = 0;
  std::string userName;
  uint16_t formatCode = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};
SetupBody ParseSetupBody(const MessageView& message);
PeerInfoFields ParsePeerInfo(const MessageView& message);
KeepAliveFields ParseKeepAlive(const MessageView& message);
CallReportFields ParseCallReport(const MessageView& message);
// Whether phones send messages of this type to each other in a call (what a relay passes on); the
// rest is between a phone and the directory server.
bool TravelsBetweenPhones(uint8_t type);
// Which of Orvane's own messages a ProbeRsp-typed datagram is: 0 when it is none (a ProbeRsp of
// another phone, another tag or version, or shorter than its kind).
uint8_t QualityKind(const MessageView& message);
CapabilityFields ParseCapabilities(const MessageView& message);
ReceiverReportFields ParseReceiverReport(const MessageView& message);
// std::nullopt when a record runs past the message or there are more than kMaxLiveRecords.
std::optional<LiveTextFields> ParseLiveText(const MessageView& message);
// Which private-call message a ProbeRsp-typed datagram is: 0 when it is none (Sealed needs its
// prefix and a tag at least).
uint8_t PrivateCallKind(const MessageView& message);
HelloFields ParseHello(const MessageView& message);
RevealFields ParseReveal(const MessageView& message);
ConfirmFields ParseConfirm(const MessageView& message);
struct SealedPrefix {
  uint16_t callValue = 0;
  uint16_t epoch = 0;
  uint64_t counter = 0;
};
SealedPrefix ParseSealedPrefix(const MessageView& message);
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
