// A phone that is nothing but its UDP endpoint and its device key, for tests of the servers and of
// a real phone's peer: it registers its number at a directory server and proves its key there,
// asks which key holds a number, and hears how many sign mails wait for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_client.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"
#include "tests/support/loopback.h"

namespace testing_support {

using namespace std::chrono_literals;

struct DirectoryAt {
  std::string address;
  uint16_t port = 0;
};

inline std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

// A phone: its endpoint, its number registered at the directory and its device key proved there.
struct KeyedPhone {
  KeyedPhone(const std::string& ip, std::string number_, std::string device_, DirectoryAt directory_)
      : endpoint(ip, 8200), number(std::move(number_)), device(std::move(device_)), directory(std::move(directory_)) {}

  // Keeps the number online (the server takes a number silent for 30 seconds for offline).
  void KeepAlive() const {
    endpoint.SendTo(directory.address, directory.port, Bytes(protocol::BuildKeepAlive(1, {number, endpoint.ip(), number, device, false})));
  }
  bool Register() {
    KeepAlive();
    endpoint.SendTo(directory.address, directory.port, Bytes(protocol::BuildKeyHello({number, device, key.PublicKey()})));
    for (auto d = endpoint.Receive(protocol::kProbeRsp, 3s); d; d = endpoint.Receive(protocol::kProbeRsp, 3s)) {
      const protocol::MessageView m{d->data(), d->size()};
      if (protocol::NumberCheckKind(m) != protocol::number_check::kKeyChallenge) continue;
      const protocol::KeyChallengeFields challenge = protocol::ParseKeyChallenge(m);
      protocol::KeyProofFields proof{{number, device, key.PublicKey()}, challenge.nonce, {}, challenge.seen};
      const auto signedBytes = protocol::KeyProofSigned(proof);
      proof.signature = key.Sign(secure::kRegistrationDomain, signedBytes.data(), signedBytes.size());
      endpoint.SendTo(directory.address, directory.port, Bytes(protocol::BuildKeyProof(proof)));
      return true;
    }
    return false;
  }
  // The count of the next MailWaiting that reaches the phone, or -1.
  int NextMailCount(std::chrono::milliseconds within) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      const auto d = endpoint.Receive(protocol::kProbeRsp, 200ms);
      if (!d) continue;
      const protocol::MessageView m{d->data(), d->size()};
      if (protocol::NumberCheckKind(m) == protocol::number_check::kMailWaiting) return protocol::ParseMailWaiting(m);
    }
    return -1;
  }
  mail::MailIdentity Identity() const { return {number, &key}; }
  // The key the directory binds to a number, as this phone asks for it (KeyQuery).
  std::optional<protocol::KeyBytes> KeyOf(const std::string& other) const {
    const uint64_t value = 0x5eed0000u + other.size();
    endpoint.SendTo(directory.address, directory.port, Bytes(protocol::BuildKeyQuery({number, value, other})));
    for (auto d = endpoint.Receive(protocol::kProbeRsp, 2s); d; d = endpoint.Receive(protocol::kProbeRsp, 2s)) {
      const protocol::MessageView m{d->data(), d->size()};
      if (protocol::NumberCheckKind(m) != protocol::number_check::kKeyAnswer) continue;
      const protocol::KeyAnswerFields answer = protocol::ParseKeyAnswer(m);
      if (answer.nonce != value || answer.number != other) continue;
      if (answer.status != protocol::number_check::kKeyHeld) return std::nullopt;
      return answer.key;
    }
    return std::nullopt;
  }

  UdpEndpoint endpoint;
  std::string number;
  std::string device;
  DirectoryAt directory;
  secure::DeviceKey key = secure::DeviceKey::Generate();
};

}  // namespace testing_support
