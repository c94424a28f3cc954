/*
 * Builds and reads the number_check extension messages, by which numbers are queried, searched and
 * watched, keys proven and fetched, and waiting mail counted. A builder starts from
 * NumberCheckMessage with the final length and writes its fields at fixed offsets; the matching
 * parser reads the same offsets back. Parsers take the message to be of their kind, so
 * NumberCheckKind comes first and its answer picks the parser. KeyProofSigned and KeyAnswerSigned
 * go through the builders to get the bytes a signature covers, so a layout change alters those
 * too. No state is kept between calls.
 */
#include "protocol/directory_extension.h"

#include <algorithm>
#include <cstring>

#include "protocol/call_messages.h"
#include "protocol/extension.h"

namespace protocol {

namespace {

// Gives the builders the same tag and version that NumberCheckKind looks for. The length is the
// whole message's, header included, so a builder with a list has to settle its count before
// calling this.
OutgoingMessage NumberCheckMessage(uint8_t kind, uint16_t length) {
  return ExtensionMessage(number_check::kTagText, number_check::kVersionNumber, kind, length);
}

}  // namespace

OutgoingMessage BuildNumberQuery(const NumberQueryFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kNumberQuery, kQueryLength);
  m.PutText(kNumber, kNumberWidth, fields.number);
  m.PutText(kDevice, kDeviceWidth, fields.deviceIdHex);
  PutU64(m, kQueryNonce, fields.nonce);
  return m;
}

OutgoingMessage BuildNumberHeld(const NumberHeldFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kNumberHeld, kHeldLength);
  m.PutText(kNumber, kNumberWidth, fields.number);
  PutU64(m, kHeldNonce, fields.nonce);
  return m;
}

OutgoingMessage BuildNumberMoved(const NumberMovedFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kNumberMoved, kMovedLength);
  m.PutText(kNumber, kNumberWidth, fields.number);
  // The number and nonce sit at the same offsets as in BuildNumberHeld's message; moving either
  // offset changes both layouts.
  PutU64(m, kHeldNonce, fields.nonce);
  // The signed time travels as its 64-bit pattern and ParseNumberMoved casts it back, so even a
  // negative value survives: -1 goes out as all one bits and returns as -1.
  PutU64(m, kMovedAt, static_cast<uint64_t>(fields.movedUnixMs));
  m.bytes[kMovedStillAway] = fields.stillAway ? 1 : 0;
  return m;
}

// Supplies ExtensionKind with the length that belongs to each kind, or 0 for a kind not listed. A
// new kind needs its case here as well as its builder and parser.
uint8_t NumberCheckKind(const MessageView& message) {
  return ExtensionKind(message, number_check::kTagText, number_check::kVersionNumber, [](uint8_t kind) -> size_t {
    using namespace number_check;
    switch (kind) {
      case kNumberQuery: return kQueryLength;
      case kNumberHeld: return kHeldLength;
      case kKeyHello: return kKeyHelloLength;
      // Both kinds come from BuildKeyChallenge with one layout, hence one length.
      case kKeyChallenge:
      case kKeyAccepted: return kChallengeLength;
      case kKeyProof: return kProofLength;
      case kSearch: return kSearchLength;
      // For the kinds that carry a list this is only the part before the first entry, as the
      // list's length varies. Their parsers work out for themselves how many entries really
      // arrived.
      case kSearchMatches: return kMatchesHeaderLength;
      case kPresenceQuery: return kPresenceQueryHeaderLength;
      case kPresence: return kPresenceHeaderLength;
      case kMailWaiting: return kMailWaitingLength;
      case kLinkKeyQuery: return kLinkQueryLength;
      case kLinkKeyAnswer: return kLinkAnswerLength;
      case kLinkMailCount: return kLinkCountLength;
      case kKeyQuery: return kKeyQueryLength;
      case kKeyAnswer: return kKeyAnswerLength;
      case kNumberMoved: return kMovedLength;
      default: return 0;
    }
  });
}

NumberQueryFields ParseNumberQuery(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kNumber, kNumberWidth), message.Text(kDevice, kDeviceWidth), U64(message, kQueryNonce)};
}

