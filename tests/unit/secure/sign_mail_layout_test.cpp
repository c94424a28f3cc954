// The protocol document's description of the sealed sign mail against what the phone writes: the
// magic, the parts before the sealed chunks, what sealing adds to each chunk, and every field of
// the envelope at the offset and width it gives, so that neither can change alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "secure/sign_mail.h"
#include "tests/support/documented_tables.h"

namespace {

// The protocol document's paragraph that begins with the text, its lines joined by spaces.
std::string Paragraph(const std::string& path, const std::string& start) {
  // A file that cannot be opened gives no lines and so an empty paragraph, the same as a missing
  // one; the test asserts on that before it uses the text.
  std::ifstream in(path);
  std::string paragraph;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside && line.starts_with(start)) inside = true;
    if (!inside) continue;
    // The first blank line after the start ends the paragraph. Joining the lines with spaces lets
    // the patterns below match a phrase that the document wraps over two lines.
    if (line.empty()) break;
    paragraph += (paragraph.empty() ? "" : " ") + line;
  }
  return paragraph;
}

// The text between the parenthesis that follows the opening text and the one that closes it.
std::string Parenthesis(const std::string& text, const std::string& opening) {
  // The opening text must include its own parenthesis, which is why the depth starts at 1. From
  // "f(a (b) c)" with the opening "f(", the depth goes to 2 and back to 1 around b, reaches 0 at
  // the last character, and "a (b) c" is returned. An opening that is missing or not closed gives
  // an empty string.
  const size_t at = text.find(opening);
  if (at == std::string::npos) return "";
  int depth = 1;
  for (size_t i = at + opening.size(); i < text.size(); ++i) {
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    if (depth == 0) return text.substr(at + opening.size(), i - at - opening.size());
  }
  return "";
}

// Returns the number in the pattern's first group, or 0 when the pattern does not match, so
// callers must treat 0 as not found.
size_t Figure(const std::string& text, const std::string& pattern) {
  std::smatch m;
  const std::regex form(pattern);
  return std::regex_search(text, m, form) ? std::stoul(m[1].str()) : 0;
}

// Lowest byte first: Le(0x0A0B0C0D, 4) gives 0D 0C 0B 0A.
std::vector<uint8_t> Le(uint64_t value, size_t width) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return b;
}

