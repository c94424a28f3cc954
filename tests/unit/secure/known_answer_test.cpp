// Known answers from fixed keys, computed apart from this code (Python's hashlib BLAKE2b and the
// cryptography package's X25519, Ed25519 and ChaCha20-Poly1305), so that a change to the
// derivation, the transcript or the sealing that both phones would make alike is still caught:
// phones of two versions must agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secure/handshake.h"
#include "secure/sealed_channel.h"

namespace secure {
namespace {

std::array<uint8_t, 32> Filled(uint8_t first) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The sealed message's bytes as the known answer gives them.
std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

CallBinding Binding(Role role, const char* own, const char* peer, const char* device) {
  CallBinding b;
  b.role = role;
  b.callValue = 0x1234;
  b.ownNumber = own;
  b.peerNumber = peer;
  b.ownDeviceIdHex = device;
  b.ownFlags = protocol::private_call::kCanSeal | protocol::private_call::kCanQuality;
  return b;
}

TEST(KnownAnswers, TheCallKeysAndTheCheckFromFixedKeys) {
  const DeviceKey aliceKey = DeviceKey::FromSeed(Filled(1)), bobKey = DeviceKey::FromSeed(Filled(2));
  Handshake alice(aliceKey, Binding(Role::Caller, "1001", "2002", "A1A1A1A1A1A1A1A1A1A1"), Filled(10));
  Handshake bob(bobKey, Binding(Role::Callee, "2002", "1001", "B2B2B2B2B2B2B2B2B2B2"), Filled(20));
  const protocol::OutgoingMessage commit = *alice.Start();
  const HandshakeStep key = bob.OnMessage(commit.View());
  const HandshakeStep reveal = alice.OnMessage(key.reply->View());
  ASSERT_EQ(bob.OnMessage(reveal.reply->View()).outcome, HandshakeOutcome::Finished);

  EXPECT_EQ(KeyHex(alice.Secrets().transcript), "af99c204a3bfaab10dbbce5948f110cf31d92933d9fa3b201a3eb030373884ab");
  EXPECT_EQ(KeyHex(alice.Secrets().sendKey), "3535ca778ca9ba41a20a68d47869f802f8f2238325e9926ec1b9cd4fec5859df");
  EXPECT_EQ(KeyHex(alice.Secrets().receiveKey), "4d0dbad3c0d710585d63698246cdb3c7bcdb5e440c99afda698217b0dda20ce0");
  EXPECT_EQ(bob.Secrets().check, (CheckCode{{1, 5, 17, 58, 28}}));
  EXPECT_EQ(CheckWords(bob.Secrets().check), "red square, red moon, yellow square, black triangle, green heart");
}

TEST(KnownAnswers, TheSealedChatAndTheNextEpochsKey) {
  CallKey key{};
  key.fill(7);
  SealedChannel channel(0x4242, key, key, 0);
  const protocol::OutgoingMessage chat = protocol::BuildChatText(u"hi", 0);
  std::array<uint8_t, 64> out{};
  const size_t n = channel.Seal(chat.bytes.data(), chat.length, out.data(), out.size(), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)),
            FromHex("1123340000004f5256500105424200000100000000000000dab08986308186795ee63e5da5f21c8834a24423d07d0391d1b78e59"));
  EXPECT_EQ(KeyHex(NextEpochKey(key, 1)), "5b9ec66d048ed97b040e207d636eda44836985bb85a416c9ca3a2e05de3d234d");
}

}  // namespace
}  // namespace secure
