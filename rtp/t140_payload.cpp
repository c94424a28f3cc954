#include "rtp/t140_payload.h"

#include <algorithm>

namespace rtp {
namespace {

constexpr uint8_t kMoreBlocks = 0x80;  // F: a redundant block's header, another header follows
constexpr uint8_t kPayloadTypeBits = 0x7F;
constexpr size_t kRedundantHeaderBytes = 4;
constexpr uint32_t kMaxTimestampOffset = (1u << 14) - 1;
// More redundant blocks than any sender uses: a packet that claims more is no text packet.
constexpr size_t kMaxRedundantBlocks = 8;

bool Continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The longest prefix of the text that fits in a block and ends between two characters.
size_t BlockCut(std::string_view text) {
  if (text.size() <= kT140MaxBlockBytes) return text.size();
  size_t cut = kT140MaxBlockBytes;
  while (cut > 0 && Continuation(static_cast<uint8_t>(text[cut]))) --cut;
  // Bytes that are no UTF-8 have no boundary to keep: they are cut where the block ends.
  return cut > 0 ? cut : kT140MaxBlockBytes;
}

void AppendText(std::string& out, std::span<const uint8_t> block) {
  std::string text = ValidUtf8(block);
  // The byte order mark that opens a stream (or a stream begun again) is no text.
  for (size_t at = text.find(kByteOrderMark); at != std::string::npos; at = text.find(kByteOrderMark, at)) {
    text.erase(at, kByteOrderMark.size());
  }
  out += text;
}

struct Block {
  uint8_t payloadType = 0;
  std::span<const uint8_t> data;
};

// The blocks of an RFC 2198 payload, redundant ones first (oldest first) and the primary last;
// none when the headers and lengths do not fit the bytes that came.
std::optional<std::vector<Block>> RedundantBlocks(std::span<const uint8_t> payload) {
  std::vector<Block> blocks;
  std::vector<size_t> lengths;
  size_t at = 0;
  for (;;) {
    if (at >= payload.size()) return std::nullopt;
    const uint8_t first = payload[at];
    if ((first & kMoreBlocks) == 0) {
      blocks.push_back({static_cast<uint8_t>(first & kPayloadTypeBits), {}});
      ++at;
      break;
    }
    if (at + kRedundantHeaderBytes > payload.size() || blocks.size() == kMaxRedundantBlocks) return std::nullopt;
    blocks.push_back({static_cast<uint8_t>(first & kPayloadTypeBits), {}});
    lengths.push_back(static_cast<size_t>(payload[at + 2] & 0x03) << 8 | payload[at + 3]);
    at += kRedundantHeaderBytes;
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] > payload.size() - at) return std::nullopt;
    blocks[i].data = payload.subspan(at, lengths[i]);
    at += lengths[i];
  }
  blocks.back().data = payload.subspan(at);
  return blocks;
}

}  // namespace

void T140Sender::Type(std::string_view text) { waiting_ += text; }

std::optional<std::chrono::milliseconds> T140Sender::NextDue() const {
  if (waiting_.empty() && redundancyOwed_ == 0) return std::nullopt;
  return lastSentAt_ ? *lastSentAt_ + kT140BufferTime : std::chrono::milliseconds{0};
}

std::optional<T140Packet> T140Sender::Due(std::chrono::milliseconds now) {
  const std::optional<std::chrono::milliseconds> due = NextDue();
  if (!due || now < *due) return std::nullopt;
  T140Packet packet;
  packet.timestamp = static_cast<uint32_t>(now.count());
  // After a pause the generations before it went long ago, each three times: the first packet
  // carries empty ones, and its marker says a new burst begins.
  packet.marker = redundancyOwed_ == 0;
  if (packet.marker) sent_ = {};
  const size_t cut = BlockCut(waiting_);
  Generation primary{waiting_.substr(0, cut), packet.timestamp};
  waiting_.erase(0, cut);

  std::vector<uint8_t>& out = packet.payload;
  // A peer without red gets the primary text alone, once.
  if (types_.red == 0) {
    out.assign(primary.text.begin(), primary.text.end());
    lastSentAt_ = now;
    return packet;
  }
  for (const Generation& g : sent_) {
    const uint32_t offset = g.text.empty() ? 0 : std::min(packet.timestamp - g.timestamp, kMaxTimestampOffset);
    out.push_back(static_cast<uint8_t>(kMoreBlocks | types_.t140));
    out.push_back(static_cast<uint8_t>(offset >> 6));
    out.push_back(static_cast<uint8_t>((offset & 0x3F) << 2 | g.text.size() >> 8));
    out.push_back(static_cast<uint8_t>(g.text.size()));
  }
  out.push_back(static_cast<uint8_t>(types_.t140 & kPayloadTypeBits));
  for (const Generation& g : sent_) out.insert(out.end(), g.text.begin(), g.text.end());
  out.insert(out.end(), primary.text.begin(), primary.text.end());

  redundancyOwed_ = primary.text.empty() ? redundancyOwed_ - 1 : kT140Generations;
  std::rotate(sent_.begin(), sent_.begin() + 1, sent_.end());
  sent_.back() = std::move(primary);
  lastSentAt_ = now;
  return packet;
}

std::string T140Receiver::Take(uint16_t sequence, uint8_t payloadType, std::span<const uint8_t> payload) {
  std::vector<Block> blocks;
  if (payloadType == types_.t140) {
    blocks.push_back({types_.t140, payload});
  } else if (payloadType == types_.red) {
    std::optional<std::vector<Block>> parsed = RedundantBlocks(payload);
    // A packet that does not parse counts as lost: the next one brings its text again.
    if (!parsed) return {};
    blocks = std::move(*parsed);
  } else {
    return {};
  }
  size_t missing = 0;
  if (lastSequence_) {
    const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - *lastSequence_));
    if (ahead <= 0) return {};
    missing = static_cast<size_t>(ahead - 1);
  }
  lastSequence_ = sequence;

  std::string text;
  const size_t redundant = blocks.size() - 1;
  if (missing > redundant) text += kTextLostMarker;
  // The redundant block k packets back is the k-th from the end of the redundant ones.
  for (size_t back = std::min(missing, redundant); back >= 1; --back) {
    const Block& b = blocks[redundant - back];
    if (b.payloadType == types_.t140) AppendText(text, b.data);
  }
  if (blocks.back().payloadType == types_.t140) AppendText(text, blocks.back().data);
  return text;
}

std::string ValidUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = bytes[i];
    size_t length = 0;
    uint32_t minimum = 0, point = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, point = lead & 0x07;
    }
    size_t taken = 1;
    while (length > 0 && taken < length && i + taken < bytes.size() && Continuation(bytes[i + taken])) {
      point = point << 6 | (bytes[i + taken] & 0x3F);
      ++taken;
    }
    const bool whole = length > 0 && taken == length && point >= minimum && point <= 0x10FFFF &&
                       !(point >= 0xD800 && point <= 0xDFFF);
    if (whole) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      out += kTextLostMarker;
    }
    i += taken;
  }
  return out;
}

}  // namespace rtp
