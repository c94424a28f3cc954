// Settings from the environment.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The 9 passed in is the fallback, returned for any text that is not wholly a number from 1 to
// 65535. So "12a" must give 9 and not 12, and "65536" must not wrap round to 0.
TEST(Settings, PortTexts) {
  struct Case {
    const char* text;
    uint16_t expected;
  } cases[] = {{"8238", 8238}, {"1", 1}, {"65535", 65535}, {"65536", 9}, {"0", 9}, {"", 9}, {"12a", 9}, {"-5", 9},
               {"123456", 9}};
  for (const Case& c : cases) EXPECT_EQ(platform::ParsePort(c.text, 9), c.expected) << c.text;
}

TEST(Settings, DefaultsAndOverrides) {
  // Cleared first, because a value set in the shell that runs the test would otherwise hide the
  // default.
  unsetenv("ORVANE_DIRECTORY_ADDRESS");
  unsetenv("ORVANE_DIRECTORY_PORT");
  unsetenv("ORVANE_BIND_ADDRESS");
  unsetenv("ORVANE_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  platform::Settings s = platform::ReadSettings();
  EXPECT_EQ(s.directoryAddress, "127.0.0.1");
  EXPECT_EQ(s.directoryPort, 8238);
  EXPECT_EQ(s.bindAddress, "0.0.0.0");
  // The folder is XDG_CONFIG_HOME with "/orvane" added.
  EXPECT_EQ(s.configDir, "/tmp/xdg/orvane");

  setenv("ORVANE_DIRECTORY_ADDRESS", "127.0.0.9", 1);
  setenv("ORVANE_DIRECTORY_PORT", "9000", 1);
  setenv("ORVANE_BIND_ADDRESS", "127.0.0.2", 1);
  s = platform::ReadSettings();
  EXPECT_EQ(s.directoryAddress, "127.0.0.9");
  EXPECT_EQ(s.directoryPort, 9000);
  EXPECT_EQ(s.bindAddress, "127.0.0.2");
}

}  // namespace
