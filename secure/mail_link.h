// The link between orvane-mail and orvane-directory: both hold one shared key (kLinkKeyWidth
// random bytes, written as hexadecimal in a file only their owner may read, never in a command
// line or a log), and every link message ends with an HMAC-SHA-256 over the rest under that key,
// so that nobody without the key can ask the directory for keys through it, nor tell a phone
// that mail waits. Each side also holds a message's clock to within kLinkClockSlackMs of its own.
//
// Plain functions without shared state; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/units.h"
#include "protocol/wire_protocol.h"

namespace secure {

inline constexpr size_t kLinkKeyWidth = 32;
inline constexpr core::Milliseconds kLinkClockSlackMs{30000};
using LinkKey = std::array<uint8_t, kLinkKeyWidth>;

// The key in the file; false, with the reason, when the file is missing, is not 64 hexadecimal
// digits (a line end may follow) or others than its owner may read it.
bool LoadLinkKey(const std::string& path, LinkKey* key, std::string* problem);

// The link message's bytes with its MAC filled in.
std::vector<uint8_t> AuthenticLink(const LinkKey& key, const protocol::OutgoingMessage& message);
// Whether the datagram is a whole link message whose MAC is the key's.
bool LinkAuthentic(const LinkKey& key, const uint8_t* data, size_t size);

}  // namespace secure
