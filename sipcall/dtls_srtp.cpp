#include "sipcall/dtls_srtp.h"

#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <cstring>

// Before libre's headers, whose macros the standard library's must not meet.
#include "core/diagnostic_log.h"
#include "sipcall/libre.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

extern "C" {
#include <re/re_types.h>
#include <re/re_fmt.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_sa.h>
#include <re/re_srtp.h>
#include <re/re_tls.h>
#include <re/re_udp.h>
// libre's own OpenSSL context, which its header names only when built with OpenSSL (it is).
SSL_CTX* tls_openssl_context(const struct tls* tls);
}

namespace sipcall {
namespace {

// The UDP helpers' order on a media socket, lowest nearest the wire: DTLS takes its own records
// first, the guard then opens (or drops) the rest before RTP and RTCP see them.
constexpr int kDtlsLayer = -20;
constexpr int kGuardLayer = -10;
constexpr const char* kSrtpProfiles = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";
constexpr size_t kMostKeyBytes = 32 + 14;  // a 256-bit master key and its salt
// libre makes self-signed certificates with RSA keys only (its EC one fails under OpenSSL 3).
constexpr size_t kRsaKeyBits = 2048;

// A suite's master key and salt, in bytes, as the keying material gives them.
size_t KeyBytes(srtp_suite suite) {
  switch (suite) {
    case SRTP_AES_CM_128_HMAC_SHA1_32:
    case SRTP_AES_CM_128_HMAC_SHA1_80: return 16 + 14;
    case SRTP_AES_256_CM_HMAC_SHA1_32:
    case SRTP_AES_256_CM_HMAC_SHA1_80: return 32 + 14;
    case SRTP_AES_128_GCM: return 16 + 12;
    case SRTP_AES_256_GCM: return 32 + 12;
  }
  return 0;
}

// The cookie of a DTLS hello (RFC 6347): an HMAC over the connection, under the identity's own
// secret, so that a hello from a forged source gets only the small HelloVerifyRequest back, and a
// cookie fetched from one's own address is worth nothing for another (each address has its own
// connection).
int CookieIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool CookieFor(SSL* connection, uint8_t* cookie, unsigned* length) {
  const auto* secret = static_cast<const CookieSecret*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), CookieIndex()));
  if (secret == nullptr) return false;
  const uintptr_t which = reinterpret_cast<uintptr_t>(connection);
  return HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()), reinterpret_cast<const uint8_t*>(&which),
              sizeof which, cookie, length) != nullptr;
}

int GenerateCookie(SSL* connection, unsigned char* cookie, unsigned int* length) {
  return CookieFor(connection, cookie, length) ? 1 : 0;
}

int VerifyCookie(SSL* connection, const unsigned char* cookie, unsigned int length) {
  uint8_t expected[EVP_MAX_MD_SIZE];
  unsigned expectedLength = 0;
  return CookieFor(connection, expected, &expectedLength) && length == expectedLength &&
                 CRYPTO_memcmp(cookie, expected, length) == 0
             ? 1
             : 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

}  // namespace

std::optional<CertificateFingerprint> ParseFingerprint(std::string_view attribute) {
  constexpr std::string_view kHash = "sha-256 ";
  if (attribute.size() < kHash.size()) return std::nullopt;
  for (size_t i = 0; i < kHash.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(attribute[i])) != kHash[i]) return std::nullopt;
  }
  attribute.remove_prefix(kHash.size());
  while (!attribute.empty() && attribute.back() == ' ') attribute.remove_suffix(1);
  CertificateFingerprint fingerprint{};
  // 32 bytes as two hex digits each, a colon between them.
  if (attribute.size() != fingerprint.size() * 3 - 1) return std::nullopt;
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    const int high = HexDigit(attribute[i * 3]), low = HexDigit(attribute[i * 3 + 1]);
    if (high < 0 || low < 0 || (i + 1 < fingerprint.size() && attribute[i * 3 + 2] != ':')) return std::nullopt;
    fingerprint[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return fingerprint;
}

std::string FingerprintText(const CertificateFingerprint& fingerprint) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "SHA-256 ";
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0) text += ':';
    text += kDigits[fingerprint[i] >> 4];
    text += kDigits[fingerprint[i] & 0xF];
  }
  return text;
}

