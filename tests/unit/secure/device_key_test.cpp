/*
 * Checks how a device's key is made in a folder on first use, read back on later loads, and
 * refused when the file holds something else. The fixture names a folder of its own for each test
 * and the tests call LoadOrCreateDeviceKey on it, then look at both the result and the file left
 * on disk. A key and a problem text do not exclude each other: a load can bring a usable key and
 * still report something.
 */
#include "secure/device_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace secure {
namespace {

namespace fs = std::filesystem;

class DeviceKeyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing a folder.
    folder_ = fs::path(::testing::TempDir()) / ("device_key_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is removed and not made again, so the first load also has to create it.
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path KeyFile() const { return folder_ / kDeviceKeyFileName; }
  fs::path folder_;
};

TEST_F(DeviceKeyFolder, IsMadeOnceOwnerOnlyAndReadBackTheSame) {
  const DeviceKeyLoad made = LoadOrCreateDeviceKey(folder_.string());
  ASSERT_TRUE(made.key) << made.problem;
  EXPECT_TRUE(made.created);
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: 0600 is read and write
  // for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const DeviceKeyLoad again = LoadOrCreateDeviceKey(folder_.string());
  ASSERT_TRUE(again.key);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.key->PublicKey(), made.key->PublicKey());
  const uint8_t data[] = {1, 2, 3};
  // A signature by the reloaded key verifies under the first one's public key, so the private half
  // survived too. The label is bound in: the same bytes under "other" fail.
  EXPECT_TRUE(Verify(made.key->PublicKey(), again.key->Sign("test", data, sizeof data), "test", data, sizeof data));
  EXPECT_FALSE(Verify(made.key->PublicKey(), again.key->Sign("test", data, sizeof data), "other", data, sizeof data));
}

TEST_F(DeviceKeyFolder, AFileOthersCouldReadIsMadeOwnerOnly) {
  ASSERT_TRUE(LoadOrCreateDeviceKey(folder_.string()).key);
  ::chmod(KeyFile().c_str(), 0644);
  const DeviceKeyLoad load = LoadOrCreateDeviceKey(folder_.string());
  EXPECT_TRUE(load.key);
  EXPECT_NE(load.problem.find("now only by its owner"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DeviceKeyFolder, AFileThatIsNoKeyIsKeptAndPrivateCallsAreOff) {
  const std::vector<std::string> contents = {"", "short", std::string(64, 'x'), std::string(65, 'y')};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.size());
    fs::create_directories(folder_);
    { std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << content; }
    const DeviceKeyLoad load = LoadOrCreateDeviceKey(folder_.string());
    EXPECT_FALSE(load.key);
    EXPECT_FALSE(load.problem.empty());
    std::ifstream in(KeyFile(), std::ios::binary);
    // The refused file still has its old content, so a load never replaces what it cannot use with
    // a new key.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  }
}

TEST_F(DeviceKeyFolder, AFolderThatCannotBeWrittenGivesNoKey) {
  // The kernel's /proc takes no new folders, even from root, so this fails whoever runs the test.
  const DeviceKeyLoad load = LoadOrCreateDeviceKey("/proc/orvane-cannot-be-here");
  EXPECT_FALSE(load.key);
  EXPECT_FALSE(load.problem.empty());
}

}  // namespace
}  // namespace secure
