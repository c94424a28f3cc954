/*
 * Keeps the phone's number, user name and device identifier in the registry key under configDir_,
 * and creates the number and identifier when they are absent. Each operation opens the key anew
 * through OpenKey, which tells the person of a failure and returns null, so every caller has to
 * cope without storage. Read and TakeNewPhoneNumber also update own_, the copy used while the
 * phone runs.
 */
#include "app/identity.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "core/phone_state.h"
#include "services/registry.h"
#include "ui/ui.h"

namespace app {
namespace {

// A value from 0 to below - 1 drawn from the system's randomness. Seeding from the sum of the
// clock's fields took about 1,180 values a year, so installations shared phone numbers (and the
// study server merged their logs) far more often than the 10,000 numbers allow.
int RandomValue(int below) {
  std::random_device device;
  // The distribution includes both bounds, hence below - 1; below must be at least 1.
  return std::uniform_int_distribution<int>(0, below - 1)(device);
}

std::string DrawPhoneNumber() {
  char created[16];
  // Padding keeps the length at 11: a draw of 42 gives 12063330042.
  std::snprintf(created, sizeof created, "1206333%04d", RandomValue(10000));
  return created;
}

}  // namespace

std::unique_ptr<services::RegistryKey> Identity::OpenKey() {
  auto key = services::RegistryKey::OpenOrCreate(configDir_);
  if (!key) ui::ShowMessageBox(ui_, kRegistryErrorText, "REGISTRY");
  return key;
}

void Identity::Read() {
  std::string name;
  if (auto key = OpenKey()) {
    std::string number;
    if (auto stored = key->ReadText("PhoneNumber")) {
      number = *stored;
    } else {
      number = DrawPhoneNumber();
    }
    own_.phoneNumber.Set(number);
    // Written in both cases, so a number just drawn is the same at the next start.
    key->WriteText("PhoneNumber", number);
    name = key->ReadText("UserName").value_or("");
  }
  // Outside the block above, so the phone has a name even when the key cannot be opened.
  own_.userName.Set(name.empty() ? kDefaultUserName : name);
}

std::array<char, 24> Identity::ReadOrCreateDeviceId() {
  std::array<char, 24> deviceId{};
  auto key = OpenKey();
  if (!key) return deviceId;
  std::string text = key->ReadText("DeviceID").value_or("");
  if (text.empty()) {
    char created[24];
    std::snprintf(created, sizeof created, "ORVNPC%04d0000000000", RandomValue(32768));
    text = created;
    key->WriteText("DeviceID", text.substr(0, 20));
  }
  // At most 23 bytes are copied into the zeroed array, so the text always ends in a zero.
  std::memcpy(deviceId.data(), text.data(), std::min(text.size(), deviceId.size() - 1));
  return deviceId;
}

void Identity::TakeNewPhoneNumber(const std::string& heldNumber) {
  // A report about a number this phone no longer has is ignored, so a repeated one does not change
  // the number again.
  if (heldNumber.empty() || own_.phoneNumber.Get() != heldNumber) return;
  std::string number = DrawPhoneNumber();
  while (number == heldNumber) number = DrawPhoneNumber();
  // If the key cannot be opened, the new number still applies, but for this run only.
  if (auto key = OpenKey()) key->WriteText("PhoneNumber", number);
  own_.phoneNumber.Set(number);
  ui::Inform(ui_, "The phone number " + heldNumber + " belongs to another device. This phone's new number is " +
                       number + ".",
                   std::string(kNewNumberCaption));
}

void Identity::TellNumberMoved(const std::string& number, int64_t movedUnixMs, bool stillAway) {
  const std::time_t moved = static_cast<std::time_t>(movedUnixMs / 1000);
  std::tm local{};
  // Starts empty, so a time that cannot be converted leaves a gap in the message.
  char when[32] = "";
  if (localtime_r(&moved, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  const std::string text =
      stillAway ? "Your phone number " + number + " is in use at another address since " + when +
                      ", by a phone that presented this phone's device identifier. If that is not you, somebody may "
                      "have taken your number: this phone keeps it and tries again."
                : "Your phone number " + number + " was used at another address from " + when +
                      " until now, by a phone that presented this phone's device identifier. If that was not you, "
                      "somebody had taken your number while this phone was away.";
  ui::Inform(ui_, text, std::string(kNewNumberCaption));
}

void Identity::StoreUserName(const std::string& name) {
  if (auto key = OpenKey()) key->WriteText("UserName", name);
}

// Uses the first ten characters only, two digits each: ORVNPC0042 becomes 4F52564E504330303432.
std::string DeviceIdHex(const std::array<char, 24>& deviceId) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (int i = 0; i < 10; ++i) {
    // Unsigned, so that the shift gives 0 to 15 and never a negative index.
    const auto byte = static_cast<unsigned char>(deviceId[static_cast<size_t>(i)]);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  return hex;
}

}  // namespace app
