/*
 * Makes, stores and loads the device's Ed25519 key pair, signs and verifies with such keys, opens
 * boxes sealed to the device, and writes keys as hex. The functions that make keys, draw random
 * bytes or verify start libsodium themselves, so callers need no set order. Sign and Verify build
 * their input through the same helper and must go on doing so, or signatures stop matching.
 * LoadOrCreateDeviceKey joins the parts: it rebuilds the pair from a stored seed, or draws a seed
 * and stores it.
 */
#include "secure/device_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace secure {

// sodium_init returns 1 when the library was already started, so repeated calls count as success.
bool StartSodium() { return sodium_init() >= 0; }

void RandomBytes(uint8_t* out, size_t size) {
  StartSodium();
  randombytes_buf(out, size);
}

// sodium_memzero is used because a plain fill just before the object dies could be optimised away.
DeviceKey::~DeviceKey() { sodium_memzero(secret_.data(), secret_.size()); }

DeviceKey DeviceKey::Generate() {
  StartSodium();
  DeviceKey key;
  crypto_sign_keypair(key.public_.data(), key.secret_.data());
  return key;
}

// The same seed gives the same pair, which is what lets the loader check a stored key by making it
// again.
DeviceKey DeviceKey::FromSeed(const std::array<uint8_t, 32>& seed) {
  StartSodium();
  DeviceKey key;
  crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
  return key;
}

namespace {

// The signed bytes: the domain's length and text, then the data, so that no signature made for one
// purpose reads as one for another.
std::vector<uint8_t> Signed(std::string_view domain, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  bytes.reserve(1 + domain.size() + size);
  // The length marks where the domain ends: "ab" with data "c" and "a" with data "bc" would
  // otherwise give the same bytes.
  bytes.push_back(static_cast<uint8_t>(domain.size()));
  bytes.insert(bytes.end(), domain.begin(), domain.end());
  bytes.insert(bytes.end(), data, data + size);
  return bytes;
}

}  // namespace

protocol::SignatureBytes DeviceKey::Sign(std::string_view domain, const uint8_t* data, size_t size) const {
  const std::vector<uint8_t> bytes = Signed(domain, data, size);
  protocol::SignatureBytes signature{};
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret_.data());
  return signature;
}

// The plain buffer must have room for size less crypto_box_SEALBYTES bytes. Sealed boxes use
// X25519 keys, so the signing pair is converted for this one call.
bool DeviceKey::OpenSealed(const uint8_t* sealed, size_t size, uint8_t* plain) const {
  std::array<uint8_t, crypto_box_PUBLICKEYBYTES> boxPublic{};
  std::array<uint8_t, crypto_box_SECRETKEYBYTES> boxSecret{};
  // The chain stops at the first failure, so a box shorter than the sealing overhead never reaches
  // the opening call.
  bool opened = size >= crypto_box_SEALBYTES &&
                crypto_sign_ed25519_pk_to_curve25519(boxPublic.data(), public_.data()) == 0 &&
                crypto_sign_ed25519_sk_to_curve25519(boxSecret.data(), secret_.data()) == 0 &&
                crypto_box_seal_open(plain, sealed, size, boxPublic.data(), boxSecret.data()) == 0;
  // Reached whether or not the box opened, so the converted secret is wiped on both paths.
  sodium_memzero(boxSecret.data(), boxSecret.size());
  return opened;
}

bool Verify(const protocol::KeyBytes& publicKey, const protocol::SignatureBytes& signature, std::string_view domain,
            const uint8_t* data, size_t size) {
  // Without the library the answer is no, as for a wrong signature.
  if (!StartSodium()) return false;
  const std::vector<uint8_t> bytes = Signed(domain, data, size);
  return crypto_sign_verify_detached(signature.data(), bytes.data(), bytes.size(), publicKey.data()) == 0;
}

