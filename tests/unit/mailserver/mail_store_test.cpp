// orvane-mail's store in a folder of the test's own: uploads in pieces that resume where they broke,
// messages that appear whole or not at all, a restart that keeps messages and drops what was cut,
// the limits of a recipient and of a sender, retention, and ids that could name another path.
#include "mailserver/mail_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "secure/sign_mail.h"

namespace {

namespace fs = std::filesystem;
using mailserver::MailResult;
using mailserver::MailStore;

constexpr int64_t kNow = 1'797'000'000'000;

// Bytes that start as a sealed message does.
std::string Sealed(size_t size, char fill = 'x') {
  std::string bytes(size, fill);
  std::memcpy(bytes.data(), secure::kSealedMagic, sizeof secure::kSealedMagic);
  return bytes;
}

class MailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("mail_store_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    store_ = std::make_unique<MailStore>(folder_.string());
    ASSERT_EQ(store_->Open(kNow), "");
  }
  // A whole upload in one piece; the result of its last step.
  MailResult Send(const std::string& from, const std::string& to, const std::string& bytes, int64_t at = kNow) {
    const mailserver::UploadStart start = store_->StartUpload(from, to, bytes.size(), 10, at);
    if (start.result != MailResult::Ok) return start.result;
    return store_->AddPiece(from, start.uploadId, 0, bytes, at).result;
  }
  size_t IncomingFiles() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& part : fs::directory_iterator(folder_ / "incoming")) ++count;
    return count;
  }

  fs::path folder_;
  std::unique_ptr<MailStore> store_;
};

TEST_F(MailStoreTest, AnUploadInPiecesResumesWhereItIsAndBecomesOneWholeMessage) {
  const std::string message = Sealed(3000, 'm');
  const mailserver::UploadStart start = store_->StartUpload("5551111", "5552222", message.size(), 10, kNow);
  ASSERT_EQ(start.result, MailResult::Ok);
  EXPECT_EQ(store_->AddPiece("5551111", start.uploadId, 0, std::string_view(message).substr(0, 1000), kNow).offset, 1000u);
  // The connection broke; the phone asks where it is, and a piece at another offset is refused.
  EXPECT_EQ(store_->UploadOffset("5551111", start.uploadId), 1000u);
  const mailserver::PieceOutcome wrong = store_->AddPiece("5551111", start.uploadId, 1500, "x", kNow);
  EXPECT_EQ(wrong.result, MailResult::WrongOffset);
  EXPECT_EQ(wrong.offset, 1000u);
  EXPECT_TRUE(store_->Inbox("5552222").empty()) << "nothing shows before the last piece";
  // Another sender cannot see or add to the upload.
  EXPECT_FALSE(store_->UploadOffset("5559999", start.uploadId));
  EXPECT_EQ(store_->AddPiece("5559999", start.uploadId, 1000, "x", kNow).result, MailResult::NotFound);
  // More than the upload said it holds is refused.
  EXPECT_EQ(store_->AddPiece("5551111", start.uploadId, 1000, std::string(2001, 'm'), kNow).result, MailResult::TooLarge);

  const mailserver::PieceOutcome last =
      store_->AddPiece("5551111", start.uploadId, 1000, std::string_view(message).substr(1000), kNow + 5);
  ASSERT_EQ(last.result, MailResult::Ok);
  EXPECT_TRUE(last.completed);
  EXPECT_EQ(last.recipient, "5552222");
  const auto inbox = store_->Inbox("5552222");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].sender, "5551111");
  EXPECT_EQ(inbox[0].seconds, 10u);
  EXPECT_EQ(inbox[0].bytes, 3000u);
  EXPECT_EQ(inbox[0].unixMs, kNow + 5);
  std::string stored;
  ASSERT_TRUE(store_->Read("5552222", inbox[0].id, &stored));
  EXPECT_EQ(stored, message);
  EXPECT_FALSE(store_->Read("5551111", inbox[0].id, &stored)) << "a message is read only from its recipient's box";
  EXPECT_FALSE(store_->UploadOffset("5551111", start.uploadId)) << "the finished upload is gone";
  EXPECT_EQ(IncomingFiles(), 0u);
  EXPECT_EQ(fs::status(folder_ / "5552222").permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  EXPECT_TRUE(store_->Delete("5552222", inbox[0].id));
  EXPECT_TRUE(store_->Inbox("5552222").empty());
  EXPECT_FALSE(store_->Delete("5552222", inbox[0].id));
}

TEST_F(MailStoreTest, ARestartKeepsWholeMessagesAndDropsCutUploads) {
  ASSERT_EQ(Send("5551111", "5552222", Sealed(500)), MailResult::Ok);
  const mailserver::UploadStart cut = store_->StartUpload("5551111", "5552222", 4000, 10, kNow);
  ASSERT_EQ(store_->AddPiece("5551111", cut.uploadId, 0, Sealed(1000), kNow).result, MailResult::Ok);
  EXPECT_EQ(IncomingFiles(), 1u);

  store_ = std::make_unique<MailStore>(folder_.string());
  ASSERT_EQ(store_->Open(kNow + 1000), "");
  EXPECT_EQ(store_->Inbox("5552222").size(), 1u);
  EXPECT_EQ(IncomingFiles(), 0u) << "no part of a cut upload is kept";
  EXPECT_FALSE(store_->UploadOffset("5551111", cut.uploadId)) << "the phone starts again";
  EXPECT_EQ(Send("5551111", "5552222", Sealed(4000)), MailResult::Ok);
  EXPECT_EQ(store_->Inbox("5552222").size(), 2u);
}

