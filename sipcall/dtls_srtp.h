// A standard call's media made private: SRTP (RFC 3711) keyed by a DTLS handshake on the media's
// own sockets (DTLS-SRTP, RFC 5763 and 5764), through libre's DTLS (OpenSSL) and SRTP.
//
// Each phone shows a self-signed certificate; its SHA-256 fingerprint goes in the SDP, which the
// SIP carries. A handshake counts only when the certificate shown is the one the peer's SDP names:
// a stranger who finishes a handshake with another certificate gets nothing and the phone waits on
// for the peer. Once a socket is guarded, nothing passes it in clear either way: a packet sent
// before the keys are there is dropped, and one that comes without the peer's key is dropped, so
// that a stranger's packets never reach the pictures or the text, whatever their SSRC.
//
// The SIP thread owns the identity and each guard and calls all of them; the handlers are called
// there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct tls;
struct tls_conn;
struct dtls_sock;
struct srtp;
struct udp_sock;
struct udp_helper;
struct sa;
struct mbuf;

namespace sipcall {

using CertificateFingerprint = std::array<uint8_t, 32>;  // SHA-256
using CookieSecret = std::array<uint8_t, 32>;

// What the peer's SDP says of its DTLS: its certificate and which side connects.
struct DtlsPeer {
  CertificateFingerprint fingerprint = {};
  bool weConnect = false;  // this phone is the DTLS client (a=setup:active on its side)
};

// "SHA-256 AB:CD:..." as an SDP's a=fingerprint names a certificate; nothing when it is another
// hash or not one.
std::optional<CertificateFingerprint> ParseFingerprint(std::string_view attribute);
std::string FingerprintText(const CertificateFingerprint& fingerprint);

// This phone's certificate for DTLS, made when the SIP agent starts.
class DtlsIdentity {
 public:
  // nullptr when OpenSSL cannot make one.
  static std::unique_ptr<DtlsIdentity> Make();
  ~DtlsIdentity();
  DtlsIdentity(const DtlsIdentity&) = delete;
  DtlsIdentity& operator=(const DtlsIdentity&) = delete;

  tls* Context() const { return context_; }
  // As the SDP's a=fingerprint says it.
  std::string Fingerprint() const { return FingerprintText(fingerprint_); }

 private:
  explicit DtlsIdentity(tls* context) : context_(context) {}
  tls* context_ = nullptr;
  CertificateFingerprint fingerprint_ = {};
  CookieSecret cookieSecret_ = {};  // the DTLS hello cookies' key
};

// One media socket's DTLS and SRTP. The RTP socket's packets are SRTP, the RTCP socket's SRTCP.
class SrtpGuard {
 public:
  // keyed: the handshake with the peer's certificate finished, from that address.
  SrtpGuard(const DtlsIdentity& identity, std::string what, bool control, std::function<void(const sa& from)> keyed);
  ~SrtpGuard();
  SrtpGuard(const SrtpGuard&) = delete;
  SrtpGuard& operator=(const SrtpGuard&) = delete;

  // From now on nothing passes the socket in clear. False when libre cannot take it.
  bool Attach(udp_sock* socket);
  // The peer's certificate and role, and its media's address: a handshake the peer begins is taken
  // from now on; where this phone connects, it begins one toward the address.
  void Expect(const DtlsPeer& peer, const sa& address);
  bool Keyed() const { return send_ != nullptr && receive_ != nullptr; }

 private:
  static bool OnSend(int* error, sa* destination, mbuf* packet, void* arg);
  static bool OnReceive(sa* source, mbuf* packet, void* arg);
  static void OnHandshakeBegun(const sa* peer, void* arg);
  static void OnEstablished(void* arg);
  static void OnClosed(int error, void* arg);
  void TakeKeys();
  void Drop();

  const DtlsIdentity& identity_;
  const std::string what_;  // "video", "text RTCP", for the log
  const bool control_;
  const std::function<void(const sa& from)> keyed_;
  std::optional<DtlsPeer> peer_;
  dtls_sock* dtls_ = nullptr;
  tls_conn* connection_ = nullptr;
  udp_helper* guard_ = nullptr;
  srtp* send_ = nullptr;
  srtp* receive_ = nullptr;
  uint64_t dropped_ = 0;  // packets that came without the peer's key
};

}  // namespace sipcall
