// The phone's list of sign mails it opened: a message the mail server delivers again under another
// name is refused, in this run and after a restart; the same message under its own name plays again.
#include "mail/delivered_mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

secure::SignMailId Id(uint8_t first) {
  secure::SignMailId id{};
  id[0] = first;
  id[15] = 0xEE;
  return id;
}

TEST(DeliveredMail, AMessageDeliveredAgainUnderAnotherNameIsRefusedAcrossARestart) {
  const fs::path folder = fs::path(::testing::TempDir()) / "orvane_delivered_mail";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / mail::kDeliveredFileName).string();
  {
    mail::DeliveredMail delivered(path);
    EXPECT_TRUE(delivered.MayShow("m-0001", Id(1)));
    EXPECT_TRUE(delivered.MayShow("m-0001", Id(1))) << "watched again";
    EXPECT_TRUE(delivered.MayShow("m-0002", Id(2)));
    EXPECT_FALSE(delivered.MayShow("m-0003", Id(1))) << "an old message as new";
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "owner-only";
  mail::DeliveredMail afterRestart(path);
  EXPECT_FALSE(afterRestart.MayShow("m-0004", Id(2)));
  EXPECT_TRUE(afterRestart.MayShow("m-0002", Id(2)));
  EXPECT_TRUE(afterRestart.MayShow("m-0005", Id(5)));
}

TEST(DeliveredMail, TheListKeepsTheNewestAndReadsNoDamagedLine) {
  const fs::path folder = fs::path(::testing::TempDir()) / "orvane_delivered_mail_bounds";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / mail::kDeliveredFileName).string();
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("m-1 0102\nnot a line\nm-2 010000000000000000000000000000ee\n", file);
    std::fclose(file);
  }
  mail::DeliveredMail delivered(path);
  EXPECT_TRUE(delivered.MayShow("m-9", Id(2))) << "a short identifier is no identifier";
  EXPECT_FALSE(delivered.MayShow("m-9", Id(1))) << "m-2's, read whole";

  // The newest kMaxDeliveredMail are kept (in memory here: the file would be written each time).
  mail::DeliveredMail bounded("");
  ASSERT_TRUE(bounded.MayShow("first", Id(1)));
  for (int i = 0; i < static_cast<int>(mail::kMaxDeliveredMail); ++i) {
    secure::SignMailId id{};
    id[1] = static_cast<uint8_t>(i);
    id[2] = static_cast<uint8_t>(i >> 8);
    id[3] = 0x77;
    ASSERT_TRUE(bounded.MayShow("n-" + std::to_string(i), id));
  }
  EXPECT_TRUE(bounded.MayShow("again", Id(1))) << "the oldest made room";
}

}  // namespace