// A problem text does not by itself mean there is no key: after narrowed file permissions the key
// is still loaded and the text is a notice.
DeviceKeyLoad LoadOrCreateDeviceKey(const std::string& folder) {
  DeviceKeyLoad load;
  if (!StartSodium()) {
    load.problem = "the cryptography library cannot start";
    return load;
  }
  const std::string path = folder + "/" + kDeviceKeyFileName;
  std::array<uint8_t, kSecretKeyWidth> secret{};
  // With O_NOFOLLOW a symbolic link at this path makes open fail with an error other than ENOENT,
  // so it leads to a problem and not to a new key.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    // One byte more than a key: a longer file is no key either.
    std::array<uint8_t, kSecretKeyWidth + 1> read{};
    // Anything but a regular file gives -1 and so fails the length test below, as a failed read
    // does.
    const ssize_t n = statOk && S_ISREG(st.st_mode) ? ::read(fd, read.data(), read.size()) : -1;
    std::copy_n(read.begin(), secret.size(), secret.begin());
    sodium_memzero(read.data(), read.size());
    if (statOk && (st.st_mode & 077) != 0) {
      if (::fchmod(fd, 0600) == 0) load.problem = "the device key's file could be read by others; now only by its owner";
    }
    ::close(fd);
    // A longer file fills the extra byte, so n is one too many; a shorter one gives too few. This
    // text replaces the notice about permissions, if there was one.
    if (n != static_cast<ssize_t>(secret.size())) {
      sodium_memzero(secret.data(), secret.size());
      load.problem = "the device key's file " + path + " is not a key; private calls are off";
      return load;
    }
    std::array<uint8_t, 32> seed{};
    std::copy_n(secret.begin(), seed.size(), seed.begin());
    DeviceKey key = DeviceKey::FromSeed(seed);
    // The file holds the seed in its first 32 bytes and the public key from byte 32. The pair is
    // made again from the seed, so a file whose halves do not belong together is refused.
    const bool matches = std::equal(key.PublicKey().begin(), key.PublicKey().end(), secret.begin() + 32);
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(secret.data(), secret.size());
    if (!matches) {
      load.problem = "the device key's file " + path + " does not hold one key; private calls are off";
      return load;
    }
    load.key = key;
    return load;
  }
  // Just a missing file leads to a new key. After any other error a key may still be there, and a
  // new one would change the device's identity.
  if (errno != ENOENT) {
    load.problem = "cannot read the device key's file " + path + "; private calls are off";
    return load;
  }
  ::mkdir(folder.c_str(), 0700);
  // Written whole under another name and then moved, so that a key is never half there.
  const std::string partial = path + ".new";
  ::unlink(partial.c_str());
  // O_EXCL makes this fail if the name was taken again after the unlink, and mode 0600 keeps
  // others out from the moment the file exists.
  const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    load.problem = "cannot write the device key in " + folder + "; private calls are off";
    return load;
  }
  std::array<uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  DeviceKey key = DeviceKey::FromSeed(seed);
  std::copy(seed.begin(), seed.end(), secret.begin());
  std::copy(key.PublicKey().begin(), key.PublicKey().end(), secret.begin() + 32);
  sodium_memzero(seed.data(), seed.size());
  // A short write counts as a failure, and fsync comes before link so that the final name is not
  // given to data that has not been flushed.
  const bool written = ::write(out, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                       ::fsync(out) == 0;
  sodium_memzero(secret.data(), secret.size());
  ::close(out);
  // link() never replaces a key that another start wrote meanwhile.
  const bool placed = written && ::link(partial.c_str(), path.c_str()) == 0;
  ::unlink(partial.c_str());
  // A key that did not get its place in the folder is not handed out, since the next start could
  // not load it again.
  if (!placed) {
    load.problem = "cannot write the device key in " + folder + "; private calls are off";
    return load;
  }
  load.key = key;
  load.created = true;
  return load;
}

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  // sodium_bin2hex also writes a closing zero: 8 bytes need 17 characters, and dropping the last
  // leaves 16.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), data, size);
  text.pop_back();
  return text;
}

}  // namespace

std::string KeyPrint(const protocol::KeyBytes& publicKey) {
  std::array<uint8_t, 32> hash{};
  crypto_generichash(hash.data(), hash.size(), publicKey.data(), publicKey.size(), nullptr, 0);
  // The first 8 of the hash's 32 bytes, so a print is 16 hex digits: short enough to read, but not
  // the whole key.
  return Hex(hash.data(), 8);
}

std::string KeyHex(const protocol::KeyBytes& key) { return Hex(key.data(), key.size()); }

bool KeyFromHex(std::string_view text, protocol::KeyBytes* key) { return BytesFromHex(text, key->data(), key->size()); }

bool BytesFromHex(std::string_view text, uint8_t* out, size_t size) {
  // Parsed aside first, so that out keeps its old content when the text is refused.
  std::vector<uint8_t> parsed(size);
  size_t length = 0;
  const char* end = nullptr;
  // The text must be exactly two digits a byte, 64 for 32 bytes. sodium_hex2bin can stop early at
  // a character that is no hex digit, so the parsed length and the end position are compared too.
  if (text.size() != size * 2 || sodium_hex2bin(parsed.data(), size, text.data(), text.size(), nullptr, &length, &end) != 0 ||
      length != size || end != text.data() + text.size()) {
    return false;
  }
  std::copy(parsed.begin(), parsed.end(), out);
  return true;
}

}  // namespace secure