std::unique_ptr<DtlsIdentity> DtlsIdentity::Make() {
  if (!StartLibre()) return nullptr;
  tls* context = nullptr;
  if (tls_alloc(&context, TLS_METHOD_DTLS, nullptr, nullptr) != 0) return nullptr;
  // The client's certificate is asked for too: a server checks its fingerprint as a client does.
  tls_set_verify_client(context);
  auto identity = std::unique_ptr<DtlsIdentity>(new DtlsIdentity(context));
  SSL_CTX* openssl = tls_openssl_context(context);
  if (openssl == nullptr || RAND_bytes(identity->cookieSecret_.data(), static_cast<int>(identity->cookieSecret_.size())) != 1 ||
      SSL_CTX_set_ex_data(openssl, CookieIndex(), &identity->cookieSecret_) != 1) {
    return nullptr;
  }
  SSL_CTX_set_options(openssl, SSL_OP_COOKIE_EXCHANGE);
  SSL_CTX_set_cookie_generate_cb(openssl, GenerateCookie);
  SSL_CTX_set_cookie_verify_cb(openssl, VerifyCookie);
  if (tls_set_selfsigned_rsa(context, "orvane", kRsaKeyBits) != 0 || tls_set_srtp(context, kSrtpProfiles) != 0 ||
      tls_fingerprint(context, TLS_FINGERPRINT_SHA256, identity->fingerprint_.data(), identity->fingerprint_.size()) != 0) {
    core::DiagnosticLog("[sip] no certificate for DTLS: calls offer no SRTP\n");
    return nullptr;
  }
  return identity;
}

DtlsIdentity::~DtlsIdentity() {
  if (SSL_CTX* openssl = context_ != nullptr ? tls_openssl_context(context_) : nullptr) {
    SSL_CTX_set_ex_data(openssl, CookieIndex(), nullptr);
  }
  mem_deref(context_);
  OPENSSL_cleanse(cookieSecret_.data(), cookieSecret_.size());
}

SrtpGuard::SrtpGuard(const DtlsIdentity& identity, std::string what, bool control, std::function<void(const sa& from)> keyed)
    : identity_(identity), what_(std::move(what)), control_(control), keyed_(std::move(keyed)) {}

SrtpGuard::~SrtpGuard() {
  connection_ = static_cast<tls_conn*>(mem_deref(connection_));
  dtls_ = static_cast<dtls_sock*>(mem_deref(dtls_));
  guard_ = static_cast<udp_helper*>(mem_deref(guard_));
  send_ = static_cast<srtp*>(mem_deref(send_));
  receive_ = static_cast<srtp*>(mem_deref(receive_));
}

bool SrtpGuard::Attach(udp_sock* socket) {
  if (socket == nullptr || dtls_ != nullptr) return false;
  if (udp_register_helper(&guard_, socket, kGuardLayer, OnSend, OnReceive, this) != 0) return false;
  return dtls_listen(&dtls_, nullptr, socket, 2, kDtlsLayer, OnHandshakeBegun, this) == 0;
}

void SrtpGuard::Expect(const DtlsPeer& peer, const sa& address) {
  peer_ = peer;
  if (!peer.weConnect || connection_ != nullptr || dtls_ == nullptr) return;
  if (dtls_connect(&connection_, identity_.Context(), dtls_, &address, OnEstablished, nullptr, OnClosed, this) != 0) {
    core::DiagnosticLog("[sip] cannot begin the DTLS handshake of the %s\n", what_.c_str());
  }
}

void SrtpGuard::OnHandshakeBegun(const sa* from, void* arg) {
  auto* guard = static_cast<SrtpGuard*>(arg);
  // Only once the peer's SDP has come, and only when this phone does not connect itself; a
  // handshake with the keys in place is not begun again. The peer's media may come from another
  // address of its host than its SDP names (a host with several): any source may begin, the
  // cookie exchange keeps a forged one from getting more than its hello's size back, and only
  // the certificate that the SDP names gets keys.
  if (!guard->peer_ || guard->peer_->weConnect || guard->Keyed()) return;
  if (guard->connection_ != nullptr) {
    char at[64];
    re_snprintf(at, sizeof at, "%J", from);
    core::DiagnosticLog("[sip] a DTLS handshake of the %s from %s takes the place of one unfinished\n", guard->what_.c_str(), at);
    guard->connection_ = static_cast<tls_conn*>(mem_deref(guard->connection_));
  }
  if (dtls_accept(&guard->connection_, guard->identity_.Context(), guard->dtls_, OnEstablished, nullptr, OnClosed, guard) != 0) {
    guard->connection_ = nullptr;
  }
}

