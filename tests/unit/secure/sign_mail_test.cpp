// A sign mail sealed to its recipient and signed by its sender: it opens only with the recipient's
// key, only whole and unchanged, and says who sent it; and the mail server's signed requests,
// which bind the signature to every part of the request.
#include "secure/sign_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "secure/mail_request.h"

namespace {

using secure::DeviceKey;

// A video-like payload: H.264 start codes every few bytes among other bytes.
std::vector<uint8_t> Video(size_t size) {
  std::vector<uint8_t> video(size);
  for (size_t i = 0; i < size; ++i) video[i] = (i % 97 < 4) ? (i % 97 == 3 ? 1 : 0) : static_cast<uint8_t>(i * 31);
  return video;
}

// Whether any 12 bytes of the video, taken every 4,099 bytes from its start, show in the sealed bytes.
bool HoldsPartOf(const std::vector<uint8_t>& sealed, const std::vector<uint8_t>& video) {
  for (size_t at = 0; at + 12 <= video.size(); at += 4099) {
    if (std::search(sealed.begin(), sealed.end(), video.begin() + static_cast<std::ptrdiff_t>(at),
                    video.begin() + static_cast<std::ptrdiff_t>(at + 12)) != sealed.end()) {
      return true;
    }
  }
  return false;
}

secure::SignMailEnvelope EnvelopeFor(const DeviceKey& recipient) {
  secure::SignMailEnvelope envelope;
  envelope.senderNumber = "5551111";
  envelope.recipientKey = recipient.PublicKey();
  envelope.recordedUnixMs = 1'797'000'000'000;
  envelope.durationMs = 10'000;
  return envelope;
}

TEST(SignMail, OpensOnlyWithTheRecipientsKeyAndTellsItsSender) {
  const DeviceKey alice = DeviceKey::Generate(), bob = DeviceKey::Generate(), mallory = DeviceKey::Generate();
  std::set<secure::SignMailId> identifiers;
  // Sizes around the chunk's edges, and none at all.
  for (size_t size : {size_t{0}, size_t{1}, secure::kSealChunk - 1, secure::kSealChunk, 3 * secure::kSealChunk + 5}) {
    const std::vector<uint8_t> video = Video(size);
    const std::vector<uint8_t> sealed = secure::SealSignMail(alice, EnvelopeFor(bob), video.data(), video.size());
    ASSERT_FALSE(sealed.empty());
    const size_t chunks = (size + secure::kSealChunk - 1) / secure::kSealChunk;
    EXPECT_EQ(sealed.size(), secure::kSealFixedOverhead + size + chunks * secure::kSealOverheadPerChunk);
    EXPECT_FALSE(HoldsPartOf(sealed, video)) << size;

    const secure::OpenedSignMail opened = secure::OpenSignMail(bob, sealed.data(), sealed.size());
    ASSERT_TRUE(opened.opened) << opened.problem;
    EXPECT_EQ(opened.video, video);
    EXPECT_EQ(opened.envelope.senderNumber, "5551111");
    EXPECT_EQ(opened.envelope.senderKey, alice.PublicKey());
    EXPECT_EQ(opened.envelope.durationMs, 10'000u);
    EXPECT_EQ(opened.envelope.recordedUnixMs, 1'797'000'000'000);
    EXPECT_TRUE(identifiers.insert(opened.envelope.messageId).second) << "each message its own identifier";

    const secure::OpenedSignMail stolen = secure::OpenSignMail(mallory, sealed.data(), sealed.size());
    EXPECT_FALSE(stolen.opened);
    EXPECT_TRUE(stolen.video.empty());
  }
}

TEST(SignMail, ACutOrChangedMessageDoesNotOpen) {
  const DeviceKey alice = DeviceKey::Generate(), bob = DeviceKey::Generate();
  const std::vector<uint8_t> video = Video(2 * secure::kSealChunk + 100);
  const std::vector<uint8_t> sealed = secure::SealSignMail(alice, EnvelopeFor(bob), video.data(), video.size());
  ASSERT_FALSE(sealed.empty());
  // Cut at every chunk's edge and within, and one byte short.
  const size_t firstVideoChunk = secure::kSealFixedOverhead - (17 + 64);
  for (size_t length : {size_t{0}, size_t{7}, size_t{100}, firstVideoChunk, firstVideoChunk + 17 + secure::kSealChunk,
                        sealed.size() - 17 - 64, sealed.size() - 1}) {
    EXPECT_FALSE(secure::OpenSignMail(bob, sealed.data(), length).opened) << length;
  }
  // One byte changed anywhere after the magic, in the key, the envelope, the video or the signature.
  for (size_t at : {size_t{10}, size_t{100}, firstVideoChunk - 3, firstVideoChunk + 50, sealed.size() - 30}) {
    std::vector<uint8_t> changed = sealed;
    changed[at] ^= 0x20;
    EXPECT_FALSE(secure::OpenSignMail(bob, changed.data(), changed.size()).opened) << at;
  }
  // Bytes added after the end.
  std::vector<uint8_t> longer = sealed;
  longer.push_back(0);
  EXPECT_FALSE(secure::OpenSignMail(bob, longer.data(), longer.size()).opened);
}

TEST(MailRequest, TheSignatureCoversEveryPartOfTheRequest) {
  const DeviceKey alice = DeviceKey::Generate(), mallory = DeviceKey::Generate();
  const secure::MailRequest request{"PUT", "/mail/v1/uploads/abc?offset=0", "5551111", 1'797'000'000'000, "piece"};
  const std::string signature = secure::SignMailRequest(alice, request);
  ASSERT_EQ(signature.size(), 128u);
  EXPECT_TRUE(secure::VerifyMailRequest(alice.PublicKey(), request, signature));
  EXPECT_FALSE(secure::VerifyMailRequest(mallory.PublicKey(), request, signature));
  EXPECT_FALSE(secure::VerifyMailRequest(alice.PublicKey(), request, secure::SignMailRequest(mallory, request)));

  struct Change {
    const char* what;
    void (*apply)(secure::MailRequest&);
  };
  const Change changes[] = {
      {"method", [](secure::MailRequest& r) { r.method = "DELETE"; }},
      {"target", [](secure::MailRequest& r) { r.target = "/mail/v1/uploads/abc?offset=1"; }},
      {"number", [](secure::MailRequest& r) { r.number = "5552222"; }},
      {"time", [](secure::MailRequest& r) { r.unixMs += 1; }},
      {"body", [](secure::MailRequest& r) { r.body = "piecf"; }},
  };
  for (const Change& change : changes) {
    secure::MailRequest changed = request;
    change.apply(changed);
    EXPECT_FALSE(secure::VerifyMailRequest(alice.PublicKey(), changed, signature)) << change.what;
  }
  for (const std::string& bad : {std::string(), signature.substr(1), std::string(128, 'z'), signature + "00"}) {
    EXPECT_FALSE(secure::VerifyMailRequest(alice.PublicKey(), request, bad));
  }
}

}  // namespace
