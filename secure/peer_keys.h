// The peers' device keys this phone has made private calls with, by phone number, and whether the
// person checked each key with its holder (the check both screens showed was the same). Kept in
// the settings folder in "peer_keys", a file only its owner may read: one line a number, its key
// in hexadecimal and 1 when checked, 0 when not.
//
// The call session's thread (the GUI thread) only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "protocol/wire_protocol.h"

namespace secure {

inline constexpr const char* kPeerKeysFileName = "peer_keys";
// More peers than anyone calls; a file beyond it is read no further.
inline constexpr size_t kMaxPeerKeys = 10000;

struct PeerKey {
  protocol::KeyBytes key{};
  bool checked = false;
};

// What a private call's key means for its number.
enum class KeyStanding : uint8_t {
  New,      // this number never had a private call here
  Same,     // the key of its earlier private calls, not checked
  Checked,  // the key the person checked
  Changed,  // another key than before: another device, or someone in between
};

class PeerKeyBook {
 public:
  // The book in folder (empty: kept in memory only, as in tests).
  explicit PeerKeyBook(std::string folder);

  KeyStanding StandingOf(const std::string& number, const protocol::KeyBytes& key) const;
  // Whether this number made a private call here before.
  bool WasPrivate(const std::string& number) const { return peers_.count(number) > 0; }
  // Remembers the number's key; a key other than the remembered one is no longer checked.
  void Remember(const std::string& number, const protocol::KeyBytes& key);
  // The number's entry, if it has one.
  std::optional<PeerKey> EntryOf(const std::string& number) const;
  // Puts back an entry that EntryOf gave (none: the number is forgotten).
  void Restore(const std::string& number, const std::optional<PeerKey>& entry);
  void MarkChecked(const std::string& number, const protocol::KeyBytes& key);
  // Why the file could not be read or written; empty when it could.
  const std::string& Problem() const { return problem_; }

 private:
  void Load();
  void Save();

  std::string path_;
  std::map<std::string, PeerKey> peers_;
  std::string problem_;
};

}  // namespace secure