NumberHeldFields ParseNumberHeld(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kNumber, kNumberWidth), U64(message, kHeldNonce)};
}

// Only a byte of exactly 1 reads as still away; 0 and every other value read as false.
NumberMovedFields ParseNumberMoved(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kNumber, kNumberWidth), U64(message, kHeldNonce), static_cast<int64_t>(U64(message, kMovedAt)),
          message.Byte(kMovedStillAway) == 1};
}

OutgoingMessage BuildSearch(const SearchFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kSearch, kSearchLength);
  m.PutText(kAsker, kNumberWidth, fields.asker);
  PutU64(m, kAskerNonce, fields.nonce);
  m.PutText(kSearchText, kSearchTextWidth, fields.text);
  return m;
}

// Matches past kMaxMatches are left out, while the total goes out as the caller gave it, so a
// reader can see that there were more than it received.
OutgoingMessage BuildSearchMatches(const SearchMatchesFields& fields) {
  using namespace number_check;
  const size_t count = std::min<size_t>(fields.matches.size(), kMaxMatches);
  // The length follows the matches actually sent: with entries of 50 bytes, three matches make it
  // kFirstMatch + 150.
  OutgoingMessage m = NumberCheckMessage(kSearchMatches, static_cast<uint16_t>(kFirstMatch + count * list_page::kEntrySize));
  PutU64(m, kAnswerNonce, fields.nonce);
  m.bytes[kOutcome] = fields.outcome;
  m.bytes[kAnswerCount] = static_cast<uint8_t>(count);
  m.PutU16(kMatchTotal, fields.total);
  for (size_t i = 0; i < count; ++i) {
    // Entries have the layout of the user list's pages: status at 0, number at 2, name at 18. The
    // third entry, i = 2, starts 100 bytes after the first.
    const size_t at = kFirstMatch + i * list_page::kEntrySize;
    m.PutU16(at + list_page::kEntryStatus, fields.matches[i].status);
    m.PutText(at + list_page::kEntryPhoneNumber, kNumberWidth, fields.matches[i].number);
    m.PutText(at + list_page::kEntryUserName, kMatchNameWidth, fields.matches[i].name);
  }
  return m;
}

OutgoingMessage BuildPresenceQuery(const PresenceQueryFields& fields) {
  using namespace number_check;
  // A longer list is cut to kMaxPresenceNumbers, so a caller with more numbers has to spread them
  // over several queries.
  const size_t count = std::min<size_t>(fields.numbers.size(), kMaxPresenceNumbers);
  OutgoingMessage m =
      NumberCheckMessage(kPresenceQuery, static_cast<uint16_t>(kPresenceNumbers + count * kNumberWidth));
  m.PutText(kAsker, kNumberWidth, fields.asker);
  PutU64(m, kAskerNonce, fields.nonce);
  m.PutU16(kPresenceCount, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) m.PutText(kPresenceNumbers + i * kNumberWidth, kNumberWidth, fields.numbers[i]);
  return m;
}

// The answer holds one byte per status and no numbers, so a reader can match a status to its
// number only by position. The statuses therefore have to stay in a known order, and the nonce is
// what ties the answer to a query.
OutgoingMessage BuildPresence(const PresenceFields& fields) {
  using namespace number_check;
  const size_t count = std::min<size_t>(fields.statuses.size(), kMaxPresenceNumbers);
  OutgoingMessage m = NumberCheckMessage(kPresence, static_cast<uint16_t>(kPresenceStatuses + count));
  PutU64(m, kAnswerNonce, fields.nonce);
  m.bytes[kOutcome] = fields.outcome;
  m.bytes[kAnswerCount] = static_cast<uint8_t>(count);
  m.PutBytes(kPresenceStatuses, count, fields.statuses.data(), count);
  return m;
}

SearchFields ParseSearch(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kAsker, kNumberWidth), U64(message, kAskerNonce), message.Text(kSearchText, kSearchTextWidth)};
}

