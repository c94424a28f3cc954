// The per-user registry key SOFTWARE\Orvane, kept as an INI file in the settings folder
// (ORVANE_CONFIG_DIR).
//
// Opened, used and closed by one thread at a time (the main thread, at start-up and from the User
// Name dialog). Texts are UTF-8 here and wide (UTF-16) in the file's values.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace services {

class RegistryKey {
 public:
  // Opens the key, creating it when missing; nullptr when the folder or file cannot be used.
  static std::unique_ptr<RegistryKey> OpenOrCreate(const std::string& configDir);
  ~RegistryKey();

  // A value of up to 31 wide characters; longer values, missing values and failed reads give nothing.
  std::optional<std::string> ReadText(const std::string& name) const;
  bool WriteText(const std::string& name, const std::string& value);

 private:
  struct State;
  explicit RegistryKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

inline constexpr int kRegistryReadLimit = 31;

}  // namespace services
