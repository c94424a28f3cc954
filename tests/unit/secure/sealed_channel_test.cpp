/*
 * Seals chat messages through one SealedChannel and opens them through another whose keys mirror
 * it, checking the outcome and the counters the receiver keeps. Direction pairs the two ends: its
 * Seal moves the sender's state on and its Open moves the receiver's, so the order of calls within
 * a test matters. Time is passed in as a plain number of milliseconds, which lets the key renewal
 * test jump across whole renewal periods without waiting. The tests cover forgery, replay, the
 * window of late messages, wrong keys or calls, key renewal and buffers that are too small.
 */
#include "secure/sealed_channel.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/wire_protocol.h"

namespace secure {
namespace {

using protocol::MessageView;
using protocol::private_call::kSealOverhead;

// Both ends must be built with the same value: a receiver built with kValue + 1 and the right keys
// still reports Forged.
constexpr uint16_t kValue = 0x4242;

CallKey KeyOf(uint8_t fill) {
  CallKey key{};
  key.fill(fill);
  return key;
}

// Alice's sending side and Bob's receiving side of one direction.
struct Direction {
  // The keys are crossed: Alice seals with the 7s and Bob opens with them, while the 8s serve the
  // other way. Swapping one side's pair would make the messages fail to open, and this is also why
  // Alice cannot open her own message when it is sent back to her.
  SealedChannel alice{kValue, KeyOf(7), KeyOf(8), 0};
  SealedChannel bob{kValue, KeyOf(8), KeyOf(7), 0};

  // The result is exactly as long as what was sealed, so it is empty when Seal refuses and returns
  // 0. Messages get their counters in the order of these calls, whatever order they are opened in
  // later.
  std::vector<uint8_t> Seal(const std::vector<uint8_t>& message, uint32_t now = 0) {
    std::vector<uint8_t> out(message.size() + kSealOverhead);
    const size_t n = alice.Seal(message.data(), message.size(), out.data(), out.size(), now);
    out.resize(n);
    return out;
  }
  // The buffer is large enough for a video message, so a test that wants TooLarge has to call
  // bob.Open itself. The default time of 0 suits tests in which no key is renewed.
  OpenResult Open(const std::vector<uint8_t>& sealed, std::vector<uint8_t>* opened = nullptr, uint32_t now = 0) {
    std::vector<uint8_t> out(protocol::kVideoMessageCapacity);
    const OpenResult result = bob.Open(MessageView{sealed.data(), sealed.size()}, out.data(), out.size(), now);
    if (opened != nullptr) opened->assign(out.begin(), out.begin() + static_cast<long>(result.size));
    return result;
  }
};

// The outgoing message has a buffer of fixed size, so just its first length bytes are taken; the
// rest is not part of the message.
std::vector<uint8_t> Chat(const std::u16string& text) {
  const protocol::OutgoingMessage m = protocol::BuildChatText(text, 0);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

TEST(SealedChannel, AMessageOpensToItselfAndHidesItsText) {
  Direction d;
  const std::vector<uint8_t> chat = Chat(u"meet at the pharmacy");
  const std::vector<uint8_t> sealed = d.Seal(chat);
  ASSERT_EQ(sealed.size(), chat.size() + kSealOverhead);
  EXPECT_EQ(protocol::PrivateCallKind(MessageView{sealed.data(), sealed.size()}), protocol::private_call::kSealed);
  // The search compares the text's UTF-16 units as they lie in memory, two bytes for each
  // character, so the 8 letters are looked for as 16 bytes.
  const std::u16string word = u"pharmacy";
  const auto* wordBytes = reinterpret_cast<const uint8_t*>(word.data());
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), wordBytes, wordBytes + word.size() * 2), sealed.end());
  std::vector<uint8_t> opened;
  ASSERT_EQ(d.Open(sealed, &opened).outcome, OpenOutcome::Opened);
  EXPECT_EQ(opened, chat);
  EXPECT_EQ(d.bob.Counts().opened, 1u);
}