SearchMatchesFields ParseSearchMatches(const MessageView& message) {
  using namespace number_check;
  SearchMatchesFields fields{U64(message, kAnswerNonce), message.Byte(kOutcome), message.U16(kMatchTotal), {}};
  // Counts only entries that arrived whole: 120 bytes after kFirstMatch give 2, and the last 20
  // are ignored. The comparison comes first because the sizes are unsigned, and subtracting from a
  // shorter message would wrap to a huge number.
  const size_t whole = message.size > kFirstMatch ? (message.size - kFirstMatch) / list_page::kEntrySize : 0;
  // The declared count is only an upper bound. If 5 matches are declared but 2 arrived whole, 2
  // are read, and the cap holds however long the message is.
  const size_t count = std::min<size_t>({message.Byte(kAnswerCount), whole, kMaxMatches});
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kFirstMatch + i * list_page::kEntrySize;
    fields.matches.push_back({message.U16(at + list_page::kEntryStatus),
                              message.Text(at + list_page::kEntryPhoneNumber, kNumberWidth),
                              message.Text(at + list_page::kEntryUserName, kMatchNameWidth)});
  }
  return fields;
}

PresenceQueryFields ParsePresenceQuery(const MessageView& message) {
  using namespace number_check;
  PresenceQueryFields fields{message.Text(kAsker, kNumberWidth), U64(message, kAskerNonce), {}};
  const size_t whole = message.size > kPresenceNumbers ? (message.size - kPresenceNumbers) / kNumberWidth : 0;
  // Takes the least of what is declared, what arrived and what is allowed: 10 declared with room
  // for 3 gives 3.
  const size_t count = std::min<size_t>({message.U16(kPresenceCount), whole, kMaxPresenceNumbers});
  for (size_t i = 0; i < count; ++i) fields.numbers.push_back(message.Text(kPresenceNumbers + i * kNumberWidth, kNumberWidth));
  return fields;
}

PresenceFields ParsePresence(const MessageView& message) {
  using namespace number_check;
  PresenceFields fields{U64(message, kAnswerNonce), message.Byte(kOutcome), {}};
  // A status is a single byte, so the bytes left are already the number of statuses and need no
  // division.
  const size_t present = message.size > kPresenceStatuses ? message.size - kPresenceStatuses : 0;
  const size_t count = std::min<size_t>({message.Byte(kAnswerCount), present, kMaxPresenceNumbers});
  for (size_t i = 0; i < count; ++i) fields.statuses.push_back(message.Byte(kPresenceStatuses + i));
  return fields;
}

namespace {

// Writes the fields that KeyHello and KeyProof have in common, at the same offsets in both;
// KeyHelloOf reads them back for both. A change here also changes the bytes that KeyProofSigned
// returns.
void PutKeyHello(OutgoingMessage& m, const KeyHelloFields& fields) {
  using namespace number_check;
  m.PutText(kNumber, kNumberWidth, fields.number);
  m.PutText(kKeyDevice, keep_alive::kDeviceIdWidth, fields.deviceIdHex);
  m.PutBytes(kKeyPublicKey, fields.key.size(), fields.key.data(), fields.key.size());
}

KeyHelloFields KeyHelloOf(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kNumber, kNumberWidth), message.Text(kKeyDevice, keep_alive::kDeviceIdWidth),
          BytesAt<32>(message, kKeyPublicKey)};
}

}  // namespace

OutgoingMessage BuildKeyHello(const KeyHelloFields& fields) {
  OutgoingMessage m = NumberCheckMessage(number_check::kKeyHello, number_check::kKeyHelloLength);
  PutKeyHello(m, fields);
  return m;
}

namespace {

// Writes the address with its highest byte first, by shifts of 24, 16, 8 and 0: 0x0A0B0C0D becomes
// 0A, 0B, 0C, 0D. The port follows at offset + 4.
void PutSeenAddress(OutgoingMessage& m, size_t offset, const SeenAddress& seen) {
  for (size_t i = 0; i < 4; ++i) m.bytes[offset + i] = static_cast<uint8_t>(seen.address >> (24 - 8 * i));
  m.PutU16(offset + 4, seen.port);
}

// Undoes PutSeenAddress: each step moves the bytes read so far up by eight bits and puts the next
// one below them, so 0A then 0B gives 0x0A0B.
SeenAddress SeenAddressAt(const MessageView& message, size_t offset) {
  SeenAddress seen;
  for (size_t i = 0; i < 4; ++i) seen.address = (seen.address << 8) | message.Byte(offset + i);
  seen.port = message.U16(offset + 4);
  return seen;
}

}  // namespace

