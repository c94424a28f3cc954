#include "secure/peer_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "secure/device_key.h"

namespace secure {
namespace {

// A number as a phone number field holds it: digits, at most 15.
bool PlausibleNumber(const std::string& number) {
  return !number.empty() && number.size() <= 15 && number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

PeerKeyBook::PeerKeyBook(std::string folder) : path_(folder.empty() ? "" : folder + "/" + kPeerKeysFileName) {
  Load();
}

KeyStanding PeerKeyBook::StandingOf(const std::string& number, const protocol::KeyBytes& key) const {
  const auto it = peers_.find(number);
  if (it == peers_.end()) return KeyStanding::New;
  if (it->second.key != key) return KeyStanding::Changed;
  return it->second.checked ? KeyStanding::Checked : KeyStanding::Same;
}

void PeerKeyBook::Remember(const std::string& number, const protocol::KeyBytes& key) {
  if (!PlausibleNumber(number)) return;
  const auto it = peers_.find(number);
  if (it != peers_.end() && it->second.key == key) return;
  peers_[number] = PeerKey{key, false};
  Save();
}

void PeerKeyBook::MarkChecked(const std::string& number, const protocol::KeyBytes& key) {
  if (!PlausibleNumber(number)) return;
  peers_[number] = PeerKey{key, true};
  Save();
}

void PeerKeyBook::Load() {
  if (path_.empty()) return;
  std::ifstream in(path_);
  if (!in) return;
  std::string line;
  while (peers_.size() < kMaxPeerKeys && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, hex;
    int checked = 0;
    if (!(fields >> number >> hex >> checked) || !PlausibleNumber(number)) continue;
    protocol::KeyBytes key{};
    if (KeyFromHex(hex, &key)) peers_[number] = PeerKey{key, checked == 1};
  }
}

void PeerKeyBook::Save() {
  if (path_.empty()) return;
  std::string text;
  for (const auto& [number, peer] : peers_) text += number + " " + KeyHex(peer.key) + " " + (peer.checked ? "1" : "0") + "\n";
  // Written whole under another name, then moved over the old one, so that a crash keeps either.
  const std::string partial = path_ + ".new";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written || ::rename(partial.c_str(), path_.c_str()) != 0) {
    ::unlink(partial.c_str());
    problem_ = "cannot write " + path_;
    return;
  }
  problem_.clear();
}

}  // namespace secure
