// The user's identity in the registry file: first start, values read back, limits and failures.
#include "app/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "core/phone_state.h"
#include "services/registry.h"
#include "standins/recording_ui.h"

namespace {

// Tests compare two places: own_, which the identity fills in memory, and the registry folder,
// reached through Write and Read. The two may differ, since memory has shorter limits than the
// file.
class Identity : public ::testing::Test {
 protected:
  // The folder's name is the same in every run, so values from an earlier run would spoil a first
  // start. The quotes keep a temporary path with spaces in one piece.
  void SetUp() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
  void Write(const std::string& name, const std::string& value) {
    auto key = services::RegistryKey::OpenOrCreate(folder_);
    ASSERT_TRUE(key);
    key->WriteText(name, value);
  }
  std::optional<std::string> Read(const std::string& name) { return services::RegistryKey::OpenOrCreate(folder_)->ReadText(name); }

  // The test's name in the path keeps the tests apart. current_test_info is set here because gtest
  // builds the fixture while its test is running.
  const std::string folder_ =
      ::testing::TempDir() + "/orvane_identity_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  standins::RecordingUi ui_;
  core::OwnIdentity own_;
  app::Identity identity_{ui_, folder_, own_};
};

TEST_F(Identity, TheFirstStartCreatesNumberAndDevice) {
  identity_.Read();
  const std::array<char, 24> device = identity_.ReadOrCreateDeviceId();
  EXPECT_TRUE(std::regex_match(own_.phoneNumber.Get(), std::regex("1206333[0-9]{4}"))) << own_.phoneNumber.Get();
  EXPECT_EQ(Read("PhoneNumber"), own_.phoneNumber.Get());
  EXPECT_EQ(own_.userName.Get(), "Orvane_PC");
  EXPECT_EQ(Read("UserName"), std::nullopt) << "the default name is not written back";
  const std::string stored = Read("DeviceID").value_or("");
  // Six letters, four digits and ten more characters make 20, which is why the next check compares
  // the first 20 of the array.
  EXPECT_TRUE(std::regex_match(stored, std::regex("ORVNPC[0-9]{4}(0000000000|[0-9]000000000)"))) << stored;
  EXPECT_EQ(std::string(device.data()).substr(0, 20), stored);
  // The next start reads the same identifier back; the hex form takes its first ten characters.
  const std::array<char, 24> again = identity_.ReadOrCreateDeviceId();
  EXPECT_EQ(app::DeviceIdHex(again), app::DeviceIdHex(device));
  EXPECT_EQ(app::DeviceIdHex(device).substr(0, 12), "4F52564E5043");  // "ORVNPC"
  EXPECT_TRUE(ui_.Boxes().empty());
}

// 1,000 first starts: numbers repeat about as often as a uniform choice among 10,000 gives (about
// 50 repeats); a seed from the clock gave hundreds.
TEST_F(Identity, FirstStartsRarelyShareANumber) {
  std::set<std::string> numbers, devices;
  constexpr int kStarts = 1000;
  for (int start = 0; start < kStarts; ++start) {
    // The same Identity object is used throughout; removing the folder is what makes each pass a
    // first start.
    std::filesystem::remove_all(folder_);
    identity_.Read();
    numbers.insert(own_.phoneNumber.Get());
    devices.insert(std::string(identity_.ReadOrCreateDeviceId().data()));
  }
  // Repeats are the starts less the distinct numbers: 950 distinct among 1,000 leave 50. The bound
  // of 100 gives chance about twice that.
  EXPECT_LT(kStarts - static_cast<int>(numbers.size()), 100);
  EXPECT_LT(kStarts - static_cast<int>(devices.size()), 100);
}

TEST_F(Identity, ValuesReadBackWithinTheLimit) {
  // A name of 32 characters is not cut to 31 but counts as missing, so the default takes its
  // place.
  struct Case {
    std::string userName;
    std::string expected;
  } cases[] = {{std::string(31, 'n'), std::string(31, 'n')}, {std::string(32, 'n'), "Orvane_PC"}, {"Signer", "Signer"}};
  for (const Case& c : cases) {
    Write("UserName", c.userName);
    identity_.Read();
    EXPECT_EQ(own_.userName.Get(), c.expected) << c.userName.size() << " characters";
  }
}

TEST_F(Identity, AnEditedNumberIsUsedAndWrittenBackUnchanged) {
  // These 23 characters are few enough to be read, but memory keeps 15: the ten of "my number "
  // and five digits. The file must not be overwritten with the shortened copy.
  Write("PhoneNumber", "my number 0123456789xyz");
  identity_.Read();
  EXPECT_EQ(own_.phoneNumber.Get(), "my number 01234") << "15 characters in memory";
  EXPECT_EQ(Read("PhoneNumber"), "my number 0123456789xyz");
}

TEST_F(Identity, AnEmptyDeviceIdIsReplaced) {
  Write("DeviceID", "");
  identity_.ReadOrCreateDeviceId();
  EXPECT_EQ(Read("DeviceID").value_or("").substr(0, 6), "ORVNPC");
  // Only an empty identifier is replaced. "AB" is kept and gives 41 and 42, then eight zero pairs
  // to fill ten characters.
  Write("DeviceID", "AB");
  EXPECT_EQ(app::DeviceIdHex(identity_.ReadOrCreateDeviceId()), "41420000000000000000") << "short identifiers give zero pairs";
}

TEST_F(Identity, AKeyThatCannotBeOpenedShowsItsBoxAndUsesTheDefaults) {
  // No folder can be made under /proc, so opening the key fails. Read, ReadOrCreateDeviceId and
  // StoreUserName each show a box of their own, which makes the three counted below.
  app::Identity identity(ui_, "/proc/orvane-cannot-be-here", own_);
  identity.Read();
  const std::array<char, 24> device = identity.ReadOrCreateDeviceId();
  identity.StoreUserName("Nobody");
  EXPECT_EQ(own_.phoneNumber.Get(), "");
  EXPECT_EQ(own_.userName.Get(), "Orvane_PC");
  EXPECT_EQ(device[0], '\0');
  const auto boxes = ui_.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, "Acessing the registry is error.");
    EXPECT_EQ(box.caption, std::string("REGISTRY"));
  }
}

TEST_F(Identity, StoreUserNameWritesTheWholeName) {
  // StoreUserName does not shorten, and a value too long to read looks the same as a missing one.
  // Storing a short name afterwards replaces it and makes it readable again.
  identity_.StoreUserName(std::string(99, 'z'));
  auto key = services::RegistryKey::OpenOrCreate(folder_);
  EXPECT_EQ(key->ReadText("UserName"), std::nullopt) << "longer than the read buffer: missing at the next start";
  identity_.StoreUserName("Dana");
  identity_.Read();
  EXPECT_EQ(own_.userName.Get(), "Dana");
}

}  // namespace