// Serves both kKeyChallenge and kKeyAccepted, which the caller chooses by kind. ParseKeyChallenge
// reads either and does not return which it was.
OutgoingMessage BuildKeyChallenge(uint8_t kind, const KeyChallengeFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kind, kChallengeLength);
  m.PutText(kNumber, kNumberWidth, fields.number);
  m.PutBytes(kChallengeNonce, kChallengeNonceWidth, fields.nonce.data(), fields.nonce.size());
  PutSeenAddress(m, kChallengeAddress, fields.seen);
  return m;
}

// Repeats the whole hello before the nonce, so the proof can be read without the earlier KeyHello
// at hand.
OutgoingMessage BuildKeyProof(const KeyProofFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kKeyProof, kProofLength);
  PutKeyHello(m, fields.hello);
  m.PutBytes(kProofNonce, kChallengeNonceWidth, fields.nonce.data(), fields.nonce.size());
  m.PutBytes(kProofSignature, fields.signature.size(), fields.signature.data(), fields.signature.size());
  PutSeenAddress(m, kProofAddress, fields.seen);
  return m;
}

// Leaves the signature field out, so the result is the same before signing and after. A signer can
// call it with the signature still unset, and a verifier with the fields ParseKeyProof returned.
std::array<uint8_t, 16 + 24 + 32 + 16 + number_check::kSeenAddressWidth> KeyProofSigned(const KeyProofFields& proof) {
  using namespace number_check;
  // The proof as it would be sent, from its number to its value, then its address: what the server
  // reads is what was signed.
  const OutgoingMessage m = BuildKeyProof(proof);
  std::array<uint8_t, 16 + 24 + 32 + 16 + kSeenAddressWidth> bytes{};
  // Must not exceed 16 + 24 + 32 + 16 = 88, the room the array leaves before the address;
  // otherwise the second copy would run past its end.
  constexpr size_t kUpToSignature = kProofSignature - kNumber;
  std::copy_n(m.bytes.begin() + kNumber, kUpToSignature, bytes.begin());
  std::copy_n(m.bytes.begin() + kProofAddress, kSeenAddressWidth, bytes.begin() + kUpToSignature);
  return bytes;
}

KeyHelloFields ParseKeyHello(const MessageView& message) { return KeyHelloOf(message); }

KeyChallengeFields ParseKeyChallenge(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kNumber, kNumberWidth), BytesAt<kChallengeNonceWidth>(message, kChallengeNonce),
          SeenAddressAt(message, kChallengeAddress)};
}

KeyProofFields ParseKeyProof(const MessageView& message) {
  using namespace number_check;
  return {KeyHelloOf(message), BytesAt<kChallengeNonceWidth>(message, kProofNonce), BytesAt<64>(message, kProofSignature),
          SeenAddressAt(message, kProofAddress)};
}

OutgoingMessage BuildMailWaiting(uint16_t count) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kMailWaiting, kMailWaitingLength);
  m.PutU16(kMailCount, count);
  return m;
}

OutgoingMessage BuildKeyQuery(const KeyQueryFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kKeyQuery, kKeyQueryLength);
  m.PutText(kAsker, kNumberWidth, fields.asker);
  PutU64(m, kAskerNonce, fields.nonce);
  m.PutText(kKeyQueryNumber, kNumberWidth, fields.number);
  return m;
}

KeyQueryFields ParseKeyQuery(const MessageView& message) {
  using namespace number_check;
  return {message.Text(kAsker, kNumberWidth), U64(message, kAskerNonce), message.Text(kKeyQueryNumber, kNumberWidth)};
}

