// The device's long-term signing key (Ed25519): made at the first start, kept in the settings
// folder beside the device identifier in a file only its owner may read ("device_key"), and used to
// sign each call's handshake and the number's registration (kRegistrationDomain).
//
// Start-up (main thread) loads it; afterwards it is read only, so any thread may sign with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_protocol.h"

namespace secure {

inline constexpr const char* kDeviceKeyFileName = "device_key";
// The signing key as libsodium keeps it: the 32-byte seed, then the 32-byte public key.
inline constexpr size_t kSecretKeyWidth = 64;
// What a phone signs to prove its key to the directory server.
inline constexpr const char* kRegistrationDomain = "orvane-register-1";

// Starts libsodium once; false when it cannot start (the phone then makes no private call).
bool StartSodium();
// Bytes from the system's random source.
void RandomBytes(uint8_t* out, size_t size);

// The key pair; the secret half is wiped when the value goes.
class DeviceKey {
 public:
  DeviceKey() = default;
  DeviceKey(const DeviceKey& other) = default;
  DeviceKey& operator=(const DeviceKey& other) = default;
  ~DeviceKey();

  // A new key from the system's random source.
  static DeviceKey Generate();
  // The key whose 32-byte seed this is (for known-answer tests).
  static DeviceKey FromSeed(const std::array<uint8_t, 32>& seed);

  const protocol::KeyBytes& PublicKey() const { return public_; }
  protocol::SignatureBytes Sign(std::string_view domain, const uint8_t* data, size_t size) const;
  // Opens bytes sealed (crypto_box_seal) to the X25519 form of this key: plain receives size less
  // crypto_box_SEALBYTES bytes. False when they were sealed to another key or changed.
  bool OpenSealed(const uint8_t* sealed, size_t size, uint8_t* plain) const;

 private:
  protocol::KeyBytes public_{};
  std::array<uint8_t, kSecretKeyWidth> secret_{};
};

// Whether signature is the holder of publicKey's over domain and data.
bool Verify(const protocol::KeyBytes& publicKey, const protocol::SignatureBytes& signature, std::string_view domain,
            const uint8_t* data, size_t size);

struct DeviceKeyLoad {
  std::optional<DeviceKey> key;  // none when the folder cannot hold one
  bool created = false;
  std::string problem;  // why there is none, or what was mended (a file others could read)
};
// The key in folder/device_key, made there (owner-only) when there is none. A file of the wrong
// size is never overwritten: the phone goes on without private calls and says why.
DeviceKeyLoad LoadOrCreateDeviceKey(const std::string& folder);

// The key's short print for people and logs: the first 8 bytes of its hash, as hexadecimal.
std::string KeyPrint(const protocol::KeyBytes& publicKey);
// A key as lower-case hexadecimal, and back: false, and nothing written, unless the text is a whole key.
std::string KeyHex(const protocol::KeyBytes& key);
bool KeyFromHex(std::string_view text, protocol::KeyBytes* key);
// Exactly size bytes as 2 * size hexadecimal digits, either case; out is left alone otherwise.
bool BytesFromHex(std::string_view text, uint8_t* out, size_t size);

}  // namespace secure