TEST_F(MailStoreTest, OnlySealedBytesAreTaken) {
  const mailserver::UploadStart start = store_->StartUpload("5551111", "5552222", 500, 10, kNow);
  std::string plain(500, 'x');
  plain.replace(0, 4, std::string("\0\0\0\1", 4));
  EXPECT_EQ(store_->AddPiece("5551111", start.uploadId, 0, plain, kNow).result, MailResult::NotSealed);
  EXPECT_FALSE(store_->UploadOffset("5551111", start.uploadId));
  EXPECT_EQ(IncomingFiles(), 0u);
}

TEST_F(MailStoreTest, ARecipientsQuotaAndASendersDayHoldAgainstAFlood) {
  // Fifty senders of one message each fill Bob's box; the fifty-first is refused, uploads on their way included.
  for (int i = 0; i < mailserver::kMaxMessagesPerRecipient - 1; ++i) {
    ASSERT_EQ(Send(std::to_string(5560000 + i), "5552222", Sealed(400)), MailResult::Ok) << i;
  }
  const mailserver::UploadStart open = store_->StartUpload("5557777", "5552222", 400, 10, kNow);
  ASSERT_EQ(open.result, MailResult::Ok);
  EXPECT_EQ(Send("5558888", "5552222", Sealed(400)), MailResult::RecipientFull);
  // Bob watches and deletes one: there is room again.
  ASSERT_TRUE(store_->Delete("5552222", store_->Inbox("5552222").front().id));
  EXPECT_EQ(Send("5558888", "5552222", Sealed(400)), MailResult::Ok);

  // Bytes count as well as messages.
  EXPECT_EQ(store_->StartUpload("5551111", "5553333", mailserver::kMaxMessageBytes + 1, 10, kNow).result, MailResult::TooLarge);

  // One sender's day: twenty uploads to anyone, then none until a day after the first.
  for (int i = 0; i < mailserver::kMessagesPerSenderPerDay; ++i) {
    ASSERT_EQ(Send("5554444", std::to_string(5570000 + i), Sealed(400), kNow + i), MailResult::Ok) << i;
  }
  EXPECT_EQ(Send("5554444", "5579999", Sealed(400), kNow + 100), MailResult::SenderLimit);
  // A restart does not give the day back.
  store_ = std::make_unique<MailStore>(folder_.string());
  ASSERT_EQ(store_->Open(kNow + 200), "");
  EXPECT_EQ(Send("5554444", "5579999", Sealed(400), kNow + 300), MailResult::SenderLimit);
  EXPECT_EQ(Send("5554444", "5579999", Sealed(400), kNow + mailserver::kDayMs + 1), MailResult::Ok);

  // At most four open uploads at once.
  for (int i = 0; i < mailserver::kOpenUploadsPerSender; ++i) {
    ASSERT_EQ(store_->StartUpload("5556666", "5552222" + std::to_string(i), 400, 10, kNow).result, MailResult::Ok);
  }
  EXPECT_EQ(store_->StartUpload("5556666", "5553333", 400, 10, kNow).result, MailResult::SenderLimit);
}

TEST_F(MailStoreTest, MessagesAndIdleUploadsExpire) {
  ASSERT_EQ(Send("5551111", "5552222", Sealed(400), kNow), MailResult::Ok);
  ASSERT_EQ(Send("5551111", "5552222", Sealed(400), kNow + mailserver::kDayMs), MailResult::Ok);
  const mailserver::UploadStart idle = store_->StartUpload("5551111", "5553333", 800, 10, kNow);
  store_->Sweep(kNow + mailserver::kRetentionMs);
  EXPECT_EQ(store_->Inbox("5552222").size(), 1u) << "the first is thirty days old";
  EXPECT_FALSE(store_->UploadOffset("5551111", idle.uploadId));
  EXPECT_EQ(IncomingFiles(), 0u);
}

TEST_F(MailStoreTest, AFullDiskStoresNothingOfTheUpload) {
  // The file-size limit stands in for a full disk: the write fails part way.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const mailserver::UploadStart start = store_->StartUpload("5551111", "5552222", 5000, 10, kNow);
  const MailResult first = store_->AddPiece("5551111", start.uploadId, 0, Sealed(1500), kNow).result;
  const MailResult second = store_->AddPiece("5551111", start.uploadId, 1500, std::string(3500, 'y'), kNow).result;
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(first, MailResult::Ok);
  EXPECT_EQ(second, MailResult::NoRoom);
  EXPECT_EQ(IncomingFiles(), 0u);
  EXPECT_TRUE(store_->Inbox("5552222").empty());
  EXPECT_FALSE(store_->UploadOffset("5551111", start.uploadId));
}

TEST(MailIds, OnlyTheStoresOwnShapeIsAnId) {
  EXPECT_TRUE(mailserver::ParseMailId("1797000000000-5551111-10-0123456789abcdef"));
  for (const char* id : {"", "../5552222/1797000000000-5551111-10-0123456789abcdef", "1797000000000-5551111-10-0123456789abcde",
                         "1797000000000-5551111-10-0123456789abcdeF", "1797000000000-555x111-10-0123456789abcdef",
                         "1797000000000-5551111-181-0123456789abcdef", "-1-5551111-10-0123456789abcdef",
                         "1797000000000-5551111-10-0123456789abcdef-", "1797000000000-5551111-10-0123456789abcdef/x",
                         "1797000000000--10-0123456789abcdef"}) {
    EXPECT_FALSE(mailserver::ParseMailId(id)) << id;
  }
}

}  // namespace
