// The user's identity: the device identifier, the own phone number and the display name, kept in
// the registry key between runs.
//
// Main thread only (start-up and the User Name dialog). Read writes the phone's own number and
// name, which the network threads already read (whole-text copies).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/phone_state.h"
#include "services/registry.h"
#include "ui/ui.h"

namespace app {

inline constexpr const char* kDefaultUserName = "Orvane_PC";
inline constexpr const char* kRegistryErrorText = "Acessing the registry is error.";

inline constexpr const char* kNewNumberCaption = "Phone Number";

// The first 10 bytes of the identifier's buffer as 20 upper-case hexadecimal digits.
std::string DeviceIdHex(const std::array<char, 24>& deviceId);

// One phone's identity, kept in the registry key of its configuration folder. Each step shows a
// box on the phone's Ui when the key cannot be had.
class Identity {
 public:
  Identity(ui::Ui& ui, std::string configDir, core::OwnIdentity& own)
      : ui_(ui), configDir_(std::move(configDir)), own_(own) {}

  // The own number (drawn and kept on the first run) and name.
  void Read();
  // The device identifier in its 24-byte buffer (zero when it cannot be had).
  std::array<char, 24> ReadOrCreateDeviceId();
  void StoreUserName(const std::string& name);

  // The directory server holds this phone's number for another device: the phone draws a new
  // number (never the held one), keeps it in the registry, and tells the person in a box. Nothing
  // happens when the phone's number is no longer the held one.
  void TakeNewPhoneNumber(const std::string& heldNumber);
  // A phone that presented this phone's device identifier took its number to another address (at
  // movedUnixMs): the person is told, still away or come back; the phone keeps its number.
  void TellNumberMoved(const std::string& number, int64_t movedUnixMs, bool stillAway);

 private:
  std::unique_ptr<services::RegistryKey> OpenKey();

  ui::Ui& ui_;
  const std::string configDir_;
  core::OwnIdentity& own_;
};

}  // namespace app
