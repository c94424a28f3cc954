/*
 * Keeps one device key for each peer number, with a mark for whether it was checked. The
 * constructor loads the book from its file, and changes go through Save, which rewrites the file
 * whole. With an empty folder, path_ is empty and the book lives in memory only.
 */
#include "secure/peer_keys.h"

#include <sstream>

#include "core/owner_file.h"
#include "secure/device_key.h"

namespace secure {

using core::PlausibleNumber;

PeerKeyBook::PeerKeyBook(std::string folder) : path_(folder.empty() ? "" : folder + "/" + kPeerKeysFileName) {
  Load();
}

KeyStanding PeerKeyBook::StandingOf(const std::string& number, const protocol::KeyBytes& key) const {
  const auto it = peers_.find(number);
  if (it == peers_.end()) return KeyStanding::New;
  // Compared before the mark is read, since a mark counts only for the key it was set on.
  if (it->second.key != key) return KeyStanding::Changed;
  return it->second.checked ? KeyStanding::Checked : KeyStanding::Same;
}

void PeerKeyBook::Remember(const std::string& number, const protocol::KeyBytes& key) {
  if (!PlausibleNumber(number)) return;
  const auto it = peers_.find(number);
  // Returning here keeps the checked mark of a known key; a different key replaces the entry and
  // starts unchecked.
  if (it != peers_.end() && it->second.key == key) return;
  peers_[number] = PeerKey{key, false};
  Save();
}

std::optional<PeerKey> PeerKeyBook::EntryOf(const std::string& number) const {
  const auto it = peers_.find(number);
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

// Puts back what EntryOf returned earlier; an empty entry removes the number.
void PeerKeyBook::Restore(const std::string& number, const std::optional<PeerKey>& entry) {
  if (entry) {
    if (!PlausibleNumber(number)) return;
    peers_[number] = *entry;
  } else if (peers_.erase(number) == 0) {
    return;
  }
  Save();
}

void PeerKeyBook::MarkChecked(const std::string& number, const protocol::KeyBytes& key) {
  if (!PlausibleNumber(number)) return;
  peers_[number] = PeerKey{key, true};
  Save();
}

void PeerKeyBook::Load() {
  if (path_.empty()) return;
  for (const std::string& line : core::ReadLines(path_, kMaxPeerKeys, 256)) {
    std::istringstream fields(line);
    std::string number, hex;
    int checked = 0;
    // A malformed line is skipped alone, and the rest still load.
    if (!(fields >> number >> hex >> checked) || !PlausibleNumber(number)) continue;
    protocol::KeyBytes key{};
    if (KeyFromHex(hex, &key)) peers_[number] = PeerKey{key, checked == 1};
  }
}

void PeerKeyBook::Save() {
  if (path_.empty()) return;
  std::string text;
  for (const auto& [number, peer] : peers_) text += number + " " + KeyHex(peer.key) + " " + (peer.checked ? "1" : "0") + "\n";
  // After a failed write the change stays in memory, and the next successful Save writes it and
  // clears the problem.
  if (!core::ReplaceOwnerFile(path_, text)) {
    problem_ = "cannot write " + path_;
    return;
  }
  problem_.clear();
}

}  // namespace secure
