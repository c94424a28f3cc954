// A secret's file is read only when nobody but its owner may read or change it, and never through
// a link; what it says of a refused file never holds the secret.
#include "core/owner_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each case writes a file holding the secret, sets its permissions, sometimes puts a symlink in
// front, then checks the result and the problem text together. A path that doesn't exist must also
// fail with a problem.
TEST(SecretFile, ReadOnlyFromAPlainFileThatOnlyItsOwnerMayRead) {
  const fs::path folder = fs::path(::testing::TempDir()) / "orvane_secret_file";
  // Leftovers from an earlier run would make create_symlink throw, because the link's name would
  // already exist.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string secret = "c0rrect-h0rse";
  struct Case {
    const char* name;
    fs::perms perms;
    bool link;
    std::optional<std::string> read;
  } cases[] = {
      {"owner only", fs::perms::owner_read | fs::perms::owner_write, false, secret},
      {"the group may read it", fs::perms::owner_read | fs::perms::group_read, false, std::nullopt},
      {"anyone may change it", fs::perms::owner_read | fs::perms::others_write, false, std::nullopt},
      {"a link to an owner-only file", fs::perms::owner_read | fs::perms::owner_write, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / (std::string(c.name) + ".txt");
    // Written before the permissions are set, since two cases take away the owner's write bit. The
    // expected value is the first line alone, without its newline.
    std::ofstream(file) << secret << "\nsecond line\n";
    fs::permissions(file, c.perms);
    fs::path read = file;
    // The target has the same permissions as the first case, so only the link can explain the
    // refusal.
    if (c.link) {
      read = folder / (std::string(c.name) + ".link");
      fs::create_symlink(file, read);
    }
    std::string problem;
    EXPECT_EQ(core::ReadSecretFile(read.string(), &problem), c.read) << c.name;
    EXPECT_EQ(problem.find(secret), std::string::npos) << c.name;
    // The problem is empty exactly when a secret is returned.
    EXPECT_EQ(problem.empty(), c.read.has_value()) << c.name << ": " << problem;
  }
  std::string problem;
  EXPECT_FALSE(core::ReadSecretFile((folder / "none").string(), &problem).has_value());
  EXPECT_FALSE(problem.empty());
}

}  // namespace