TEST(SealedChannel, AnyFlippedByteIsDroppedAndCountedAndTheRealOneStillOpens) {
  Direction d;
  const std::vector<uint8_t> sealed = d.Seal(Chat(u"hello"));
  // The loop runs from the first header byte to the last byte of the seal, so it also shows that
  // the header, which travels readable, cannot be changed unnoticed.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::vector<uint8_t> changed = sealed;
    changed[i] ^= 0x20;
    const OpenResult result = d.Open(changed);
    EXPECT_NE(result.outcome, OpenOutcome::Opened) << "byte " << i;
  }
  // One changed copy was opened for each byte of the message, so the count must equal its size; a
  // copy refused for some other reason would leave the count short.
  EXPECT_EQ(d.bob.Counts().forged, sealed.size());
  // A forged copy did not mark the counter seen.
  EXPECT_EQ(d.Open(sealed).outcome, OpenOutcome::Opened);
}

TEST(SealedChannel, ReplaysAndMessagesBehindTheWindowAreDropped) {
  Direction d;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 1100; ++i) sent.push_back(d.Seal(Chat(u"x")));
  // Out of order within the window is fine.
  EXPECT_EQ(d.Open(sent[1099]).outcome, OpenOutcome::Opened);
  // The window is 1024 counters wide, counting the newest. With 1099 opened, message 76 is 1023
  // behind and still fits, while message 75 is 1024 behind and is TooOld even though it was not
  // opened before.
  EXPECT_EQ(d.Open(sent[1099 - 1023]).outcome, OpenOutcome::Opened);
  EXPECT_EQ(d.Open(sent[1099 - 1023]).outcome, OpenOutcome::Replayed);
  EXPECT_EQ(d.Open(sent[1099]).outcome, OpenOutcome::Replayed);
  EXPECT_EQ(d.Open(sent[1099 - 1024]).outcome, OpenOutcome::TooOld);
  EXPECT_EQ(d.Open(sent[0]).outcome, OpenOutcome::TooOld);
  const ChannelCounts counts = d.bob.Counts();
  EXPECT_EQ(counts.replayed, 2u);
  EXPECT_EQ(counts.tooOld, 2u);
  EXPECT_EQ(counts.opened, 2u);
}

TEST(SealedChannel, AWindowThatMovesFarForgetsWhatItSawBefore) {
  Direction d;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(d.Seal(Chat(u"x")));
  EXPECT_EQ(d.Open(sent[10]).outcome, OpenOutcome::Opened);
  // Seen counters share 1024 places, and 10 and 1034 fall on the same one. If moving the window
  // did not clear the places it passes, this new message would be taken for a replay.
  EXPECT_EQ(d.Open(sent[10 + 1024]).outcome, OpenOutcome::Opened);  // same bit, next lap
  // The step from 1034 to 2999 is 1965, more than the whole window, so nothing remembered from
  // before may remain; 2998 must then count as unseen.
  EXPECT_EQ(d.Open(sent[2999]).outcome, OpenOutcome::Opened);
  EXPECT_EQ(d.Open(sent[2999 - 1]).outcome, OpenOutcome::Opened);
  EXPECT_EQ(d.Open(sent[2999 - 1]).outcome, OpenOutcome::Replayed);
}

TEST(SealedChannel, OtherKeysOtherCallsAndTheOwnDirectionDoNotOpen) {
  Direction d;
  const std::vector<uint8_t> chat = Chat(u"hi");
  const std::vector<uint8_t> sealed = d.Seal(chat);
  std::vector<uint8_t> out(2048);
  SealedChannel otherKey(kValue, KeyOf(9), KeyOf(9), 0);
  EXPECT_EQ(otherKey.Open(MessageView{sealed.data(), sealed.size()}, out.data(), out.size(), 0).outcome,
            OpenOutcome::Forged);
  SealedChannel otherCall(kValue + 1, KeyOf(8), KeyOf(7), 0);
  EXPECT_EQ(otherCall.Open(MessageView{sealed.data(), sealed.size()}, out.data(), out.size(), 0).outcome,
            OpenOutcome::Forged);
  // Alice's own message reflected back to her.
  EXPECT_EQ(d.alice.Open(MessageView{sealed.data(), sealed.size()}, out.data(), out.size(), 0).outcome,
            OpenOutcome::Forged);
  // Cut short, or too big for the receiver's buffer.
  EXPECT_EQ(d.bob.Open(MessageView{sealed.data(), sealed.size() - 1}, out.data(), out.size(), 0).outcome,
            OpenOutcome::Forged);
  // The buffer is one byte smaller than the chat inside. The good open that follows shows that
  // none of these refusals marked the counter as seen.
  EXPECT_EQ(d.bob.Open(MessageView{sealed.data(), sealed.size()}, out.data(), chat.size() - 1, 0).outcome,
            OpenOutcome::TooLarge);
  EXPECT_EQ(d.Open(sealed).outcome, OpenOutcome::Opened);
}

