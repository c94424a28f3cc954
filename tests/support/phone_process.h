// Phones for tests and benchmarks: each started as its own orvane process with the test camera,
// no sound device, its number and name in its own settings folder, its own address, directory
// server and automatic answers, and its UI log, diagnostic log and output in its folder.
//
// Test threads only.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "services/registry.h"
#include "tests/support/child_process.h"

namespace testing_support {

// A program of this build: ORVANE_BIN_DIR names their folder.
inline std::string Bin(const std::string& name) {
  const char* dir = std::getenv("ORVANE_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// A phone of an end-to-end test: its own folder with settings, data, UI log and output.
struct Phone {
  std::string name;
  std::string number;
  std::string address;
  std::filesystem::path folder;
  std::unique_ptr<ChildProcess> process;
  std::string window;

  std::string UiLogPath() const { return (folder / "ui.jsonl").string(); }
  std::string UiLog() const { return ReadFile(UiLogPath()); }
  bool Logged(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitForText(UiLogPath(), text, timeout);
  }
  std::string DiagnosticLogPath() const { return (folder / "diagnostic.log").string(); }
  std::string DiagnosticLog() const { return ReadFile(DiagnosticLogPath()); }
  // The lines of the phone's diagnostic log that hold the text, for a failure's message.
  std::string DiagnosticLines(const std::string& text) const {
    std::istringstream log(DiagnosticLog());
    std::string lines;
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) lines += line + "\n";
    }
    return lines;
  }
};

// A size of the peer's picture in the video box, as the UI log notes each new one.
struct ShownPictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const ShownPictureSize&) const = default;
};

// Every size the phone's video box has shown the peer at, in order.
inline std::vector<ShownPictureSize> ShownSizes(const Phone& phone) {
  static const std::regex line(R"re("kind":"video","width":(\d+),"height":(\d+))re");
  const std::string log = phone.UiLog();
  std::vector<ShownPictureSize> sizes;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    sizes.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  return sizes;
}

// The size the video box shows the peer at now (0 x 0 before the first picture).
inline ShownPictureSize ShownSize(const Phone& phone) {
  const std::vector<ShownPictureSize> sizes = ShownSizes(phone);
  return sizes.empty() ? ShownPictureSize{} : sizes.back();
}

struct PhoneSetup {
  std::string display;  // an X display, or empty for Qt's offscreen platform
  std::string directoryAddress;
  int directoryPort = 0;
  std::string autoAnswer;
  std::vector<std::string> launcher;  // e.g. {"/usr/sbin/ip", "netns", "exec", NAME}
  std::string camera = "test";         // ORVANE_CAMERA
  bool extensions = true;              // ORVANE_EXTENSIONS=off when false
  // Files written into the phone's settings folder before it starts, readable by their owner only:
  // name and contents.
  std::vector<std::pair<std::string, std::string>> configFiles{};
  // More settings in the phone's environment (the mail server's, say).
  std::map<std::string, std::string> environment{};
};

// Starts a phone with its camera (the test scene unless set up otherwise) and no sound device, its
// number and name in its settings.
inline void StartPhone(Phone& phone, const std::filesystem::path& root, const PhoneSetup& setup) {
  namespace fs = std::filesystem;
  phone.process.reset();
  phone.folder = root / phone.name;
  // A phone started again is the same installation: it keeps its device identifier, which the
  // directory server binds its number to. Everything else starts afresh.
  std::optional<std::string> device;
  if (fs::exists(phone.folder / "config")) {
    device = services::RegistryKey::OpenOrCreate((phone.folder / "config").string())->ReadText("DeviceID");
  }
  fs::remove_all(phone.folder);
  fs::create_directories(phone.folder / "config");
  {
    auto key = services::RegistryKey::OpenOrCreate((phone.folder / "config").string());
    key->WriteText("PhoneNumber", phone.number);
    key->WriteText("UserName", phone.name);
    if (device.has_value()) key->WriteText("DeviceID", *device);
  }
  // Owner-only, as the phone keeps every file of that folder (and as a password file must be).
  for (const auto& [name, contents] : setup.configFiles) {
    std::ofstream(phone.folder / "config" / name, std::ios::binary) << contents;
    fs::permissions(phone.folder / "config" / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> argv = setup.launcher;
  argv.push_back(Bin("orvane"));
  std::map<std::string, std::string> environment{{"DISPLAY", setup.display},
                                         {"QT_QPA_PLATFORM", setup.display.empty() ? "offscreen" : "xcb"},
                                         {"ORVANE_CAMERA", setup.camera},
                                         {"ORVANE_CONFIG_DIR", (phone.folder / "config").string()},
                                         {"ORVANE_DATA_DIR", phone.folder.string()},
                                         {"ORVANE_BIND_ADDRESS", phone.address},
                                         {"ORVANE_DIRECTORY_ADDRESS", setup.directoryAddress},
                                         {"ORVANE_DIRECTORY_PORT", std::to_string(setup.directoryPort)},
                                         {"ORVANE_AUTO_ANSWER", setup.autoAnswer},
                                         {"ORVANE_UI_LOG", phone.UiLogPath()},
                                         {"ORVANE_DIAGNOSTIC_FILE", phone.DiagnosticLogPath()},
                                         {"ORVANE_AUDIO_DEVICE", "null"},
                                         {"ORVANE_EXTENSIONS", setup.extensions ? "on" : "off"},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (const auto& [name, value] : setup.environment) environment[name] = value;
  phone.process = std::make_unique<ChildProcess>(argv, environment, (phone.folder / "out.log").string(), phone.folder.string());
}

}  // namespace testing_support
