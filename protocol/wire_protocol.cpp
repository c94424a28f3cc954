/*
 * Turns field structs into datagrams and datagrams back into field structs, for call setup, video,
 * chat, keep-alive, lookup, call reports and Orvane's own tagged messages. A builder creates an
 * OutgoingMessage from a type, a total length and a header value, then puts each field at its
 * fixed offset; the matching parser reads the same offsets through a MessageView. Tagged messages
 * start in ExtensionMessage and are recognised by ExtensionKind, so QualityKind, NumberCheckKind
 * or PrivateCallKind has to name the kind before its parser is called. BuildVideoData and
 * WriteSealedPrefix write into the caller's buffer instead. The functions keep no state between
 * calls.
 */
#include "protocol/wire_protocol.h"

#include <algorithm>
#include <cstring>

namespace protocol {
namespace {

constexpr uint16_t kKeepAliveStatusIdle = 1;
// ParseKeepAlive compares with this value alone, so a status word other than 2 reads as not in a
// call.
constexpr uint16_t kKeepAliveStatusInCall = 2;
constexpr uint16_t kQcifWidth = 176;
constexpr uint16_t kQcifHeight = 144;

// The fields every setup message of a sender carries.
void PutSender(OutgoingMessage& m, const SetupFields& sender) {
  m.PutText(setup::kPhoneNumber, setup::kPhoneNumberWidth, sender.phoneNumber);
  m.PutText(setup::kPublicIp, setup::kIpWidth, sender.publicIp);
  m.PutU16(setup::kPublicPort, sender.publicPort);
  m.PutU16(setup::kFormatCode, sender.formatCode);
  // The picture size is the constant 176 x 144 and not a field of the sender. ParseSetupBody, on
  // the other side, hands back whatever size the peer wrote.
  m.PutU16(setup::kWidth, kQcifWidth);
  m.PutU16(setup::kHeight, kQcifHeight);
}

}  // namespace

// Reads up to the first zero byte, but never the last byte of the field, which is the terminator's
// place: a field 16 wide gives at most 15 characters. Writing the bound as i + 1 < width also
// makes a width of 0 give an empty string, where width - 1 would wrap round.
std::string MessageView::Text(size_t offset, size_t width) const {
  std::string text;
  for (size_t i = 0; i + 1 < width; ++i) {
    const uint8_t c = Byte(offset + i);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// Reads 16-bit units until a zero unit or the end of the datagram, so a missing terminator is no
// error. An odd last byte is dropped: with offset 8 and size 13 the units at 8 and 10 are read,
// and byte 12 is left. An offset at or past the end gives an empty string.
std::u16string MessageView::WideText(size_t offset) const {
  std::u16string text;
  for (size_t i = offset; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(U16(i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Length and value go out low byte first: 0x1234 becomes 34 12. totalLength counts the header as
// well as what follows it, and the caller's buffer must have room for the header, since no size is
// passed in.
void WriteHeader(uint8_t* message, uint8_t type, uint16_t totalLength, uint16_t value) {
  message[kMagicOffset] = kMessageMagic;
  message[kTypeOffset] = type;
  message[kLengthOffset] = static_cast<uint8_t>(totalLength & 0xff);
  message[kLengthOffset + 1] = static_cast<uint8_t>(totalLength >> 8);
  message[kValueOffset] = static_cast<uint8_t>(value & 0xff);
  message[kValueOffset + 1] = static_cast<uint8_t>(value >> 8);
}

OutgoingMessage BuildCallSetupReq(uint16_t value, const SetupFields& sender) {
  OutgoingMessage m(kCallSetupReq, setup::kLength, value);
  PutSender(m, sender);
  m.PutText(setup::kUserName, setup::kUserNameWidth, sender.userName);
  m.PutText(setup::kGreeting, setup::kGreetingWidth, setup::kRequestGreeting);
  return m;
}

// Carries the sender's fields but neither a user name nor a greeting, and its header value is
// fixed at 1 where BuildCallSetupReq takes one from its caller.
OutgoingMessage BuildCallSetupDummyReq(const SetupFields& sender) {
  OutgoingMessage m(kCallSetupDummyReq, setup::kLength, 1);
  PutSender(m, sender);
  return m;
}

// Answers with the request's own header value and sender fields, so the requester gets its own
// number and address back and not those of the phone that replies.
OutgoingMessage BuildSetupReply(MessageType replyType, const MessageView& request) {
  OutgoingMessage m(replyType, setup::kLength, request.Value());
  // The + 2 takes in both bytes of the port. One loop is enough because the number, the IP and the
  // port lie together with the port last; a field moved in between would be echoed too.
  for (size_t i = setup::kPhoneNumber; i < setup::kPublicPort + 2; ++i) m.bytes[i] = request.Byte(i);
  return m;
}

// Accept and reject have the same body, and the message type alone tells them apart.
OutgoingMessage BuildCallAnswer(bool accepted, const SetupFields& sender) {
  OutgoingMessage m(accepted ? kCallAccept : kCallReject, setup::kLength, 1);
  PutSender(m, sender);
  m.PutText(setup::kUserName, setup::kUserNameWidth, sender.userName);
  // The greeting's 24 characters fill the field: no terminator is sent.
  const std::string_view greeting = setup::kAnswerGreeting;
  m.PutBytes(setup::kGreeting, setup::kGreetingWidth, greeting.data(), greeting.size());
  return m;
}

// Has the full length of a setup message although no field is put into it.
OutgoingMessage BuildCallRelease() { return OutgoingMessage(kCallRelease, setup::kLength, 1); }

// The expected number is sent twice, as the header value and in the body beside the received one.
OutgoingMessage BuildSeqMismatchReport(uint16_t received, uint16_t expected) {
  OutgoingMessage m(kSeqMismatchReport, seq_mismatch::kLength, expected);
  m.PutU16(seq_mismatch::kReceived, received);
  m.PutU16(seq_mismatch::kExpected, expected);
  return m;
}

// The probe's first word comes back both as the header value and in its own place, followed by the
// other two words unchanged.
OutgoingMessage BuildProbeRsp(const MessageView& probe) {
  OutgoingMessage m(kProbeRsp, probe::kLength, probe.U16(probe::kFirstWord));
  for (size_t offset : {probe::kFirstWord, probe::kHighWord, probe::kLowWord}) m.PutU16(offset, probe.U16(offset));
  return m;
}

namespace {

// Orvane's own messages share their first twelve bytes: the ProbeRsp header, a tag, a version
// and a kind; quality's offsets are everyone's.
OutgoingMessage ExtensionMessage(const char* tag, uint8_t version, uint8_t kind, uint16_t length) {
  // The length is that of the whole message, header included, and the header value is 0. The tag
  // is copied as exactly four bytes without a terminator, so it must point to at least four; the
  // kind's own fields begin at byte 12.
  OutgoingMessage m(kProbeRsp, length, 0);
  m.PutBytes(quality::kTag, quality::kTagWidth, tag, quality::kTagWidth);
  m.bytes[quality::kVersion] = version;
  m.bytes[quality::kKind] = kind;
  return m;
}

// The kind of an extension message with this tag and version, when the message holds the whole
// length of its kind (lengthOf gives 0 for an unknown kind); else 0.
uint8_t ExtensionKind(const MessageView& message, const char* tag, uint8_t version, size_t (*lengthOf)(uint8_t kind)) {
  // This test has to come first: the memcmp below reads message.data directly, up to byte 9, and
  // needs those bytes to exist. Twelve bytes are also enough for the version at 10 and the kind at
  // 11.
  if (message.Type() != kProbeRsp || message.size < quality::kKind + 1) return 0;
  if (std::memcmp(message.data + quality::kTag, tag, quality::kTagWidth) != 0) return 0;
  if (message.Byte(quality::kVersion) != version) return 0;
  const uint8_t kind = message.Byte(quality::kKind);
  const size_t needed = lengthOf(kind);
  // Both the datagram and the length its header claims must cover the kind. Capabilities needs 20:
  // a datagram of 20 bytes whose header says 18 gives 0, while one of 24 bytes that says 24 is
  // accepted and its tail ignored. For kinds with a variable part, lengthOf gives the fixed part
  // only, and the parser has to bound the rest.
  return needed != 0 && message.size >= needed && message.U16(kLengthOffset) >= needed ? kind : 0;
}

OutgoingMessage QualityMessage(uint8_t kind, uint16_t length) {
  return ExtensionMessage(quality::kTagText, quality::kVersionNumber, kind, length);
}

OutgoingMessage NumberCheckMessage(uint8_t kind, uint16_t length) {
  return ExtensionMessage(number_check::kTagText, number_check::kVersionNumber, kind, length);
}

// Puts the call value here, once, so that the hello, reveal and confirm messages have it at the
// same offset, where WriteSealedPrefix puts it as well.
OutgoingMessage PrivateCallMessage(uint8_t kind, uint16_t length, uint16_t callValue) {
  OutgoingMessage m = ExtensionMessage(private_call::kTagText, private_call::kVersionNumber, kind, length);
  m.PutU16(private_call::kCallValue, callValue);
  return m;
}

// N is named at the call, as it cannot be deduced from the arguments. It must equal the width the
// builder wrote, such as 32 for a key or 64 for a signature.
template <size_t N>
std::array<uint8_t, N> BytesAt(const MessageView& message, size_t offset) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = message.Byte(offset + i);
  return bytes;
}

// Joins two words that have offsets of their own: 70000 travels as low 4464 and high 1, and 1 *
// 65536 + 4464 gives it back. The cast comes before the shift because a 16-bit value is promoted
// to int, where a high word of 0x8000 or more would reach the sign bit.
uint32_t U32(const MessageView& message, size_t low, size_t high) {
  return message.U16(low) | (static_cast<uint32_t>(message.U16(high)) << 16);
}

// Four 16-bit words, the lowest first; U64 reads them back in the same order, so the two must
// change together.
void PutU64(OutgoingMessage& m, size_t offset, uint64_t value) {
  for (size_t i = 0; i < 4; ++i) m.PutU16(offset + 2 * i, static_cast<uint16_t>(value >> (16 * i)));
}

uint64_t U64(const MessageView& message, size_t offset) {
  uint64_t value = 0;
  // Widened before the shift: the last word moves by 48 bits, more than an int can hold.
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint64_t>(message.U16(offset + 2 * i)) << (16 * i);
  return value;
}

}  // namespace

OutgoingMessage BuildCapabilities(const CapabilityFields& fields) {
  OutgoingMessage m = QualityMessage(quality::kCapabilities, quality::kCapabilitiesLength);
  m.PutU16(quality::kMaxWidth, fields.maxWidth);
  m.PutU16(quality::kMaxHeight, fields.maxHeight);
  m.PutU16(quality::kMaxRate, fields.maxRate);
  // Each flag has its own bit, so both together give 1 | 2 = 3. ParseCapabilities tests the bits
  // one by one, and further bits in the word do not disturb it.
  m.PutU16(quality::kFlags, static_cast<uint16_t>((fields.heardYours ? quality::kHeardYours : 0) |
                                                  (fields.takesLiveText ? quality::kTakesLiveText : 0)));
  return m;
}

// The two 32-bit numbers are cut into a low and a high word, which ParseReceiverReport joins
// through U32. Nothing here or there relates lost to expected, so code that works out a loss rate
// must deal with an expected of 0 itself.
OutgoingMessage BuildReceiverReport(const ReceiverReportFields& fields) {
  OutgoingMessage m = QualityMessage(quality::kReceiverReport, quality::kReportLength);
  m.PutU16(quality::kReportNumber, fields.reportNumber);
  m.PutU16(quality::kExpected, fields.expected);
  m.PutU16(quality::kLost, fields.lost);
  m.PutU16(quality::kBytesLow, static_cast<uint16_t>(fields.bytes));
  m.PutU16(quality::kBytesHigh, static_cast<uint16_t>(fields.bytes >> 16));
  m.PutU16(quality::kPictures, fields.pictures);
  m.PutU16(quality::kLastSequence, fields.lastSequence);
  m.PutU16(quality::kArrivalLow, static_cast<uint16_t>(fields.lastArrivalTick));
  m.PutU16(quality::kArrivalHigh, static_cast<uint16_t>(fields.lastArrivalTick >> 16));
  m.PutU16(quality::kIntervalMs, fields.intervalMs);
  return m;
}

// For LiveText only the 16 fixed bytes are required here. The records behind them are measured in
// ParseLiveText, which can still refuse a message that this function has named.
uint8_t QualityKind(const MessageView& message) {
  return ExtensionKind(message, quality::kTagText, quality::kVersionNumber, [](uint8_t kind) -> size_t {
    return kind == quality::kCapabilities ? quality::kCapabilitiesLength
           : kind == quality::kReceiverReport ? quality::kReportLength
           : kind == quality::kLiveText       ? quality::kLiveTextHeaderLength
                                              : 0;
  });
}

// Reads the fields without judging them, so QualityKind must have returned kCapabilities first.
// The values are matched to CapabilityFields by position: swapping two of its uint16_t members
// would compile and silently swap what they hold.
CapabilityFields ParseCapabilities(const MessageView& message) {
  return {message.U16(quality::kMaxWidth), message.U16(quality::kMaxHeight), message.U16(quality::kMaxRate),
          (message.U16(quality::kFlags) & quality::kHeardYours) != 0,
          (message.U16(quality::kFlags) & quality::kTakesLiveText) != 0};
}

// Works in two passes because the length must be known when the message is created: the first
// counts the records that fit, the second writes them.
OutgoingMessage BuildLiveText(const LiveTextFields& fields) {
  size_t length = quality::kLiveTextHeaderLength;
  size_t count = 0;
  for (const LiveTextRecord& record : fields.records) {
    const size_t needed = quality::kRecordHeader + record.text.size();
    // Stops at the first record that does not fit and does not try the later, shorter ones, so
    // what is sent is always the front of the list. With texts of 10 and 20 bytes the length grows
    // from 16 to 32 and then to 58.
    if (count == quality::kMaxLiveRecords || length + needed > kSmallMessageCapacity) break;
    length += needed;
    ++count;
  }
  OutgoingMessage m = QualityMessage(quality::kLiveText, static_cast<uint16_t>(length));
  m.PutU16(quality::kLiveSequence, fields.sequence);
  // The number of records written, not the number passed in, because the parser walks exactly this
  // many.
  m.bytes[quality::kLiveRecordCount] = static_cast<uint8_t>(count);
  size_t at = quality::kLiveRecords;
  for (size_t i = 0; i < count; ++i) {
    const LiveTextRecord& record = fields.records[i];
    m.PutU16(at + quality::kRecordLine, record.line);
    m.bytes[at + quality::kRecordFinished] = record.finished ? 1 : 0;
    m.PutU16(at + quality::kRecordLength, static_cast<uint16_t>(record.text.size()));
    // Width and size are the same, so the text is neither padded nor terminated and the next
    // record starts right behind it. An empty text leaves just the 6-byte record header.
    m.PutBytes(at + quality::kRecordHeader, record.text.size(), record.text.data(), record.text.size());
    at += quality::kRecordHeader + record.text.size();
  }
  return m;
}

std::optional<LiveTextFields> ParseLiveText(const MessageView& message) {
  // The header's length bounds the records as well as the datagram's.
  const size_t end = std::min<size_t>(message.size, message.U16(kLengthOffset));
  const size_t count = message.Byte(quality::kLiveRecordCount);
  // Having at least 16 bytes here is what keeps end - at in the loop from wrapping round, since at
  // starts at 16.
  if (end < quality::kLiveTextHeaderLength || count > quality::kMaxLiveRecords) return std::nullopt;
  LiveTextFields fields;
  fields.sequence = message.U16(quality::kLiveSequence);
  size_t at = quality::kLiveRecords;
  for (size_t i = 0; i < count; ++i) {
    // On each pass at is no greater than end, so the difference is the number of bytes left. One
    // record that does not fit rejects the whole message, with no partial result.
    if (end - at < quality::kRecordHeader) return std::nullopt;
    const size_t length = message.U16(at + quality::kRecordLength);
    // Compares what is left with the length, and the subtraction cannot wrap after the test above.
    // With end 30 and at 16, 14 bytes are left, 8 of them behind the record header: a length of 8
    // passes and 9 is refused.
    if (end - at - quality::kRecordHeader < length) return std::nullopt;
    LiveTextRecord record;
    record.line = message.U16(at + quality::kRecordLine);
    // Any byte but 0 counts as finished, though BuildLiveText writes 1.
    record.finished = message.Byte(at + quality::kRecordFinished) != 0;
    // The length is given, so a zero byte inside the text does not end it. Whether the bytes are
    // valid UTF-8 is not tested here.
    record.text.assign(reinterpret_cast<const char*>(message.data + at + quality::kRecordHeader), length);
    fields.records.push_back(std::move(record));
    at += quality::kRecordHeader + length;
  }
  return fields;
}

ReceiverReportFields ParseReceiverReport(const MessageView& message) {
  ReceiverReportFields f;
  f.reportNumber = message.U16(quality::kReportNumber);
  f.expected = message.U16(quality::kExpected);
  f.lost = message.U16(quality::kLost);
  f.bytes = U32(message, quality::kBytesLow, quality::kBytesHigh);
  f.pictures = message.U16(quality::kPictures);
  f.lastSequence = message.U16(quality::kLastSequence);
  f.lastArrivalTick = U32(message, quality::kArrivalLow, quality::kArrivalHigh);
  f.intervalMs = message.U16(quality::kIntervalMs);
  return f;
}

OutgoingMessage BuildNumberQuery(const NumberQueryFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kNumberQuery, kQueryLength);
  m.PutText(kNumber, kNumberWidth, fields.number);
  m.PutText(kDevice, kDeviceWidth, fields.deviceIdHex);
  PutU64(m, kQueryNonce, fields.nonce);
  return m;
}

// The nonce goes to kHeldNonce and not to kQueryNonce, the place it has in a number query.
// BuildNumberMoved uses the same place.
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
  PutU64(m, kHeldNonce, fields.nonce);
  // The signed time travels as its 64 bits and ParseNumberMoved casts it back, so a negative value
  // survives: -1 goes out as all ones and returns as -1.
  PutU64(m, kMovedAt, static_cast<uint64_t>(fields.movedUnixMs));
  m.bytes[kMovedStillAway] = fields.stillAway ? 1 : 0;
  return m;
}

// Gives the length each kind must at least have. For kSearchMatches, kPresenceQuery and kPresence
// that is the part before the list, and their parsers limit the list themselves. A new kind needs
// a case here, or its messages are reported as 0.
uint8_t NumberCheckKind(const MessageView& message) {
  return ExtensionKind(message, number_check::kTagText, number_check::kVersionNumber, [](uint8_t kind) -> size_t {
    using namespace number_check;
    switch (kind) {
      case kNumberQuery: return kQueryLength;
      case kNumberHeld: return kHeldLength;
      case kKeyHello: return kKeyHelloLength;
      case kKeyChallenge:
      case kKeyAccepted: return kChallengeLength;
      case kKeyProof: return kProofLength;
      case kSearch: return kSearchLength;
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

// Only the byte value 1 means still away; any other value reads as false.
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

OutgoingMessage BuildSearchMatches(const SearchMatchesFields& fields) {
  using namespace number_check;
  // Matches past kMaxMatches are dropped from the end. The total is sent as the caller gave it, so
  // it can be larger than the number of entries in the message.
  const size_t count = std::min<size_t>(fields.matches.size(), kMaxMatches);
  // The length follows the count, so an answer without matches ends at kFirstMatch.
  OutgoingMessage m = NumberCheckMessage(kSearchMatches, static_cast<uint16_t>(kFirstMatch + count * list_page::kEntrySize));
  PutU64(m, kAnswerNonce, fields.nonce);
  m.bytes[kOutcome] = fields.outcome;
  m.bytes[kAnswerCount] = static_cast<uint8_t>(count);
  m.PutU16(kMatchTotal, fields.total);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kFirstMatch + i * list_page::kEntrySize;
    m.PutU16(at + list_page::kEntryStatus, fields.matches[i].status);
    m.PutText(at + list_page::kEntryPhoneNumber, kNumberWidth, fields.matches[i].number);
    m.PutText(at + list_page::kEntryUserName, kMatchNameWidth, fields.matches[i].name);
  }
  return m;
}

OutgoingMessage BuildPresenceQuery(const PresenceQueryFields& fields) {
  using namespace number_check;
  const size_t count = std::min<size_t>(fields.numbers.size(), kMaxPresenceNumbers);
  OutgoingMessage m =
      NumberCheckMessage(kPresenceQuery, static_cast<uint16_t>(kPresenceNumbers + count * kNumberWidth));
  m.PutText(kAsker, kNumberWidth, fields.asker);
  PutU64(m, kAskerNonce, fields.nonce);
  // The count is a 16-bit word in the query but a single byte in the answer, and
  // ParsePresenceQuery and ParsePresence read it accordingly.
  m.PutU16(kPresenceCount, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) m.PutText(kPresenceNumbers + i * kNumberWidth, kNumberWidth, fields.numbers[i]);
  return m;
}

// The answer names no numbers: it holds one status byte per entry, so whoever reads it can pair
// statuses with numbers only by their order, and must know from the nonce which query it belongs
// to.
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
  // Counts the entries that are there in full; a partly received last one is left out. The
  // comparison comes first because the subtraction is unsigned and would wrap to a huge number for
  // a datagram that ends before the list.
  const size_t whole = message.size > kFirstMatch ? (message.size - kFirstMatch) / list_page::kEntrySize : 0;
  // The smallest of the claimed count, the entries present and the limit. A message that claims 5
  // and holds 3 whole entries gives 3: a wrong count shortens the list, where ParseLiveText would
  // refuse the message.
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
  // Same rule as in ParseSearchMatches: whole numbers only, and no subtraction unless there is
  // something behind the fixed part.
  const size_t whole = message.size > kPresenceNumbers ? (message.size - kPresenceNumbers) / kNumberWidth : 0;
  const size_t count = std::min<size_t>({message.U16(kPresenceCount), whole, kMaxPresenceNumbers});
  for (size_t i = 0; i < count; ++i) fields.numbers.push_back(message.Text(kPresenceNumbers + i * kNumberWidth, kNumberWidth));
  return fields;
}

PresenceFields ParsePresence(const MessageView& message) {
  using namespace number_check;
  PresenceFields fields{U64(message, kAnswerNonce), message.Byte(kOutcome), {}};
  // A status is one byte, so the bytes left over are the number of statuses and no division is
  // needed.
  const size_t present = message.size > kPresenceStatuses ? message.size - kPresenceStatuses : 0;
  const size_t count = std::min<size_t>({message.Byte(kAnswerCount), present, kMaxPresenceNumbers});
  for (size_t i = 0; i < count; ++i) fields.statuses.push_back(message.Byte(kPresenceStatuses + i));
  return fields;
}

OutgoingMessage BuildChatText(std::u16string_view text, uint16_t value) {
  // The chat field allows 255 characters; a longer line is cut to what the buffer holds, with its terminator.
  constexpr size_t kMaxCharacters = (kSmallMessageCapacity - kHeaderLength) / 2 - 1;
  // Ends the line at an embedded zero character, where WideText would stop reading anyway. This is
  // done before the limit is applied, so the limit counts only text that can be read.
  const size_t terminator = text.find(u'\0');
  if (terminator != std::u16string_view::npos) text = text.substr(0, terminator);
  const size_t characters = core::Utf16Prefix(text, kMaxCharacters).size();
  // Two bytes for each character and two for the terminator: "hi" takes 6 bytes behind the header.
  const size_t n = 2 * (characters + 1);
  OutgoingMessage m(kChatText, static_cast<uint16_t>(kHeaderLength + n), value);
  // The loop writes the characters but not the terminator, so it needs the message's bytes to
  // start out as zero.
  for (size_t i = 0; i < characters; ++i) m.PutU16(kHeaderLength + 2 * i, static_cast<uint16_t>(text[i]));
  return m;
}

OutgoingMessage BuildVideoHiddenState(bool hidden) {
  OutgoingMessage m(kVideoHiddenState, kVideoHiddenStateLength, 1);
  // The state is the text digit '1' or '0', not the number 1 or 0.
  m.bytes[kHeaderLength] = hidden ? '1' : '0';
  return m;
}

OutgoingMessage BuildKeepAlive(uint16_t sequence, const KeepAliveFields& fields) {
  OutgoingMessage m(kKeepAlive, keep_alive::kLength, sequence);
  m.PutText(keep_alive::kPhoneNumber, setup::kPhoneNumberWidth, fields.phoneNumber);
  m.PutText(keep_alive::kLocalIp, setup::kIpWidth, fields.localIp);
  // The port is a constant and not one of the fields, and ParseKeepAlive does not hand it back.
  m.PutU16(keep_alive::kLocalPort, 8200);
  m.PutText(keep_alive::kUserName, setup::kUserNameWidth, fields.userName);
  m.PutText(keep_alive::kVersion, keep_alive::kVersionWidth, keep_alive::kVersionText);
  m.PutText(keep_alive::kDeviceId, keep_alive::kDeviceIdWidth, fields.deviceIdHex);
  m.PutU16(keep_alive::kStatus, fields.inCall ? kKeepAliveStatusInCall : kKeepAliveStatusIdle);
  // Only the first eight characters of the marker lie inside the message.
  const std::string_view marker = keep_alive::kMarkerText;
  m.PutBytes(keep_alive::kMarker, keep_alive::kMarkerWidth, marker.data(), marker.size());
  return m;
}

OutgoingMessage BuildLookupReq(uint16_t sequence, const std::string& ownNumber, const std::string& calledNumber) {
  OutgoingMessage m(kLookupReq, lookup::kLength, sequence);
  m.PutText(lookup::kOwnNumber, setup::kPhoneNumberWidth, ownNumber);
  m.PutText(lookup::kCalledNumber, setup::kPhoneNumberWidth, calledNumber);
  return m;
}

OutgoingMessage BuildCallReport(uint16_t sequence, const CallReportFields& f) {
  using namespace call_report;
  OutgoingMessage m(kCallReport, kLength, sequence);
  // The initiator goes out as the number it was given; in BuildPeerInfo it is a bool turned into 1
  // or 0.
  m.PutU16(kAcknowledged, f.acknowledged);
  m.PutU16(kInitiator, f.initiator);
  m.PutU16(kDialState, f.dialState);
  m.PutU16(kRepetitions, f.repetitions);
  // The widths 16 and 20 in this function are written out again in ParseCallReport. Changing one
  // side alone would cut text short or read into the next field.
  m.PutText(kPeerPhoneNumber, 16, f.peerPhoneNumber);
  m.PutText(kPeerUserName, 20, f.peerUserName);
  m.PutU16(kPeerValue, f.peerValue);
  m.PutText(kPeerIp, 20, f.peerIp);
  m.PutU16(kPeerPort, f.peerPort);
  m.PutText(kOwnPhoneNumber, 16, f.ownPhoneNumber);
  m.PutText(kOwnLocalIp, 20, f.ownLocalIp);
  m.PutU16(kOwnLocalPort, f.ownLocalPort);
  m.PutText(kOwnPublicIp, 20, f.ownPublicIp);
  m.PutU16(kOwnPublicPort, f.ownPublicPort);
  return m;
}

OutgoingMessage BuildPeerInfo(uint16_t value, const PeerInfoFields& f) {
  using namespace peer_info;
  OutgoingMessage m(kPeerInfo, kMinimumLength, value);
  m.PutU16(kInitiator, f.initiator ? 1 : 0);
  // ParsePeerInfo reads the number and the IPs with setup's width constants, so those must stay
  // equal to the 16 and 20 used here.
  m.PutText(kPeerPhoneNumber, 16, f.peerPhoneNumber);
  m.PutText(kPeerUserName, kPeerUserNameWidth, f.peerUserName);
  m.PutU16(kPeerValue, f.peerValue);
  m.PutText(kPeerIp, 20, f.peerIp);
  m.PutU16(kPeerPort, f.peerPort);
  m.PutText(kOwnPublicIp, 20, f.ownPublicIp);
  m.PutU16(kOwnPublicPort, f.ownPublicPort);
  return m;
}

// Uses the setup message's offsets but ends right behind the user name, and fills in the number
// and the name alone.
OutgoingMessage BuildCallBusy(uint16_t value, const std::string& phoneNumber, const std::string& userName) {
  OutgoingMessage m(kCallBusy, setup::kUserName + setup::kUserNameWidth, value);
  m.PutText(setup::kPhoneNumber, setup::kPhoneNumberWidth, phoneNumber);
  m.PutText(setup::kUserName, setup::kUserNameWidth, userName);
  return m;
}

// Nothing but a header: the type and the value say it all.
OutgoingMessage BuildCalleeUnavailable(uint16_t value) {
  return OutgoingMessage(kCalleeUnavailable, static_cast<uint16_t>(kHeaderLength), value);
}

// Writes into the caller's buffer and returns the number of bytes written, or 0 when nothing was
// written. A frame without bytes is allowed and gives a message of just the header, so 0 always
// means refusal. The frame must not overlap the buffer, because the header is written first and
// memcpy follows.
size_t BuildVideoData(uint8_t* buffer, size_t capacity, const uint8_t* frame, uint16_t value, size_t n) {
  // Cut before the capacity is tested, so a frame that is too long is shortened and not refused,
  // and the buffer needs room for the shortened size only.
  n = std::min(n, kMaxVideoFrameBytes);
  if (buffer == nullptr || capacity < kHeaderLength + n || (frame == nullptr && n > 0)) return 0;
  WriteHeader(buffer, kVideoData, static_cast<uint16_t>(kHeaderLength + n), value);
  // Skipped for an empty frame, since frame may be null then and memcpy must not be given a null
  // pointer.
  if (n > 0) std::memcpy(buffer + kHeaderLength, frame, n);
  return kHeaderLength + n;
}

// Matched to SetupBody by position, so the order here must follow its members. The greeting is not
// read.
SetupBody ParseSetupBody(const MessageView& m) {
  return SetupBody{m.Text(setup::kPhoneNumber, setup::kPhoneNumberWidth), m.Text(setup::kPublicIp, setup::kIpWidth),
                   m.U16(setup::kPublicPort),  m.Text(setup::kUserName, setup::kUserNameWidth),
                   m.U16(setup::kFormatCode), m.U16(setup::kWidth), m.U16(setup::kHeight)};
}

PeerInfoFields ParsePeerInfo(const MessageView& m) {
  using namespace peer_info;
  return PeerInfoFields{m.U16(kInitiator) != 0,        m.Text(kPeerPhoneNumber, setup::kPhoneNumberWidth),
                        m.Text(kPeerUserName, kPeerUserNameWidth), m.U16(kPeerValue),
                        m.Text(kPeerIp, setup::kIpWidth),     m.U16(kPeerPort),
                        m.Text(kOwnPublicIp, setup::kIpWidth), m.U16(kOwnPublicPort)};
}

// Only in call or not in call is kept of the status word; the version and the marker that
// BuildKeepAlive writes are not returned.
KeepAliveFields ParseKeepAlive(const MessageView& m) {
  using namespace keep_alive;
  return KeepAliveFields{m.Text(kPhoneNumber, setup::kPhoneNumberWidth), m.Text(kLocalIp, setup::kIpWidth),
                         m.Text(kUserName, setup::kUserNameWidth), m.Text(kDeviceId, kDeviceIdWidth),
                         m.U16(kStatus) == kKeepAliveStatusInCall};
}

CallReportFields ParseCallReport(const MessageView& m) {
  using namespace call_report;
  return CallReportFields{m.U16(kAcknowledged),   m.U16(kInitiator),          m.U16(kDialState),
                          m.U16(kRepetitions),    m.Text(kPeerPhoneNumber, 16), m.Text(kPeerUserName, 20),
                          m.U16(kPeerValue),      m.Text(kPeerIp, 20),         m.U16(kPeerPort),
                          m.Text(kOwnPhoneNumber, 16), m.Text(kOwnLocalIp, 20), m.U16(kOwnLocalPort),
                          m.Text(kOwnPublicIp, 20), m.U16(kOwnPublicPort)};
}

namespace {

// Used for both the key hello and the key proof, which therefore have these three fields at the
// same offsets. KeyHelloOf can read either message for the same reason.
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

void PutSeenAddress(OutgoingMessage& m, size_t offset, const SeenAddress& seen) {
  // The address goes out high byte first, unlike the header's numbers: 0x01020304 becomes 01 02 03
  // 04. The shifts run 24, 16, 8, 0.
  for (size_t i = 0; i < 4; ++i) m.bytes[offset + i] = static_cast<uint8_t>(seen.address >> (24 - 8 * i));
  m.PutU16(offset + 4, seen.port);
}

SeenAddress SeenAddressAt(const MessageView& message, size_t offset) {
  SeenAddress seen;
  // Each step moves the earlier bytes up by 8 bits and adds the next below them, so 01 02 03 04
  // becomes 0x01020304 again.
  for (size_t i = 0; i < 4; ++i) seen.address = (seen.address << 8) | message.Byte(offset + i);
  seen.port = message.U16(offset + 4);
  return seen;
}

}  // namespace

// The kind is the caller's choice because kKeyChallenge and kKeyAccepted share this layout. It is
// not tested here; another kind would be measured by a different length in NumberCheckKind.
// ParseKeyChallenge reads both.
OutgoingMessage BuildKeyChallenge(uint8_t kind, const KeyChallengeFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kind, kChallengeLength);
  m.PutText(kNumber, kNumberWidth, fields.number);
  m.PutBytes(kChallengeNonce, kChallengeNonceWidth, fields.nonce.data(), fields.nonce.size());
  PutSeenAddress(m, kChallengeAddress, fields.seen);
  return m;
}

OutgoingMessage BuildKeyProof(const KeyProofFields& fields) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kKeyProof, kProofLength);
  PutKeyHello(m, fields.hello);
  m.PutBytes(kProofNonce, kChallengeNonceWidth, fields.nonce.data(), fields.nonce.size());
  m.PutBytes(kProofSignature, fields.signature.size(), fields.signature.data(), fields.signature.size());
  PutSeenAddress(m, kProofAddress, fields.seen);
  return m;
}

// Gives the bytes the proof's signature is made over. The signature itself is left out, so this
// can be called before fields.signature is filled in, and gives the same result afterwards.
std::array<uint8_t, 16 + 24 + 32 + 16 + number_check::kSeenAddressWidth> KeyProofSigned(const KeyProofFields& proof) {
  using namespace number_check;
  // The proof as it would be sent, from its number to its value, then its address: what the server
  // reads is what was signed.
  const OutgoingMessage m = BuildKeyProof(proof);
  std::array<uint8_t, 16 + 24 + 32 + 16 + kSeenAddressWidth> bytes{};
  // Must come to 16 + 24 + 32 + 16 = 88 bytes, as in the return type. The address is copied right
  // behind them, so any other sum would leave a gap or run past the array.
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

// Serves kCommit and kKey, which have the same layout and length; the kind tells the receiver
// whether the last field is a key or a commitment.
OutgoingMessage BuildHello(uint8_t kind, const HelloFields& fields) {
  using namespace private_call;
  OutgoingMessage m = PrivateCallMessage(kind, kHelloLength, fields.callValue);
  m.PutU16(kFlags, fields.flags);
  m.PutText(kDeviceId, kDeviceIdWidth, fields.deviceIdHex);
  m.PutBytes(kDeviceKey, kKeyWidth, fields.deviceKey.data(), fields.deviceKey.size());
  m.PutBytes(kKeyOrCommitment, kKeyWidth, fields.keyOrCommitment.data(), fields.keyOrCommitment.size());
  return m;
}

// Only lays out what it is given: the MAC and the signature must already have been computed by the
// caller, as for BuildConfirm.
OutgoingMessage BuildReveal(const RevealFields& fields) {
  using namespace private_call;
  OutgoingMessage m = PrivateCallMessage(kReveal, kRevealLength, fields.callValue);
  m.PutBytes(kRevealKey, kKeyWidth, fields.ephemeralKey.data(), fields.ephemeralKey.size());
  m.PutBytes(kRevealMac, kMacWidth, fields.mac.data(), fields.mac.size());
  m.PutBytes(kRevealSignature, kSignatureWidth, fields.signature.data(), fields.signature.size());
  return m;
}

OutgoingMessage BuildConfirm(const ConfirmFields& fields) {
  using namespace private_call;
  OutgoingMessage m = PrivateCallMessage(kConfirm, kConfirmLength, fields.callValue);
  m.PutBytes(kConfirmMac, kMacWidth, fields.mac.data(), fields.mac.size());
  m.PutBytes(kConfirmSignature, kSignatureWidth, fields.signature.data(), fields.signature.size());
  return m;
}

// Writes the same first twelve bytes as ExtensionMessage, but into the caller's buffer, and the
// two must stay alike for ExtensionKind to recognise both. totalLength covers the whole datagram,
// including what the caller puts behind the prefix. No size is passed, so the buffer must reach at
// least to the end of the counter.
void WriteSealedPrefix(uint8_t* buffer, uint16_t totalLength, uint16_t callValue, uint16_t epoch, uint64_t counter) {
  using namespace private_call;
  WriteHeader(buffer, kProbeRsp, totalLength, 0);
  std::memcpy(buffer + quality::kTag, kTagText, quality::kTagWidth);
  buffer[quality::kVersion] = kVersionNumber;
  buffer[quality::kKind] = kSealed;
  const auto put16 = [&](size_t offset, uint16_t v) {
    buffer[offset] = static_cast<uint8_t>(v & 0xff);
    buffer[offset + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(kCallValue, callValue);
  put16(kEpoch, epoch);
  // Low byte first: a counter of 258 starts with 02 01, followed by six zeros. ParseSealedPrefix
  // shifts the bytes back the same way.
  for (size_t i = 0; i < 8; ++i) buffer[kCounter + i] = static_cast<uint8_t>(counter >> (8 * i));
}

// A list of what is allowed: a type not named here, such as kKeepAlive, kLookupReq or kPeerInfo,
// gives false, so a new message between phones must be added. Only the type is looked at, so
// kProbeRsp lets all tagged messages through, whatever their tag.
bool TravelsBetweenPhones(uint8_t type) {
  switch (type) {
    case kCallSetupReq:
    case kCallAccept:
    case kCallReject:
    case kCallSetupReqAck:
    case kCallSetupDummyReq:
    case kCallSetupDummyRsp:
    case kCallRelease:
    case kSeqMismatchReport:
    case kProbeReq:
    case kProbeRsp:
    case kVideoData:
    case kChatText:
    case kVideoHiddenState: return true;
    default: return false;
  }
}

uint8_t PrivateCallKind(const MessageView& message) {
  return ExtensionKind(message, private_call::kTagText, private_call::kVersionNumber, [](uint8_t kind) -> size_t {
    using namespace private_call;
    switch (kind) {
      case kCommit:
      case kKey: return kHelloLength;
      case kReveal: return kRevealLength;
      case kConfirm: return kConfirmLength;
      // The least length of a sealed datagram: the overhead and, inside it, as many bytes as a
      // message header has.
      case kSealed: return kSealOverhead + kHeaderLength;
      default: return 0;
    }
  });
}

HelloFields ParseHello(const MessageView& message) {
  using namespace private_call;
  HelloFields f;
  f.callValue = message.U16(kCallValue);
  f.flags = message.U16(kFlags);
  f.deviceIdHex = message.Text(kDeviceId, kDeviceIdWidth);
  f.deviceKey = BytesAt<kKeyWidth>(message, kDeviceKey);
  f.keyOrCommitment = BytesAt<kKeyWidth>(message, kKeyOrCommitment);
  return f;
}

// Copies the MAC and the signature out without verifying them, as ParseConfirm does; that is left
// to the caller.
RevealFields ParseReveal(const MessageView& message) {
  using namespace private_call;
  return {message.U16(kCallValue), BytesAt<kKeyWidth>(message, kRevealKey), BytesAt<kMacWidth>(message, kRevealMac),
          BytesAt<kSignatureWidth>(message, kRevealSignature)};
}

ConfirmFields ParseConfirm(const MessageView& message) {
  using namespace private_call;
  return {message.U16(kCallValue), BytesAt<kMacWidth>(message, kConfirmMac),
          BytesAt<kSignatureWidth>(message, kConfirmSignature)};
}

SealedPrefix ParseSealedPrefix(const MessageView& message) {
  using namespace private_call;
  uint64_t counter = 0;
  for (size_t i = 0; i < 8; ++i) counter |= static_cast<uint64_t>(message.Byte(kCounter + i)) << (8 * i);
  return {message.U16(kCallValue), message.U16(kEpoch), counter};
}

OutgoingMessage BuildMailWaiting(uint16_t count) {
  using namespace number_check;
  OutgoingMessage m = NumberCheckMessage(kMailWaiting, kMailWaitingLength);
  m.PutU16(kMailCount, count);
  return m;
}

// Holds two numbers: the asker's own and, at kKeyQueryNumber, the one whose key is wanted.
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

// Takes the stretch from the nonce up to the signature: nonce, number, status and key. The header
// and tag are not covered. As the signature lies outside it, the result is the same before and
// after fields.signature is filled in. With the nonce among the signed bytes, a signature made for
// one nonce does not fit an answer with another.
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

// Gives 0 for a kind that is not a link message, which cannot be a real offset because the header
// is there.
size_t LinkMacOffset(uint8_t kind) {
  using namespace number_check;
  return kind == kLinkKeyQuery ? kLinkQueryMac : kind == kLinkKeyAnswer ? kLinkAnswerMac : kind == kLinkMailCount ? kLinkCountMac : 0;
}

// The MAC comes last, so its offset plus its width is the whole length. Its bytes are reserved but
// not filled in here: the caller has to write them at LinkMacOffset(kind). The kind must be one of
// the three link kinds, or the length would be that of the MAC alone.
OutgoingMessage BuildLink(const LinkFields& fields) {
  using namespace number_check;
  const size_t macAt = LinkMacOffset(fields.kind);
  OutgoingMessage m = NumberCheckMessage(fields.kind, static_cast<uint16_t>(macAt + kLinkMacWidth));
  PutU64(m, kLinkValue, fields.value);
  PutU64(m, kLinkTime, static_cast<uint64_t>(fields.unixMs));
  m.PutText(kLinkNumber, kNumberWidth, fields.number);
  // A key query has just the three common fields. The bound flag and key exist only in the answer,
  // and the count only in kLinkMailCount.
  if (fields.kind == kLinkKeyAnswer) {
    m.bytes[kLinkBound] = fields.bound ? 1 : 0;
    m.PutBytes(kLinkKey, fields.key.size(), fields.key.data(), fields.key.size());
  } else if (fields.kind == kLinkMailCount) {
    m.PutU16(kLinkCount, fields.count);
  }
  return m;
}

LinkFields ParseLink(const MessageView& message) {
  using namespace number_check;
  LinkFields fields;
  // All tagged messages have their kind at quality's offset, so it can be read before the layout
  // is known. Fields that do not belong to the kind keep the defaults of LinkFields, and the MAC
  // is not read here.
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
