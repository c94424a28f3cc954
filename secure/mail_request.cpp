/*
 * Signs a mail request and checks such a signature. Both ways build the signed text with
 * SignedText, so the two sides must hold the same method, target, number, time and body, byte for
 * byte.
 */
#include "secure/mail_request.h"

#include <sodium.h>

#include <array>

namespace secure {
namespace {

// What is signed: the request's parts one a line, the body by its hash.
std::string SignedText(const MailRequest& request) {
  std::array<uint8_t, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(request.body.data()),
                     request.body.size(), nullptr, 0);
  // sodium_bin2hex also writes a terminating zero, so the buffer has room for it and pop_back
  // removes it: 32 bytes need 65 characters and leave 64.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return request.method + "\n" + request.target + "\n" + request.number + "\n" + std::to_string(request.unixMs) +
         "\n" + hex;
}

}  // namespace

std::string SignMailRequest(const DeviceKey& key, const MailRequest& request) {
  const std::string text = SignedText(request);
  const protocol::SignatureBytes signature =
      key.Sign(kMailRequestDomain, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string hex(signature.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), signature.data(), signature.size());
  hex.pop_back();
  return hex;
}

bool VerifyMailRequest(const protocol::KeyBytes& key, const MailRequest& request, std::string_view signatureHex) {
  protocol::SignatureBytes signature{};
  // Text that is not exactly two digits for each signature byte is refused before anything is
  // hashed.
  if (!BytesFromHex(signatureHex, signature.data(), signature.size())) return false;
  const std::string text = SignedText(request);
  return Verify(key, signature, kMailRequestDomain, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace secure
