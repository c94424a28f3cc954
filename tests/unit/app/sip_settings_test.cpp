// The phone's SIP settings: SIP is off without a chosen address; the address, the media ports and
// an account with its password file are read as the person wrote them, and an account whose
// password file others may read goes unused.
#include "app/sip_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The cases share one settings object and build on each other: each step changes a few fields and
// reads the configuration anew, so their order matters.
TEST(SipSettings, AddressesPortsAndTheAccount) {
  const fs::path folder = fs::path(::testing::TempDir()) / "orvane_sip_settings";
  fs::remove_all(folder);
  fs::create_directories(folder);
  platform::Settings settings = platform::ReadSettings();
  settings.configDir = folder.string();
  settings.sipAddress = "";
  EXPECT_FALSE(app::SipConfigFromSettings(settings).has_value()) << "no address chosen: no SIP";

  settings.sipAddress = "192.0.2.7:5070";
  settings.sipMediaPorts = "41000-41099";
  // The text after the colon becomes the port, and the media range is split at its dash with both
  // ends kept as written.
  std::optional<sipcall::AgentConfig> config = app::SipConfigFromSettings(settings);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->address, "192.0.2.7");
  EXPECT_EQ(config->port, 5070);
  EXPECT_EQ(config->mediaPorts.first, 41000);
  EXPECT_EQ(config->mediaPorts.last, 41099);
  EXPECT_FALSE(config->account.has_value());

  // Without a port the address gets SIP's usual 5060, and a media range that cannot be read falls
  // back to the default one instead of switching SIP off.
  settings.sipAddress = "192.0.2.7";
  settings.sipMediaPorts = "nonsense";
  config = app::SipConfigFromSettings(settings);
  EXPECT_EQ(config->port, 5060);
  EXPECT_EQ(config->mediaPorts.first, sipcall::PortRange{}.first);

  settings.sipAccount = "sip:alice@example.org";
  const fs::path password = folder / app::kSipPasswordFileName;
  // The temporary stream is closed at the end of the statement, so the password is on disk before
  // it is read. Its line end must not become part of the password.
  std::ofstream(password) << "s3cret\n";
  // Set explicitly, because a usual umask would leave a new file readable by others and the
  // account would go unused.
  fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
  config = app::SipConfigFromSettings(settings);
  ASSERT_TRUE(config->account.has_value());
  EXPECT_EQ(config->account->registrar, "sip:example.org");
  EXPECT_EQ(config->account->user, "alice");
  EXPECT_EQ(config->account->password, "s3cret");

  // Values given explicitly win over those derived from the account.
  settings.sipRegistrar = "sip:192.0.2.9:5090";
  settings.sipUser = "alice-auth";
  config = app::SipConfigFromSettings(settings);
  EXPECT_EQ(config->account->registrar, "sip:192.0.2.9:5090");
  EXPECT_EQ(config->account->user, "alice-auth");

  // Only the account is dropped; the configuration itself is still returned.
  fs::permissions(password, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(app::SipConfigFromSettings(settings)->account.has_value()) << "a password others may read is not used";
  settings.sipAccount = "alice";
  EXPECT_FALSE(app::SipConfigFromSettings(settings)->account.has_value()) << "no SIP address";
}

// The prefix decides, in either case, and something must follow it. A bare phone number or IP
// address is not taken for SIP.
TEST(SipSettings, WhatTheDialDialogTakesForASipAddress) {
  EXPECT_TRUE(app::IsSipAddress("sip:bob@example.org"));
  EXPECT_TRUE(app::IsSipAddress("SIP:bob@192.0.2.7:5060"));
  EXPECT_FALSE(app::IsSipAddress("sip:"));
  EXPECT_FALSE(app::IsSipAddress("12065550100"));
  EXPECT_FALSE(app::IsSipAddress("192.0.2.7"));
}

}  // namespace