TEST(SealedChannel, KeysMoveOnAndTheReceiverFollowsKeepingThePreviousForLateOnesAFewSecondsOnly) {
  Direction d;
  const std::vector<uint8_t> first = d.Seal(Chat(u"a"), 0);
  const std::vector<uint8_t> late = d.Seal(Chat(u"b"), 10);
  // A second late message is needed because opening the same one twice would give Replayed and
  // hide whether the old key is gone.
  const std::vector<uint8_t> tooLate = d.Seal(Chat(u"b2"), 20);
  const std::vector<uint8_t> renewed = d.Seal(Chat(u"c"), kKeyRenewMs.value);
  EXPECT_EQ(protocol::ParseSealedPrefix(MessageView{renewed.data(), renewed.size()}).epoch, 1);
  EXPECT_EQ(d.Open(first, nullptr, 0).outcome, OpenOutcome::Opened);
  EXPECT_EQ(d.Open(renewed, nullptr, kKeyRenewMs.value).outcome, OpenOutcome::Opened);
  // The hold runs from the moment the receiver moved to the new key, here kKeyRenewMs, and its
  // last millisecond still counts; at exactly kPreviousKeyHoldMs the old key is gone.
  EXPECT_EQ(d.Open(late, nullptr, kKeyRenewMs.value + kPreviousKeyHoldMs.value - 1).outcome, OpenOutcome::Opened);
  EXPECT_EQ(d.Open(tooLate, nullptr, kKeyRenewMs.value + kPreviousKeyHoldMs.value).outcome, OpenOutcome::Forged)
      << "the previous key is gone once its seconds have passed";
  // Two renewals while nothing arrived.
  d.Seal(Chat(u"lost"), 2 * kKeyRenewMs.value);
  // The receiver is at epoch 1 and this message is sealed at epoch 3, since the lost one took
  // epoch 2. It has to derive two keys in a row to open it.
  const std::vector<uint8_t> third = d.Seal(Chat(u"d"), 3 * kKeyRenewMs.value);
  EXPECT_EQ(d.Open(third, nullptr, 3 * kKeyRenewMs.value).outcome, OpenOutcome::Opened);
  // The renewed key is not the previous one: a message sealed with it but claiming the previous epoch fails.
  std::vector<uint8_t> claimed = d.Seal(Chat(u"e"), 3 * kKeyRenewMs.value);
  // Sealed at epoch 3, as no further renewal period has passed, and then relabelled as 2.
  claimed[protocol::private_call::kEpoch] = 2;
  EXPECT_EQ(d.Open(claimed).outcome, OpenOutcome::Forged);
}

TEST(SealedChannel, ABufferTooSmallSealsNothing) {
  Direction d;
  const std::vector<uint8_t> chat = Chat(u"hi");
  std::vector<uint8_t> out(chat.size() + kSealOverhead - 1);
  EXPECT_EQ(d.alice.Seal(chat.data(), chat.size(), out.data(), out.size(), 0), 0u);
  // The output buffer is big enough here, so the refusal comes from the message's own length.
  std::vector<uint8_t> huge(70000);
  std::vector<uint8_t> big(huge.size() + kSealOverhead);
  EXPECT_EQ(d.alice.Seal(huge.data(), huge.size(), big.data(), big.size(), 0), 0u);
}

}  // namespace
}  // namespace secure
