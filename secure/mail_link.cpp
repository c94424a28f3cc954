/*
 * Reads the shared link key and uses it to fill in or check the MAC of a link message.
 * AuthenticLink and LinkAuthentic both take the MAC's place from LinkMacOffset and cover exactly
 * the bytes before it, so they must change together. An offset of 0 means that the kind carries no
 * MAC, and both refuse it.
 */
#include "secure/mail_link.h"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "secure/device_key.h"

namespace secure {
namespace {

static_assert(crypto_auth_hmacsha256_BYTES == protocol::number_check::kLinkMacWidth);
static_assert(crypto_auth_hmacsha256_KEYBYTES == kLinkKeyWidth);

}  // namespace

bool LoadLinkKey(const std::string& path, LinkKey* key, std::string* problem) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    *problem = "cannot read the link key file " + path;
    return false;
  }
  // Any group or other permission bit refuses the file: 0600 passes, 0640 does not.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *problem = "the link key file " + path + " may be read by others than its owner (chmod 600 it)";
    return false;
  }
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  size_t length = 0;
  // getline has dropped the newline, so 64 digits and a line end pass, but a trailing space makes
  // 65 characters and fails.
  if (!StartSodium() || text.size() != 2 * kLinkKeyWidth ||
      sodium_hex2bin(key->data(), key->size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
      length != kLinkKeyWidth) {
    *problem = "the link key file " + path + " does not hold 64 hexadecimal digits";
    return false;
  }
  return true;
}

std::vector<uint8_t> AuthenticLink(const LinkKey& key, const protocol::OutgoingMessage& message) {
  const protocol::MessageView view = message.View();
  const size_t macAt = protocol::LinkMacOffset(view.Byte(protocol::quality::kKind));
  // The caller gets an empty vector when there is no room for a MAC.
  if (macAt == 0 || view.size < macAt + crypto_auth_hmacsha256_BYTES) return {};
  std::vector<uint8_t> bytes(view.data, view.data + view.size);
  crypto_auth_hmacsha256(bytes.data() + macAt, bytes.data(), macAt, key.data());
  return bytes;
}

bool LinkAuthentic(const LinkKey& key, const uint8_t* data, size_t size) {
  const protocol::MessageView m{data, size};
  const size_t macAt = protocol::LinkMacOffset(protocol::NumberCheckKind(m));
  // The size is tested first, so that the verification never reads past the datagram.
  return macAt != 0 && size >= macAt + crypto_auth_hmacsha256_BYTES &&
         crypto_auth_hmacsha256_verify(data + macAt, data, macAt, key.data()) == 0;
}

}  // namespace secure
