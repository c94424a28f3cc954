// orvane-study's checks: the script paths, the password, and where the data goes.
#include "studyserver/study_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(StudyStore, AcceptsOnlyTheRightPasswordAtTheFourPaths) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "orvane_study_unit";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  studyserver::StudyStore store(folder.string(), "pw");
  const std::string data = "4F52564E504331323334, x&y=z\r\n";
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
  } cases[] = {
      {"/research/orvane/fieldstudy/calllogprocess.php", "passwd=pw&data=" + data, "success"},
      {"/research/orvane/fieldstudy/iplogprocess.php", "passwd=pw&data=" + data, "success"},
      {"/research/orvane/fieldstudy/calllogprocess.php", "passwd=PW&data=" + data, "failure"},
      {"/research/orvane/fieldstudy/calllogprocess.php", "passwd=pwx&data=" + data, "failure"},
      {"/research/orvane/fieldstudy/calllogprocess.php", "password=pw&data=" + data, "failure"},
      {"/research/orvane/fieldstudy/calllogprocess.php", "passwd=pw", "failure"},
      {"/research/orvane/fieldstudy/../../etc/passwdprocess.php", "passwd=pw&data=" + data, "failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(store.Accept(c.path, c.body), c.answer) << c.path << " " << c.body;
  std::ifstream in(folder / "4F52564E504331323334_calllog.txt", std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), data);
  EXPECT_EQ(store.Accept("/research/orvane/fieldstudy/programlogprocess.php", "passwd=pw&data=../../evil, x"), "success");
  EXPECT_TRUE(std::filesystem::exists(folder / "unknown_programlog.txt")) << "data of no known device goes to one file";
  EXPECT_EQ(studyserver::DeviceOf("4f52564e504331323334, lower"), "unknown");
}

}  // namespace