OutgoingMessage BuildKeyAnswer(const KeyAnswerFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kKeyAnswer, kKeyAnswerLength);
  PutU64(m, kKeyAnswerNonce, fields.nonce);
  m.PutText(kKeyAnswerNumber, kNumberWidth, fields.number);
  m.bytes[kKeyAnswerStatus] = fields.status;
  m.PutBytes(kKeyAnswerKey, fields.key.size(), fields.key.data(), fields.key.size());
  m.PutBytes(kKeyAnswerSignature, fields.signature.size(), fields.signature.data(), fields.signature.size());
  return m;
}

// Returns the unbroken run from the nonce up to where the signature starts, which takes in the
// number, status and key. A field added to the answer is covered only if its offset lies in that
// run.
std::array<uint8_t, number_check::kKeyAnswerSignature - number_check::kKeyAnswerNonce> KeyAnswerSigned(
    const KeyAnswerFields& fields) {
  using namespace number_check;
  const OutgoingMessage m = BuildKeyAnswer(fields);
  std::array<uint8_t, kKeyAnswerSignature - kKeyAnswerNonce> bytes{};
  std::copy_n(m.bytes.begin() + kKeyAnswerNonce, bytes.size(), bytes.begin());
  return bytes;
}

KeyAnswerFields ParseKeyAnswer(const MessageView& message) {
  using namespace number_check;
  return {U64(message, kKeyAnswerNonce), message.Text(kKeyAnswerNumber, kNumberWidth), message.Byte(kKeyAnswerStatus),
          BytesAt<32>(message, kKeyAnswerKey), BytesAt<64>(message, kKeyAnswerSignature)};
}

uint16_t ParseMailWaiting(const MessageView& message) { return message.U16(number_check::kMailCount); }

// A result of 0 means the kind carries no MAC; it cannot be mistaken for a real place, since the
// message header starts there.
size_t LinkMacOffset(uint8_t kind) {
  using namespace number_check;
  return kind == kLinkKeyQuery ? kLinkQueryMac : kind == kLinkKeyAnswer ? kLinkAnswerMac : kind == kLinkMailCount ? kLinkCountMac : 0;
}

// The MAC closes the message, so its offset plus its width is the length; the kind must be one of
// the three LinkMacOffset knows. The MAC's own bytes are not written here: they depend on the
// finished fields and belong at LinkMacOffset.
OutgoingMessage BuildLink(const LinkFields& fields) {
  using namespace number_check;
  const size_t macAt = LinkMacOffset(fields.kind);
  OutgoingMessage m = NumberCheckMessage(fields.kind, static_cast<uint16_t>(macAt + kLinkMacWidth));
  PutU64(m, kLinkValue, fields.value);
  PutU64(m, kLinkTime, static_cast<uint64_t>(fields.unixMs));
  m.PutText(kLinkNumber, kNumberWidth, fields.number);
  // A kLinkKeyQuery has nothing beyond the common fields, so it takes neither branch.
  if (fields.kind == kLinkKeyAnswer) {
    m.bytes[kLinkBound] = fields.bound ? 1 : 0;
    m.PutBytes(kLinkKey, fields.key.size(), fields.key.data(), fields.key.size());
  } else if (fields.kind == kLinkMailCount) {
    m.PutU16(kLinkCount, fields.count);
  }
  return m;
}

// Fields that the kind does not carry keep the defaults of LinkFields, so a caller should look at
// kind before using bound, key or count. The MAC is not read here; checking it is a separate step
// on the message itself.
LinkFields ParseLink(const MessageView& message) {
  using namespace number_check;
  LinkFields fields;
  fields.kind = message.Byte(quality::kKind);
  fields.value = U64(message, kLinkValue);
  fields.unixMs = static_cast<int64_t>(U64(message, kLinkTime));
  fields.number = message.Text(kLinkNumber, kNumberWidth);
  if (fields.kind == kLinkKeyAnswer) {
    fields.bound = message.Byte(kLinkBound) == 1;
    fields.key = BytesAt<32>(message, kLinkKey);
  } else if (fields.kind == kLinkMailCount) {
    fields.count = message.U16(kLinkCount);
  }
  return fields;
}

}  // namespace protocol
