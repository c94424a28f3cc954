// The user's identity: the device identifier, the own phone number and the display name, kept in
// the registry key between runs.
//
// Main thread only (start-up and the User Name dialog). ReadIdentity writes the phone's own number
// and name, which the network threads already read (whole-text copies).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/phone_state.h"
#include "ui/ui.h"

namespace app {

inline constexpr const char* kDefaultUserName = "Orvane_PC";
inline constexpr const char* kRegistryErrorText = "Acessing the registry is error.";

// Each shows a box on ui when the registry key cannot be had.
void ReadIdentity(platform::Ui& ui, core::OwnIdentity& own);
// The device identifier in its 24-byte buffer (zero when it cannot be had).
std::array<char, 24> ReadOrCreateDeviceId(platform::Ui& ui);
void StoreUserName(platform::Ui& ui, const std::string& name);

// The first 10 bytes of the identifier's buffer as 20 upper-case hexadecimal digits.
std::string DeviceIdHex(const std::array<char, 24>& deviceId);

// The directory server holds this phone's number for another device: the phone draws a new
// number (never the held one), keeps it in the registry, and tells the person in a box. Nothing
// happens when the phone's number is no longer the held one. Main thread.
void TakeNewPhoneNumber(platform::Ui& ui, core::OwnIdentity& own, const std::string& heldNumber);
// A phone that presented this phone's device identifier took its number to another address (at
// movedUnixMs): the person is told, still away or come back; the phone keeps its number. Main thread.
void TellNumberMoved(platform::Ui& ui, const std::string& number, int64_t movedUnixMs, bool stillAway);
inline constexpr const char* kNewNumberCaption = "Phone Number";

}  // namespace app
