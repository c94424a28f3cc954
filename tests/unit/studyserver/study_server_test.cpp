// orvane-study's checks: the script paths, the password (checked before the log is kept, and
// wrong ones counted per address), where the data goes, and the request's deadline.
#include "studyserver/study_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr int64_t kStart = 1'000'000;
const std::string kCallLog = "/research/orvane/fieldstudy/calllogprocess.php";

// An upload whose body arrives in pieces of the given size, as a socket hands it over.
std::string Upload(studyserver::StudyStore& store, const std::string& path, const std::string& body, uint32_t address,
                   int64_t now = kStart, size_t piece = 7) {
  studyserver::UploadReader upload(store, address, now);
  bool reading = true;
  for (size_t at = 0; at < body.size() && reading; at += piece) reading = upload.Take(std::string_view(body).substr(at, piece));
  return upload.Finish(path, true);
}

std::filesystem::path Folder(const char* name) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StudyStore, AcceptsOnlyTheRightPasswordAtTheFourPaths) {
  const auto folder = Folder("orvane_study_unit");
  studyserver::StudyStore store(folder.string(), "pw");
  const std::string data = "4F52564E504331323334, x&y=z\r\n";
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
  } cases[] = {
      {kCallLog, "passwd=pw&data=" + data, "success"},
      {"/research/orvane/fieldstudy/iplogprocess.php", "passwd=pw&data=" + data, "success"},
      {kCallLog, "passwd=PW&data=" + data, "failure"},
      {kCallLog, "passwd=pwx&data=" + data, "failure"},
      {kCallLog, "password=pw&data=" + data, "failure"},
      {kCallLog, "passwd=pw", "failure"},
      {"/research/orvane/fieldstudy/../../etc/passwdprocess.php", "passwd=pw&data=" + data, "failure"},
  };
  uint32_t address = 1;
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      // An address of its own for each, so that the wrong passwords lock nobody out here.
      EXPECT_EQ(Upload(store, c.path, c.body, address++, kStart, piece), c.answer) << c.path << " " << c.body << " in " << piece;
    }
  }
  EXPECT_EQ(Read(folder / "4F52564E504331323334_calllog.txt"), data + data + data);
  EXPECT_EQ(Upload(store, "/research/orvane/fieldstudy/programlogprocess.php", "passwd=pw&data=../../evil, x", 99), "success");
  EXPECT_TRUE(std::filesystem::exists(folder / "unknown_programlog.txt")) << "data of no known device goes to one file";
  EXPECT_EQ(studyserver::DeviceOf("4f52564e504331323334, lower"), "unknown");
}

// A body with a wrong password is read no further than the password: nothing of it is kept.
TEST(StudyStore, AWrongPasswordEndsTheReadingAtThePassword) {
  studyserver::StudyStore store(Folder("orvane_study_wrong").string(), "secret");
  studyserver::UploadReader upload(store, 1, kStart);
  EXPECT_TRUE(upload.Take("passwd=secreT&"));
  EXPECT_FALSE(upload.Take("data=" + std::string(100'000, 'x'))) << "refused once the password is complete";
  EXPECT_TRUE(upload.Refused());
  EXPECT_FALSE(upload.Take("more")) << "and nothing more is taken";
  EXPECT_EQ(upload.Finish(kCallLog, true), "failure");
  // A body over the limit stops being read too.
  studyserver::UploadReader large(store, 2, kStart);
  EXPECT_TRUE(large.Take("passwd=secret&data="));
  bool reading = true;
  for (size_t sent = 0; reading && sent <= studyserver::kMaxUploadBytes; sent += 1 << 20) reading = large.Take(std::string(1 << 20, 'y'));
  EXPECT_FALSE(reading);
  EXPECT_EQ(large.Finish(kCallLog, true), "failure");
}

// Five wrong passwords within a minute from one address: the sixth upload is refused, the right
// password too, until the minute is over; other addresses go on.
TEST(StudyStore, FiveWrongPasswordsAMinuteLockTheirAddress) {
  const auto folder = Folder("orvane_study_guess");
  studyserver::StudyStore store(folder.string(), "pw");
  const std::string right = "passwd=pw&data=4F52564E504331323334, a line\r\n";
  for (int i = 0; i < studyserver::kWrongPasswordsPerMinute; ++i) {
    EXPECT_EQ(Upload(store, kCallLog, "passwd=guess" + std::to_string(i) + "&data=x", 7, kStart + i * 1000), "failure");
  }
  EXPECT_TRUE(store.Locked(7, kStart + 5000));
  EXPECT_EQ(Upload(store, kCallLog, right, 7, kStart + 6000), "failure") << "the sixth is refused";
  EXPECT_EQ(Upload(store, kCallLog, right, 8, kStart + 6000), "success") << "another address is not";
  EXPECT_EQ(Upload(store, kCallLog, right, 7, kStart + 60'000), "success") << "a minute after the first guess";
  EXPECT_EQ(Read(folder / "4F52564E504331323334_calllog.txt").size(), 2 * (right.size() - 15));
}

TEST(StudyStore, ARequestMustKeepUpItsRate) {
  struct Case {
    uint64_t bytes;
    int64_t deadline;
  } cases[] = {
      {0, kStart + studyserver::kRequestGraceMs},
      {4096, kStart + studyserver::kRequestGraceMs + 1000},
      {studyserver::kMaxUploadBytes, kStart + studyserver::kRequestGraceMs + 2048 * 1000},
      {~uint64_t{0}, kStart + studyserver::kRequestGraceMs + (int64_t{1} << 40) * 1000 / studyserver::kMinBytesPerSecond},
  };
  for (const Case& c : cases) EXPECT_EQ(studyserver::RequestDeadlineMs(kStart, c.bytes), c.deadline) << c.bytes;
}

}  // namespace
