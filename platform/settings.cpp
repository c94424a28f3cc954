/*
 * Builds a Settings value from the process environment. ReadSettings asks Env for one variable
 * after another, and Env puts the default in place of a missing or empty one. Most fields keep the
 * text as it stands, unchecked; the directory port goes through ParsePort, and the three switches
 * compare with one exact word.
 */
#include "platform/settings.h"

#include <cstdlib>

namespace platform {
namespace {

std::string Env(const char* name, const std::string& fallback = {}) {
  const char* value = std::getenv(name);
  // A variable set to empty text counts as unset, so exporting an empty value brings the default
  // back.
  return (value != nullptr && value[0] != '\0') ? std::string(value) : fallback;
}

std::string HomeDir() { return Env("HOME", "."); }

}  // namespace

uint16_t ParsePort(const std::string& text, uint16_t fallback) {
  // Five characters at most keep the sum below at 99999 or less, so it cannot overflow: "65536"
  // gets through the loop and falls at the range check, while "080" gives 80.
  if (text.empty() || text.size() > 5) return fallback;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

Settings ReadSettings() {
  Settings s;
  s.directoryAddress = Env("ORVANE_DIRECTORY_ADDRESS", "127.0.0.1");
  s.directoryPort = ParsePort(Env("ORVANE_DIRECTORY_PORT"), 8238);
  s.uploadHost = Env("ORVANE_UPLOAD_HOST");
  s.uploadPin = Env("ORVANE_UPLOAD_PIN");
  // Only the exact lower-case word turns this on; "ON" or "1" leaves it off.
  s.uploadPlainHttp = Env("ORVANE_UPLOAD_PLAIN_HTTP") == "on";
  s.uploadPassword = Env("ORVANE_UPLOAD_PASSWORD");
  s.mailHost = Env("ORVANE_MAIL_HOST");
  s.directoryKey = Env("ORVANE_DIRECTORY_KEY");
  s.mailPin = Env("ORVANE_MAIL_PIN");
  s.bindAddress = Env("ORVANE_BIND_ADDRESS", "0.0.0.0");
  s.camera = Env("ORVANE_CAMERA");
  s.audioDevice = Env("ORVANE_AUDIO_DEVICE", "default");
  // Matters only while ORVANE_CONFIG_DIR is unset. With HOME=/home/a and no XDG_CONFIG_HOME the
  // result is /home/a/.config/orvane.
  const std::string xdgConfig = Env("XDG_CONFIG_HOME", HomeDir() + "/.config");
  s.configDir = Env("ORVANE_CONFIG_DIR", xdgConfig + "/orvane");
  s.dataDir = Env("ORVANE_DATA_DIR", HomeDir() + "/Documents/Personal/Orvane");
  s.uiLogPath = Env("ORVANE_UI_LOG");
  s.autoAnswer = Env("ORVANE_AUTO_ANSWER");
  s.diagnosticFile = Env("ORVANE_DIAGNOSTIC_FILE");
  s.sipAddress = Env("ORVANE_SIP_ADDRESS");
  s.sipMediaPorts = Env("ORVANE_SIP_MEDIA_PORTS", "40000-40999");
  s.sipAccount = Env("ORVANE_SIP_ACCOUNT");
  s.sipRegistrar = Env("ORVANE_SIP_REGISTRAR");
  s.sipUser = Env("ORVANE_SIP_USER");
  s.sipPrivateOnly = Env("ORVANE_SIP_PRIVATE_ONLY") == "on";
  // The test is reversed here, so an unset variable leaves the extensions on.
  s.extensions = Env("ORVANE_EXTENSIONS") != "off";
  return s;
}

}  // namespace platform
