/*
 * Encodes and decodes the quality link's messages: capabilities, receiver reports and live text.
 * Each builder fills a frame from QualityMessage, and QualityKind decides on the receiving side
 * which parser applies. Capabilities and reports have fixed layouts, which their parsers read
 * without checks. Live text carries a variable number of records, so its parser validates the
 * lengths itself and can refuse the message.
 */
#include "protocol/quality.h"

#include <algorithm>
#include <cstring>

#include "protocol/extension.h"

namespace protocol {

namespace {

OutgoingMessage QualityMessage(uint8_t kind, uint16_t length) {
  return ExtensionMessage(quality::kTagText, quality::kVersionNumber, kind, length);
}

}  // namespace

OutgoingMessage BuildCapabilities(const CapabilityFields& fields) {
  OutgoingMessage m = QualityMessage(quality::kCapabilities, quality::kCapabilitiesLength);
  m.PutU16(quality::kMaxWidth, fields.maxWidth);
  m.PutU16(quality::kMaxHeight, fields.maxHeight);
  m.PutU16(quality::kMaxRate, fields.maxRate);
  // Both booleans share one 16-bit field, a bit each; ParseCapabilities tests each bit alone, so
  // other bits are ignored.
  m.PutU16(quality::kFlags, static_cast<uint16_t>((fields.heardYours ? quality::kHeardYours : 0) |
                                                  (fields.takesLiveText ? quality::kTakesLiveText : 0)));
  return m;
}

OutgoingMessage BuildReceiverReport(const ReceiverReportFields& fields) {
  OutgoingMessage m = QualityMessage(quality::kReceiverReport, quality::kReportLength);
  m.PutU16(quality::kReportNumber, fields.reportNumber);
  m.PutU16(quality::kExpected, fields.expected);
  m.PutU16(quality::kLost, fields.lost);
  // The byte count is split over two 16-bit fields: 100000 (0x186A0) goes out as low 0x86A0 and
  // high 1, and U32 joins them again in ParseReceiverReport. The arrival tick is handled the same
  // way.
  m.PutU16(quality::kBytesLow, static_cast<uint16_t>(fields.bytes));
  m.PutU16(quality::kBytesHigh, static_cast<uint16_t>(fields.bytes >> 16));
  m.PutU16(quality::kPictures, fields.pictures);
  m.PutU16(quality::kLastSequence, fields.lastSequence);
  m.PutU16(quality::kArrivalLow, static_cast<uint16_t>(fields.lastArrivalTick));
  m.PutU16(quality::kArrivalHigh, static_cast<uint16_t>(fields.lastArrivalTick >> 16));
  m.PutU16(quality::kIntervalMs, fields.intervalMs);
  return m;
}

uint8_t QualityKind(const MessageView& message) {
  return ExtensionKind(message, quality::kTagText, quality::kVersionNumber, [](uint8_t kind) -> size_t {
    return kind == quality::kCapabilities ? quality::kCapabilitiesLength
           : kind == quality::kReceiverReport ? quality::kReportLength
           : kind == quality::kLiveText       ? quality::kLiveTextHeaderLength
                                              : 0;
  });
}

CapabilityFields ParseCapabilities(const MessageView& message) {
  // The values are matched to the fields by position, so their order matters.
  return {message.U16(quality::kMaxWidth), message.U16(quality::kMaxHeight), message.U16(quality::kMaxRate),
          (message.U16(quality::kFlags) & quality::kHeardYours) != 0,
          (message.U16(quality::kFlags) & quality::kTakesLiveText) != 0};
}

// Works in two passes: the first finds how many whole records fit, because the frame needs its
// total length when it is made, and the second writes them. Records that do not fit are left out
// without any sign to the caller.
OutgoingMessage BuildLiveText(const LiveTextFields& fields) {
  size_t length = quality::kLiveTextHeaderLength;
  size_t count = 0;
  for (const LiveTextRecord& record : fields.records) {
    const size_t needed = quality::kRecordHeader + record.text.size();
    // Stops at the first record that does not fit, so what is sent is an unbroken run from the
    // front; a shorter record further on is not tried. A record is never cut.
    if (count == quality::kMaxLiveRecords || length + needed > kSmallMessageCapacity) break;
    length += needed;
    ++count;
  }
  // The cast loses nothing, as the loop lets the length grow no further than kSmallMessageCapacity
  // (1024).
  OutgoingMessage m = QualityMessage(quality::kLiveText, static_cast<uint16_t>(length));
  m.PutU16(quality::kLiveSequence, fields.sequence);
  m.bytes[quality::kLiveRecordCount] = static_cast<uint8_t>(count);
  size_t at = quality::kLiveRecords;
  for (size_t i = 0; i < count; ++i) {
    const LiveTextRecord& record = fields.records[i];
    m.PutU16(at + quality::kRecordLine, record.line);
    m.bytes[at + quality::kRecordFinished] = record.finished ? 1 : 0;
    // The text has no terminator; this length alone marks where the next record starts.
    m.PutU16(at + quality::kRecordLength, static_cast<uint16_t>(record.text.size()));
    m.PutBytes(at + quality::kRecordHeader, record.text.size(), record.text.data(), record.text.size());
    at += quality::kRecordHeader + record.text.size();
  }
  return m;
}

std::optional<LiveTextFields> ParseLiveText(const MessageView& message) {
  // The header's length bounds the records as well as the datagram's.
  const size_t end = std::min<size_t>(message.size, message.U16(kLengthOffset));
  const size_t count = message.Byte(quality::kLiveRecordCount);
  // Tested before the loop, whose unsigned subtractions from end rely on the header being there.
  if (end < quality::kLiveTextHeaderLength || count > quality::kMaxLiveRecords) return std::nullopt;
  LiveTextFields fields;
  fields.sequence = message.U16(quality::kLiveSequence);
  size_t at = quality::kLiveRecords;
  for (size_t i = 0; i < count; ++i) {
    if (end - at < quality::kRecordHeader) return std::nullopt;
    const size_t length = message.U16(at + quality::kRecordLength);
    // Compares with what is left instead of adding to at. With 10 bytes left after the record's
    // header, a length of 11 refuses the whole message, records already read included. Passing it
    // means at moves no further than end, so the next subtraction cannot wrap.
    if (end - at - quality::kRecordHeader < length) return std::nullopt;
    LiveTextRecord record;
    record.line = message.U16(at + quality::kRecordLine);
    record.finished = message.Byte(at + quality::kRecordFinished) != 0;
    // Reads the data directly, without the view's zero fill past the end, so it depends on the two
    // checks above. The text may contain zero bytes and is not checked as UTF-8.
    record.text.assign(reinterpret_cast<const char*>(message.data + at + quality::kRecordHeader), length);
    fields.records.push_back(std::move(record));
    at += quality::kRecordHeader + length;
  }
  // Bytes after the last record are ignored.
  return fields;
}

// A short message would give zeros rather than an error, so QualityKind must have accepted it
// first.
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

}  // namespace protocol
