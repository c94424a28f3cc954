// Text as it is typed over RTP, as standard text and video phones carry it: T.140 text (RFC 4103)
// in RTP payloads with two generations of redundancy (RFC 2198), on a clock of 1000 Hz.
//
//   typing --UTF-8--> T140Sender --payload every 300 ms while text waits, then twice more--> RTP
//   RTP --sequence, payload type, payload--> T140Receiver --UTF-8, U+FFFD where text was lost--> panel
//
// Each packet carries the text typed since the one before (its primary block) and the primary
// blocks of the two packets before it, so that two packets lost in a row cost nothing: the next
// packet brings their text again. When more were lost than that, the receiver puts U+FFFD where the
// text went missing, as RFC 4103 asks. The text itself is T.140's: UTF-8, a new line as U+2028,
// an erasure as BACKSPACE (U+0008); the byte order mark that may open a stream is no text.
//
// A packet is the peer's word: its block headers are checked against the bytes that came, a block
// of another payload type is not text, and bytes that are no UTF-8 become U+FFFD.
//
// Plain values and no thread of their own: the session's thread sends, the RTP receive thread
// receives, each with its own object.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtp {

inline constexpr uint32_t kT140ClockHz = 1000;
// How long typed text waits to be sent with what follows it.
inline constexpr std::chrono::milliseconds kT140BufferTime{300};
// The generations of redundancy each packet carries.
inline constexpr size_t kT140Generations = 2;
// A block's length has ten bits in its header; a longer text goes in the next packets.
inline constexpr size_t kT140MaxBlockBytes = 1023;
// The text lost marker and the byte order mark, in UTF-8.
inline constexpr std::string_view kTextLostMarker = "\xEF\xBF\xBD";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The payload types of the call's text stream, as its SDP names them.
struct T140PayloadTypes {
  uint8_t red = 0;   // RFC 2198 redundancy around T.140; 0: the peer takes plain T.140 only
  uint8_t t140 = 0;  // T.140 text
};

struct T140Packet {
  std::vector<uint8_t> payload;
  uint32_t timestamp = 0;  // on the 1000 Hz clock
  bool marker = false;     // the first packet after a pause
};

class T140Sender {
 public:
  explicit T140Sender(T140PayloadTypes types) : types_(types) {}

  // Text the person typed (UTF-8); it leaves with the next packet that is due.
  void Type(std::string_view text);
  // The packet due at now (on the session's clock), if one is: text waits and the buffer time has
  // passed since the last packet, or the last text's redundancy is still owed.
  std::optional<T140Packet> Due(std::chrono::milliseconds now);
  // When the next packet will be due, if any will.
  std::optional<std::chrono::milliseconds> NextDue() const;

 private:
  struct Generation {
    std::string text;
    uint32_t timestamp = 0;
  };

  T140PayloadTypes types_;
  std::string waiting_;
  // The last generations sent, oldest first.
  std::array<Generation, kT140Generations> sent_{};
  std::optional<std::chrono::milliseconds> lastSentAt_;
  // Packets still to send so that the last text goes kT140Generations times more.
  size_t redundancyOwed_ = 0;
};

class T140Receiver {
 public:
  explicit T140Receiver(T140PayloadTypes types) : types_(types) {}

  // One RTP packet of the text stream, in any order; the text it adds, in order (with the text
  // lost marker where text went missing). A packet repeated or older than the last one taken adds
  // nothing.
  std::string Take(uint16_t sequence, uint8_t payloadType, std::span<const uint8_t> payload);

 private:
  T140PayloadTypes types_;
  std::optional<uint16_t> lastSequence_;
};

// The text as the panel shows it: UTF-8 kept, bytes that are no UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::span<const uint8_t> bytes);

}  // namespace rtp