void SrtpGuard::OnEstablished(void* arg) { static_cast<SrtpGuard*>(arg)->TakeKeys(); }

void SrtpGuard::TakeKeys() {
  CertificateFingerprint shown{};
  if (tls_peer_fingerprint(connection_, TLS_FINGERPRINT_SHA256, shown.data(), shown.size()) != 0 || !peer_ ||
      shown != peer_->fingerprint) {
    char at[64];
    re_snprintf(at, sizeof at, "%J", dtls_peer(connection_));
    core::DiagnosticLog("[sip] the DTLS peer of the %s at %s shows a certificate that its SDP does not name: dropped\n",
                        what_.c_str(), at);
    Drop();
    return;
  }
  srtp_suite suite{};
  uint8_t client[kMostKeyBytes] = {}, server[kMostKeyBytes] = {};
  if (tls_srtp_keyinfo(connection_, &suite, client, sizeof client, server, sizeof server) != 0 || KeyBytes(suite) == 0) {
    core::DiagnosticLog("[sip] the DTLS handshake of the %s agreed no SRTP profile\n", what_.c_str());
    Drop();
    return;
  }
  const bool weAreClient = peer_->weConnect;
  srtp* sending = nullptr;
  srtp* receiving = nullptr;
  const size_t bytes = KeyBytes(suite);
  if (srtp_alloc(&sending, suite, weAreClient ? client : server, bytes, 0) != 0 ||
      srtp_alloc(&receiving, suite, weAreClient ? server : client, bytes, 0) != 0) {
    mem_deref(sending);
    mem_deref(receiving);
    Drop();
    return;
  }
  std::memset(client, 0, sizeof client);
  std::memset(server, 0, sizeof server);
  send_ = sending;
  receive_ = receiving;
  const sa from = *dtls_peer(connection_);
  char at[64];
  re_snprintf(at, sizeof at, "%J", &from);
  core::DiagnosticLog("[sip] the %s is private: SRTP (%s) keyed by DTLS with %s\n", what_.c_str(), srtp_suite_name(suite), at);
  if (keyed_) keyed_(from);
}

void SrtpGuard::Drop() { connection_ = static_cast<tls_conn*>(mem_deref(connection_)); }

void SrtpGuard::OnClosed(int error, void* arg) {
  auto* guard = static_cast<SrtpGuard*>(arg);
  if (!guard->Keyed()) {
    core::DiagnosticLog("[sip] the DTLS handshake of the %s ended unfinished (error %d)\n", guard->what_.c_str(), error);
  }
  // The keys stay: the peer's SRTP goes on after its DTLS has closed.
  guard->Drop();
}

bool SrtpGuard::OnSend(int* error, sa*, mbuf* packet, void* arg) {
  auto* guard = static_cast<SrtpGuard*>(arg);
  if (guard->send_ == nullptr) return true;  // nothing in clear: dropped until the keys are there
  *error = guard->control_ ? srtcp_encrypt(guard->send_, packet) : srtp_encrypt(guard->send_, packet);
  return *error != 0;
}

bool SrtpGuard::OnReceive(sa*, mbuf* packet, void* arg) {
  auto* guard = static_cast<SrtpGuard*>(arg);
  const int error = guard->receive_ == nullptr ? EPERM
                    : guard->control_          ? srtcp_decrypt(guard->receive_, packet)
                                               : srtp_decrypt(guard->receive_, packet);
  if (error == 0) return false;
  if (guard->dropped_++ % 500 == 0) {
    core::DiagnosticLog("[sip] dropped %s packets without the peer's key (%llu so far)\n", guard->what_.c_str(),
                        static_cast<unsigned long long>(guard->dropped_));
  }
  return true;
}

}  // namespace sipcall
