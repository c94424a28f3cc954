// The protocol document's tables of Orvane's own messages against what the builders write: every
// field that a table places at an offset (with the width it gives, or up to the next field or the
// message's end) must hold, in a message built with known values, exactly the bytes of that value;
// every table's length must be the built message's; and every field the test knows must still be in
// the tables, so that neither the code nor the documentation can move a field alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/documented_tables.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::DocumentedField;
using testing_support::DocumentedMessage;
using testing_support::Items;
using testing_support::OffsetAfter;
using testing_support::OffsetFirst;
using testing_support::ReadTables;

// Expected bytes are put together here by hand, low byte first, so that they don't depend on the
// builders under test. 352 is 0x0160 and gives 0x60, 0x01.
Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes U32(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)}; }
// Byte i is the value shifted right by 8 * i bits, so 0x1122334455667788 starts with 0x88 and ends
// with 0x11.
Bytes U64(uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
// A text field: the text, then zeros to the width.
Bytes Text(const std::string& text, size_t width) {
  Bytes b(text.begin(), text.end());
  // The width counts bytes, not letters: "Élodie" fills seven, since its first letter takes two in
  // UTF-8. A text longer than the width would be cut here.
  b.resize(width, 0);
  return b;
}
// For a table entry that covers a whole record: its parts are joined and compared as one field.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A message built with known values, and the bytes each of its fields must hold, by the label the
// protocol document gives the field.
struct BuiltMessage {
  protocol::OutgoingMessage message;
  // The keys must match the labels in the document letter for letter. An empty map leaves the kind
  // byte and the length to be compared, and any field the document then places for that message
  // fails as unknown.
  std::map<std::string, Bytes> fields;
};

// Builds one sample of each message, under the name its table has in the document. The values are
// chosen so that their bytes tell fields and byte order apart: a field that moved, or was written
// high byte first, doesn't match by chance.
std::map<std::string, BuiltMessage> Built() {
  namespace nc = protocol::number_check;
  // The two numbers differ only in their last digits, enough to show when asker and number are
  // swapped.
  const std::string asker = "12063339999", number = "12063330001";
  const uint64_t value = 0x1122334455667788ULL;
  std::array<uint8_t, 32> key{};
  // The key runs from 0xA0 to 0xBF and the signature from 0x40 to 0x7F. No byte repeats and the
  // ranges don't meet, so a shift by a single byte shows.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  std::array<uint8_t, 64> signature{};
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(0x40 + i);
  const Bytes keyBytes(key.begin(), key.end()), signatureBytes(signature.begin(), signature.end());
  std::map<std::string, BuiltMessage> built;
  // Both booleans are true because the flags check in the test below compares the bits set here
  // with all the flags that the document lists.
  built.emplace("Capabilities",
                BuiltMessage{protocol::BuildCapabilities({352, 288, 25, true, true}),
                             {{"largest width shown", U16(352)},
                              {"largest height", U16(288)},
                              {"highest rate", U16(25)},
                              {"flags", U16(protocol::quality::kHeardYours | protocol::quality::kTakesLiveText)}}});
  // Eight different values, so that two counters of the same width can't change places unnoticed.
  built.emplace("ReceiverReport",
                BuiltMessage{protocol::BuildReceiverReport({0x1201, 0x1402, 0x0163, 0x18273645, 0x2205, 0x2406,
                                                            0x26354453, 0x3007}),
                             {{"report number", U16(0x1201)},
                              {"VideoData the sequence numbers say were sent since the last report", U16(0x1402)},
                              {"of which lost", U16(0x0163)},
                              {"bytes that arrived", U32(0x18273645)},
                              {"pictures decoded", U16(0x2205)},
                              {"sequence number of the last VideoData that arrived", U16(0x2406)},
                              {"when it arrived on the receiver's clock", U32(0x26354453)},
                              {"milliseconds since the last report", U16(0x3007)}}});
  // Two records make the count 2, but only the first is compared field by field. Its text is
  // expected at its own length, five bytes, without padding.
  built.emplace("LiveText", BuiltMessage{protocol::BuildLiveText({0x1203, {{0x0711, true, "Hallo"}, {0x0710, true, "x"}}}),
                                         {{"sequence number", U16(0x1203)},
                                          {"record count", {2}},
                                          {"zero", {0}},
                                          {"the records: the line's number", U16(0x0711)},
                                          {"the records: finished", {1}},
                                          {"the records: length", U16(5)},
                                          {"the records: the line's UTF-8 text from", Text("Hallo", 5)}}});
  built.emplace("Search", BuiltMessage{protocol::BuildSearch({asker, value, "Élodie"}),
                                       {{"asker's number", Text(asker, nc::kNumberWidth)},
                                        {"asker's value", U64(value)},
                                        {"text", Text("Élodie", nc::kSearchTextWidth)}}});
  // The total, 0x0304, differs from the count of one match carried here, so the two can't be taken
  // for each other. The match itself is compared as one run of bytes: the 2, the number and the
  // name, each text padded to its width.
  built.emplace("SearchMatches",
                BuiltMessage{protocol::BuildSearchMatches({value, nc::kBudgetSpent, 0x0304, {{2, number, "Bob"}}}),
                             {{"asker's value", U64(value)},
                              {"outcome", {nc::kBudgetSpent}},
                              {"count", {1}},
                              {"total", U16(0x0304)},
                              {"then the matches from",
                               Concat({U16(2), Text(number, nc::kNumberWidth), Text("Bob", nc::kMatchNameWidth)})}}});
  // Two numbers are sent and counted, but the expected value is the first alone, because the
  // document gives the width of one entry for a repeated field.
  built.emplace("PresenceQuery", BuiltMessage{protocol::BuildPresenceQuery({asker, value, {number, "12063330002"}}),
                                              {{"asker's number", Text(asker, nc::kNumberWidth)},
                                               {"asker's value", U64(value)},
                                               {"count", U16(2)},
                                               {"numbers from", Text(number, nc::kNumberWidth)}}});
  // The two statuses differ, so their order is checked too.
  built.emplace("Presence", BuiltMessage{protocol::BuildPresence({value, nc::kAnswered, {nc::kIsOnline, nc::kIsWithheld}}),
                                         {{"asker's value", U64(value)},
                                          {"outcome", {nc::kAnswered}},
                                          {"count", {2}},
                                          {"a status byte from", {nc::kIsOnline, nc::kIsWithheld}}}});
  built.emplace("MailWaiting", BuiltMessage{protocol::BuildMailWaiting(7), {}});
  // The three Link messages come from the same builder, and the first value given to it picks the
  // kind. The test compares that kind with the one in the document.
  built.emplace("LinkKeyQuery", BuiltMessage{protocol::BuildLink({nc::kLinkKeyQuery, value, 1, number}), {}});
  built.emplace("LinkKeyAnswer", BuiltMessage{protocol::BuildLink({nc::kLinkKeyAnswer, value, 1, number, true, key}), {}});
  built.emplace("LinkMailCount", BuiltMessage{protocol::BuildLink({nc::kLinkMailCount, value, 1, number, false, {}, 3}), {}});
  built.emplace("KeyQuery", BuiltMessage{protocol::BuildKeyQuery({asker, value, number}),
                                         {{"the asker's number", Text(asker, nc::kNumberWidth)},
                                          {"a value", U64(value)},
                                          {"the number asked about", Text(number, nc::kNumberWidth)}}});
  // The label "none / held / withheld" is the document's own wording for the one-byte outcome,
  // here set to held.
  built.emplace("KeyAnswer", BuiltMessage{protocol::BuildKeyAnswer({value, number, nc::kKeyHeld, key, signature}),
                                          {{"the value", U64(value)},
                                           {"the number", Text(number, nc::kNumberWidth)},
                                           {"none / held / withheld", {nc::kKeyHeld}},
                                           {"the key", keyBytes},
                                           {"the server's Ed25519 signature", signatureBytes}}});
  return built;
}

// Goes both ways. The loop over the document looks up each tabled message and field among the
// built ones and compares bytes, noting what it met in seen and fieldsSeen. The loops over the
// built side then report whatever was never met. A field renamed in the document therefore fails
// twice: once as unknown, once as no longer placed.
TEST(DocumentedLayouts, EveryTabledFieldIsWhereTheBuilderWritesIt) {
  const std::vector<DocumentedMessage> documented = ReadTables(ORVANE_PROTOCOL_DOC);
  // Stops here with one clear message; otherwise every built message would be reported as gone
  // from the tables.
  ASSERT_FALSE(documented.empty()) << "no table of messages in " << ORVANE_PROTOCOL_DOC;
  const std::map<std::string, BuiltMessage> built = Built();
  std::set<std::string> seen;
  for (const DocumentedMessage& doc : documented) {
    SCOPED_TRACE(doc.name);
    const auto it = built.find(doc.name);
    // An unknown message or field is recorded as a failure and skipped, so that one run lists all
    // the differences.
    if (it == built.end()) {
      ADD_FAILURE() << "the protocol document tables a message the test does not build: " << doc.kind << " " << doc.name;
      continue;
    }
    seen.insert(doc.name);
    const protocol::OutgoingMessage& m = it->second.message;
    EXPECT_EQ(m.bytes[protocol::quality::kKind], doc.kind) << "the kind byte";
    // A message that grows has no single length in the document, so there is nothing to compare
    // for it.
    if (doc.length) {
      EXPECT_EQ(m.length, *doc.length) << "the length";
    }
    std::set<std::string> fieldsSeen;
    for (size_t i = 0; i < doc.fields.size(); ++i) {
      const DocumentedField& field = doc.fields[i];
      const auto expected = it->second.fields.find(field.label);
      if (expected == it->second.fields.end()) {
        ADD_FAILURE() << "the protocol document places a field the test does not know: \"" << field.label << "\" at " << field.offset;
        continue;
      }
      fieldsSeen.insert(field.label);
      // Without a width of its own, a field reaches the next one, or the end of a message of one
      // length; the last field of a message that grows is as wide as its value.
      std::optional<size_t> width = field.width;
      // The fields must stand in rising order of offset for this subtraction. A field at 12
      // followed by one at 14 gets width 2, which fits a U16 value.
      if (!width && i + 1 < doc.fields.size()) width = doc.fields[i + 1].offset - field.offset;
      if (!width && doc.length) width = *doc.length - field.offset;
      const Bytes& value = expected->second;
      // When no width could be worked out, the value's own size stands in and the check passes. A
      // mismatch doesn't stop the test, so the bytes are still compared below.
      EXPECT_EQ(width.value_or(value.size()), value.size())
          << "\"" << field.label << "\" at " << field.offset << ": the document's width, the builder's value";
      // Has to end the test: the copy below would otherwise take bytes from behind the message's
      // end.
      ASSERT_LE(field.offset + value.size(), m.length) << field.label;
      const Bytes written(m.bytes.begin() + static_cast<ptrdiff_t>(field.offset),
                          m.bytes.begin() + static_cast<ptrdiff_t>(field.offset + value.size()));
      EXPECT_EQ(written, value) << "\"" << field.label << "\" at " << field.offset;
      // A flags field built with every flag set holds exactly the values the protocol document lists.
      if (!field.flags.empty()) {
        // Both sides become one number: the listed flags are joined with OR, and the field's bytes
        // are put together low byte first. Flags 1 and 2 give 3, as do the bytes 3, 0. A flag
        // known to only one side makes them differ.
        unsigned listed = 0, held = 0;
        for (unsigned flag : field.flags) listed |= flag;
        for (size_t b = 0; b < value.size(); ++b) held |= static_cast<unsigned>(value[b]) << (8 * b);
        EXPECT_EQ(listed, held) << "\"" << field.label << "\": the flags the protocol document lists";
      }
    }
    // The way back: catches a field that was dropped or reworded in the document, which the loop
    // above can't notice.
    for (const auto& [label, bytes] : it->second.fields) {
      EXPECT_TRUE(fieldsSeen.count(label)) << "the protocol document no longer places \"" << label << "\"";
    }
  }
  for (const auto& [name, message] : built) {
    EXPECT_TRUE(seen.count(name)) << "the protocol document's tables no longer hold " << name;
  }
}

// The reader itself: the forms the tables use.
TEST(DocumentedLayouts, TheTablesFormsAreRead) {
  // The rows show which notes in brackets count as a width: "32 bits" is 4 bytes, "(8,
  // little-endian)" is 8, while "(352)" and a list of outcomes give none. The word "from" stays in
  // the label, so the keys in Built() carry it as well.
  struct Case {
    const char* item;
    // True for items that begin with the offset, as in "12: name", and false for those that give
    // it after the name.
    bool offsetFirst;
    // Empty where the item places no field, such as "padding to 128": its number must not be read
    // as an offset.
    std::optional<DocumentedField> field;
  } cases[] = {
      {"12: largest width shown (352)", true, DocumentedField{"largest width shown", 12, std::nullopt, {}}},
      {"18: bytes that arrived (32 bits, low half first)", true, DocumentedField{"bytes that arrived", 18, 4, {}}},
      {"18: flags (1: \"heard\", 2: \"live\")", true, DocumentedField{"flags", 18, std::nullopt, {1, 2}}},
      {"asker's number 12 (16 bytes)", false, DocumentedField{"asker's number", 12, 16, {}}},
      {"asker's value 28 (8, little-endian)", false, DocumentedField{"asker's value", 28, 8, {}}},
      {"outcome 20 (0 answered, 1 text too short, 2 budget spent)", false, DocumentedField{"outcome", 20, std::nullopt, {}}},
      {"total 22 (2)", false, DocumentedField{"total", 22, 2, {}}},
      {"numbers from 38 (16 bytes each, at most 60)", false, DocumentedField{"numbers from", 38, 16, {}}},
      {"padding to 128", false, std::nullopt},
      {"in order (0 offline, 1 online, 2 busy)", false, std::nullopt},
      {"how many sign mails wait", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<DocumentedField> read = c.offsetFirst ? OffsetFirst(c.item) : OffsetAfter(c.item);
    // An assertion that ends the test, since the lines below use both optionals and may do so only
    // when both hold a field.
    ASSERT_EQ(read.has_value(), c.field.has_value()) << c.item;
    if (!read) continue;
    EXPECT_EQ(read->label, c.field->label) << c.item;
    EXPECT_EQ(read->offset, c.field->offset) << c.item;
    EXPECT_EQ(read->width, c.field->width) << c.item;
    EXPECT_EQ(read->flags, c.field->flags) << c.item;
  }
  // A comma inside brackets doesn't split. Otherwise a note such as "(8, little-endian)" would be
  // torn from its field.
  EXPECT_EQ(Items("a (b, c), d"), (std::vector<std::string>{"a (b, c)", "d"}));
}

}  // namespace
