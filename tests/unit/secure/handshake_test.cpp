/*
 * Runs a caller's and a callee's Handshake against each other in memory, handing the reply of one
 * to OnMessage of the other. The order is Commit from the caller, Key from the callee, Reveal from
 * the caller, Confirm from the callee. The callee finishes on the Reveal and the caller one
 * message later, on the Confirm. The tests then repeat, misdirect, alter or replace single
 * messages and check which side ignores them, answers again or fails.
 */
#include "secure/handshake.h"

#include <gtest/gtest.h>

#include <optional>

#include "protocol/wire_protocol.h"

namespace secure {
namespace {

using protocol::MessageView;
using protocol::OutgoingMessage;

// Counts up from the first byte, so Filled(1) is 1 to 32. Different starts give different but
// repeatable seeds.
std::array<uint8_t, 32> Filled(uint8_t first) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The two sides of one call need mirrored bindings: opposite roles, own and peer number swapped,
// and the same call value. The flags are the same for both.
CallBinding Binding(Role role, std::string own, std::string peer, std::string device, uint16_t value = 0x1234) {
  CallBinding b;
  b.role = role;
  b.callValue = value;
  b.ownNumber = std::move(own);
  b.peerNumber = std::move(peer);
  b.ownDeviceIdHex = std::move(device);
  b.ownFlags = protocol::private_call::kCanSeal | protocol::private_call::kCanQuality;
  return b;
}

// Alice (caller, 1001) and Bob (callee, 2002), each with a device key of their own.
struct Pair {
  // Members are initialised in the order they are declared, so the keys must stay above the
  // handshakes built from them.
  DeviceKey aliceKey = DeviceKey::FromSeed(Filled(1));
  DeviceKey bobKey = DeviceKey::FromSeed(Filled(2));
  // The fixed last argument makes runs repeatable; the test of fresh ephemeral keys leaves it out.
  Handshake alice{aliceKey, Binding(Role::Caller, "1001", "2002", "A1A1A1A1A1A1A1A1A1A1"), Filled(10)};
  Handshake bob{bobKey, Binding(Role::Callee, "2002", "1001", "B2B2B2B2B2B2B2B2B2B2"), Filled(20)};
};

// Runs the four messages through; each side's last answer, for repeats.
void RunThrough(Handshake& caller, Handshake& callee) {
  const OutgoingMessage commit = *caller.Start();
  const HandshakeStep key = callee.OnMessage(commit.View());
  // A failed ASSERT leaves only this helper, not the test that called it, which is why callers
  // check Finished() themselves. It also guards the use of the reply on the next line.
  ASSERT_EQ(key.outcome, HandshakeOutcome::Answered);
  const HandshakeStep reveal = caller.OnMessage(key.reply->View());
  ASSERT_EQ(reveal.outcome, HandshakeOutcome::Answered);
  const HandshakeStep confirm = callee.OnMessage(reveal.reply->View());
  // Finished still carries a reply here: the Confirm, which the caller needs in order to finish as
  // well.
  ASSERT_EQ(confirm.outcome, HandshakeOutcome::Finished);
  EXPECT_EQ(caller.OnMessage(confirm.reply->View()).outcome, HandshakeOutcome::Finished);
}

TEST(Handshake, BothSidesAgreeOnKeysInEachDirectionAndOnTheCheck) {
  Pair p;
  RunThrough(p.alice, p.bob);
  ASSERT_TRUE(p.alice.Finished());
  ASSERT_TRUE(p.bob.Finished());
  // Keys are paired by direction: what one side sends with is what the other receives with, and
  // the two directions differ.
  EXPECT_EQ(p.alice.Secrets().sendKey, p.bob.Secrets().receiveKey);
  EXPECT_EQ(p.alice.Secrets().receiveKey, p.bob.Secrets().sendKey);
  EXPECT_NE(p.alice.Secrets().sendKey, p.alice.Secrets().receiveKey);
  EXPECT_EQ(p.alice.Secrets().check, p.bob.Secrets().check);
  EXPECT_EQ(p.alice.Secrets().transcript, p.bob.Secrets().transcript);
  EXPECT_EQ(p.alice.Secrets().peerDeviceKey, p.bobKey.PublicKey());
  EXPECT_EQ(p.bob.Secrets().peerDeviceKey, p.aliceKey.PublicKey());
  EXPECT_EQ(p.alice.Secrets().peerDeviceIdHex, "B2B2B2B2B2B2B2B2B2B2");
  EXPECT_EQ(p.bob.Secrets().peerFlags, protocol::private_call::kCanSeal | protocol::private_call::kCanQuality);
}

TEST(Handshake, FreshEphemeralKeysGiveEachCallItsOwnKeys) {
  // The device keys stay the same for both calls, so a difference in the call keys cannot come
  // from them.
  DeviceKey aliceKey = DeviceKey::FromSeed(Filled(1)), bobKey = DeviceKey::FromSeed(Filled(2));
  std::optional<CallKey> first;
  for (int call = 0; call < 2; ++call) {
    Handshake alice(aliceKey, Binding(Role::Caller, "1001", "2002", "A1"));
    Handshake bob(bobKey, Binding(Role::Callee, "2002", "1001", "B2"));
    RunThrough(alice, bob);
    ASSERT_TRUE(bob.Finished());
    if (first) {
      EXPECT_NE(*first, alice.Secrets().sendKey);
    }
    first = alice.Secrets().sendKey;
  }
}

TEST(Handshake, LostMessagesAreRepeatedAndRepeatsGetTheSameAnswer) {
  Pair p;
  const OutgoingMessage commit = *p.alice.Start();
  // The Commit repeats as it was until the Key arrives.
  const std::optional<OutgoingMessage> again = p.alice.Repeat();
  ASSERT_TRUE(again);
  // Only the first length bytes of the buffer are the message, so the comparison stops there.
  EXPECT_EQ(std::vector<uint8_t>(again->bytes.begin(), again->bytes.begin() + again->length),
            std::vector<uint8_t>(commit.bytes.begin(), commit.bytes.begin() + commit.length));
  const HandshakeStep key = p.bob.OnMessage(commit.View());
  // A second Commit must bring the same Key, not a new one, since the caller may already have gone
  // on with the first.
  const HandshakeStep keyAgain = p.bob.OnMessage(again->View());
  ASSERT_EQ(keyAgain.outcome, HandshakeOutcome::Answered);
  EXPECT_EQ(keyAgain.reply->bytes, key.reply->bytes);
  const HandshakeStep reveal = p.alice.OnMessage(key.reply->View());
  // Bob's Key came twice: the second gets the same Reveal, and the Reveal is what repeats now.
  EXPECT_EQ(p.alice.OnMessage(keyAgain.reply->View()).reply->bytes, reveal.reply->bytes);
  EXPECT_EQ(p.alice.Repeat()->bytes, reveal.reply->bytes);
  const HandshakeStep confirm = p.bob.OnMessage(reveal.reply->View());
  ASSERT_EQ(confirm.outcome, HandshakeOutcome::Finished);
  // The Confirm was lost: the repeated Reveal brings it again.
  const HandshakeStep confirmAgain = p.bob.OnMessage(p.alice.Repeat()->View());
  // Bob had already finished, so the repeated Reveal gives Answered and not a second Finished.
  ASSERT_EQ(confirmAgain.outcome, HandshakeOutcome::Answered);
  EXPECT_EQ(p.alice.OnMessage(confirmAgain.reply->View()).outcome, HandshakeOutcome::Finished);
  // With the Confirm in, Alice has nothing left to repeat. Bob has nothing either: in this
  // exchange his lost messages come again only as answers to her repeats.
  EXPECT_FALSE(p.alice.Repeat());
  EXPECT_FALSE(p.bob.Repeat());
}

TEST(Handshake, MessagesOfAnotherCallOrStepChangeNothing) {
  Pair p;
  // Everything fits Bob's call except the call value, 0x9999 against his 0x1234, and that alone
  // makes him ignore the Commit.
  Handshake other(p.aliceKey, Binding(Role::Caller, "1001", "2002", "A1", 0x9999), Filled(30));
  EXPECT_EQ(p.bob.OnMessage(other.Start()->View()).outcome, HandshakeOutcome::Ignored);
  // A Confirm before anything was agreed, a Key to the callee, a Commit to the caller.
  protocol::ConfirmFields confirm;
  confirm.callValue = 0x1234;
  const OutgoingMessage early = protocol::BuildConfirm(confirm);
  EXPECT_EQ(p.alice.OnMessage(early.View()).outcome, HandshakeOutcome::Ignored);
  // Alice gets her own Commit back, which is not a message for a caller.
  EXPECT_EQ(p.alice.OnMessage(p.alice.Start()->View()).outcome, HandshakeOutcome::Ignored);
  // Start is called on Alice a second time in here and must still give a Commit; the ignored
  // messages have not spoilt either side.
  RunThrough(p.alice, p.bob);
  EXPECT_TRUE(p.bob.Finished());
}

// What a man in the middle changes, and what each side then sees.
struct Tampering {
  const char* name;
  // Where the byte to change lies, counted from the start of the message.
  size_t offset;  // in the Commit
};

TEST(Handshake, AChangedCommitMakesTheConfirmationsFail) {
  using namespace protocol::private_call;
  for (const Tampering& t : {Tampering{"capabilities (a downgrade)", kFlags}, Tampering{"device id", kDeviceId},
                             Tampering{"commitment", kKeyOrCommitment + 3}}) {
    SCOPED_TRACE(t.name);
    Pair p;
    OutgoingMessage commit = *p.alice.Start();
    // Flips the lowest bit of one byte, leaving the rest of the Commit as Alice built it.
    commit.bytes[t.offset] ^= 0x01;
    // Bob still answers the changed Commit and Alice still answers his Key; the change shows only
    // when the Reveal reaches Bob.
    const HandshakeStep key = p.bob.OnMessage(commit.View());
    const HandshakeStep reveal = p.alice.OnMessage(key.reply->View());
    EXPECT_EQ(p.bob.OnMessage(reveal.reply->View()).outcome, HandshakeOutcome::Failed);
    EXPECT_TRUE(p.bob.Failed());
    EXPECT_FALSE(p.bob.Finished());
  }
}

TEST(Handshake, SidesThatDisagreeOnTheNumbersDoNotFinish) {
  Pair p;
  // Bob believes he is called by 1003: the transcripts differ.
  Handshake bob(p.bobKey, Binding(Role::Callee, "2002", "1003", "B2"), Filled(20));
  const HandshakeStep key = bob.OnMessage(p.alice.Start()->View());
  const HandshakeStep reveal = p.alice.OnMessage(key.reply->View());
  // The Commit and the Key pass although the numbers disagree, so the failure comes only at the
  // Reveal.
  EXPECT_EQ(bob.OnMessage(reveal.reply->View()).outcome, HandshakeOutcome::Failed);
}

TEST(Handshake, ARevealThatIsNotTheCommittedKeyFails) {
  Pair p;
  const HandshakeStep key = p.bob.OnMessage(p.alice.Start()->View());
  HandshakeStep reveal = p.alice.OnMessage(key.reply->View());
  // One bit of the revealed key is changed, so it no longer fits the commitment Bob has held since
  // the first message.
  reveal.reply->bytes[protocol::private_call::kRevealKey] ^= 0x40;
  EXPECT_EQ(p.bob.OnMessage(reveal.reply->View()).outcome, HandshakeOutcome::Failed);
}

TEST(Handshake, AForgedConfirmationFailsTheCaller) {
  // The MAC and the signature are changed one at a time, each in a new pair, to show that either
  // alone is enough to fail the Confirm.
  for (size_t offset : {protocol::private_call::kConfirmMac, protocol::private_call::kConfirmSignature + 10}) {
    Pair p;
    const HandshakeStep key = p.bob.OnMessage(p.alice.Start()->View());
    const HandshakeStep reveal = p.alice.OnMessage(key.reply->View());
    HandshakeStep confirm = p.bob.OnMessage(reveal.reply->View());
    confirm.reply->bytes[offset] ^= 0x01;
    EXPECT_EQ(p.alice.OnMessage(confirm.reply->View()).outcome, HandshakeOutcome::Failed) << offset;
    // Bob has sent his Confirm by now, so the two sides can end in different states: only Alice
    // sees this failure.
    EXPECT_FALSE(p.alice.Finished());
  }
}

// Mallory sits between them: to Alice she is the callee, to Bob the caller, with her own keys.
TEST(Handshake, AManInTheMiddleFinishesBothButTheChecksDiffer) {
  Pair p;
  DeviceKey malloryKey = DeviceKey::FromSeed(Filled(3));
  // Mallory copies the numbers and device ids of the real sides, so neither handshake has a
  // mismatch there to fail on.
  Handshake towardAlice(malloryKey, Binding(Role::Callee, "2002", "1001", "B2B2B2B2B2B2B2B2B2B2"), Filled(40));
  Handshake towardBob(malloryKey, Binding(Role::Caller, "1001", "2002", "A1A1A1A1A1A1A1A1A1A1"), Filled(50));
  RunThrough(p.alice, towardAlice);
  RunThrough(towardBob, p.bob);
  ASSERT_TRUE(p.alice.Finished());
  ASSERT_TRUE(p.bob.Finished());
  // Both handshakes finish, so Finished() alone does not reveal her. The differing checks and the
  // device keys do.
  EXPECT_NE(p.alice.Secrets().check, p.bob.Secrets().check);
  // Neither sees the other's device key: a key remembered as verified would not match.
  EXPECT_NE(p.alice.Secrets().peerDeviceKey, p.bobKey.PublicKey());
  EXPECT_NE(p.bob.Secrets().peerDeviceKey, p.aliceKey.PublicKey());
}

TEST(Handshake, ALowOrderKeyFromThePeerFails) {
  Pair p;
  // Bob's real Key is taken apart and built again with only its key replaced, so the other fields
  // still fit the call and the failure comes from the key itself.
  protocol::HelloFields hello = protocol::ParseHello(p.bob.OnMessage(p.alice.Start()->View()).reply->View());
  hello.keyOrCommitment = {};  // the point at zero gives no shared secret
  const OutgoingMessage key = protocol::BuildHello(protocol::private_call::kKey, hello);
  EXPECT_EQ(p.alice.OnMessage(key.View()).outcome, HandshakeOutcome::Failed);
}

}  // namespace
}  // namespace secure