TEST(SignMailLayout, TheReadmeDescribesTheSealedMessageAsThePhoneWritesIt) {
  const std::string text = Paragraph(ORVANE_PROTOCOL_DOC, "**The sealed message**");
  ASSERT_FALSE(text.empty()) << "no paragraph on the sealed message in " << ORVANE_PROTOCOL_DOC;

  std::smatch magic;
  ASSERT_TRUE(std::regex_search(text, magic, std::regex(R"(the magic `([^`]+)` \((\d+) bytes)"))) << text;
  // The constant is taken by its array size, not as a terminated string, so each of its bytes is
  // compared.
  EXPECT_EQ(magic[1].str(), std::string(secure::kSealedMagic, sizeof secure::kSealedMagic));
  EXPECT_EQ(std::stoul(magic[2].str()), sizeof secure::kSealedMagic);

  // A real sealed message: its first bytes, and its size from the protocol document's parts.
  const secure::DeviceKey alice = secure::DeviceKey::Generate(), bob = secure::DeviceKey::Generate();
  secure::SignMailEnvelope envelope;
  envelope.senderNumber = "5551111";
  envelope.recipientKey = bob.PublicKey();
  // Three full chunks and 5 bytes make a fourth, short chunk, so the size check below also covers
  // the rounding up.
  const std::vector<uint8_t> video(3 * secure::kSealChunk + 5, 0x42);
  const std::vector<uint8_t> sealed = secure::SealSignMail(alice, envelope, video.data(), video.size());
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(magic[1].length())), magic[1].str());
  // These figures come from the document's wording, so rephrasing one of these passages makes its
  // figure 0 and fails the assertion below, even if the number is still right.
  const size_t sealedKey = Figure(text, R"(`crypto_box_seal`, (\d+) bytes)");
  const size_t streamHeader = Figure(text, R"(the stream's header \((\d+) bytes\))");
  const size_t perChunk = Figure(text, R"(each (\d+) bytes longer than what it holds)");
  const size_t envelopeWidth = Figure(text, R"(the envelope \((\d+) bytes:)");
  const size_t chunk = Figure(text, R"(in chunks of (\d+) KiB)") * 1024;
  ASSERT_TRUE(sealedKey && streamHeader && perChunk && envelopeWidth && chunk) << text;
  EXPECT_EQ(chunk, secure::kSealChunk);
  // The signature's width is fixed here, not read from the document.
  constexpr size_t kSignature = 64;
  const size_t videoChunks = (video.size() + chunk - 1) / chunk;
  // The overhead of a chunk is counted six times: once for the envelope, four times for the
  // video's chunks and once for the signature, which travels in a chunk of its own.
  EXPECT_EQ(sealed.size(), sizeof secure::kSealedMagic + sealedKey + streamHeader + (perChunk + envelopeWidth) +
                               video.size() + videoChunks * perChunk + (perChunk + kSignature));

  // The envelope, field by field.
  envelope.senderKey = alice.PublicKey();
  // The values are chosen so that the bytes within a number all differ; a reversed byte order or
  // an offset that is off by one then shows up in the comparison.
  envelope.recordedUnixMs = 0x0102030405060708;
  envelope.durationMs = 0x0A0B0C0D;
  for (size_t i = 0; i < envelope.messageId.size(); ++i) envelope.messageId[i] = static_cast<uint8_t>(0xE0 + i);
  const uint64_t videoSize = 0x1112131415161718;
  const auto written = secure::EncodeSignMailEnvelope(envelope, videoSize);
  EXPECT_EQ(written.size(), envelopeWidth);
  std::vector<uint8_t> number(envelope.senderNumber.begin(), envelope.senderNumber.end());
  // A number shorter than its field is filled up with zero bytes, and the padding is compared too.
  number.resize(secure::kSignMailNumberWidth, 0);
  // The keys are the document's own words, including the "and" before the last item of its list.
  // Rewording a field there needs the same change here.
  const std::map<std::string, std::vector<uint8_t>> fields = {
      {"the sender's number", number},
      {"the sender's key", {envelope.senderKey.begin(), envelope.senderKey.end()}},
      {"the recipient's key", {envelope.recipientKey.begin(), envelope.recipientKey.end()}},
      {"when it was recorded", Le(static_cast<uint64_t>(envelope.recordedUnixMs), 8)},
      {"its length", Le(envelope.durationMs, 4)},
      {"the video's size", Le(videoSize, 8)},
      {"and the message's own identifier", {envelope.messageId.begin(), envelope.messageId.end()}},
  };
  const std::string layout = Parenthesis(text, "envelope (" + std::to_string(envelopeWidth) + " bytes: ");
  // The loop catches a documented field that the test does not know; this count catches a field
  // that the document leaves out.
  size_t documented = 0;
  for (const std::string& item : testing_support::Items(layout)) {
    const auto field = testing_support::OffsetAfter(item);
    ASSERT_TRUE(field) << "an envelope field without an offset: " << item;
    const auto expected = fields.find(field->label);
    ASSERT_NE(expected, fields.end()) << "the protocol document places a field the test does not know: " << field->label;
    ++documented;
    // A field documented without a width counts as 0 and so fails here.
    EXPECT_EQ(field->width.value_or(0), expected->second.size()) << field->label;
    // This must come before the comparison, which would otherwise read past the end of the
    // envelope when a documented offset is too large.
    ASSERT_LE(field->offset + expected->second.size(), written.size()) << field->label;
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + static_cast<std::ptrdiff_t>(field->offset),
                                   written.begin() + static_cast<std::ptrdiff_t>(field->offset + expected->second.size())),
              expected->second)
        << field->label << " at " << field->offset;
  }
  EXPECT_EQ(documented, fields.size()) << "every field of the envelope is in the protocol document";
}

}  // namespace
