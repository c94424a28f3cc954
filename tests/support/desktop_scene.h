// The set-up the end-to-end tests through the phones' windows share: the tools they need, a fresh
// folder, a desktop (Xvfb), an orvane-directory on an address of its own (in a network namespace
// of the test's, when it gives the launcher), and phones started one after another, each
// registered at the server, its window found as it appears and placed where the test says. The
// test thread drives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/phone_process.h"
#include "tests/support/wait.h"

namespace testing_support {

class DesktopScene {
 public:
  // name: the test's folder under the temporary one; extraServerArguments: more of the server's
  // command line (its store, say); serverLauncher: what the server's command line starts with (ip
  // netns exec, say).
  DesktopScene(const std::string& name, const std::string& serverAddress, int serverPort,
               const std::vector<std::string>& extraServerArguments = {},
               const std::vector<std::string>& serverLauncher = {})
      : root_(std::filesystem::path(::testing::TempDir()) / name),
        serverAddress_(serverAddress),
        serverPort_(serverPort),
        serverLog_((Fresh(root_) / "server.log").string()) {
    std::vector<std::string> command = serverLauncher;
    command.insert(command.end(), {Bin("orvane-directory"), "--bind", serverAddress, "--port", std::to_string(serverPort)});
    command.insert(command.end(), extraServerArguments.begin(), extraServerArguments.end());
    server_ = std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{}, serverLog_);
  }

  // Whether the tools are installed (scripts/install-deps.sh installs them), the desktop is up and
  // the server listens.
  ::testing::AssertionResult Ready(const std::vector<std::string>& tools = {"Xvfb", "xdotool"}) {
    for (const std::string& tool : tools) {
      if (std::system(("command -v " + tool + " >/dev/null").c_str()) != 0) {
        return ::testing::AssertionFailure() << tool << " is installed by scripts/install-deps.sh";
      }
    }
    if (!desktop_.Ready()) return ::testing::AssertionFailure() << "the desktop did not come up";
    if (!WaitForText(serverLog_, "orvane-directory on UDP", std::chrono::seconds(10))) {
      return ::testing::AssertionFailure() << "the directory server did not start: " << ReadFile(serverLog_);
    }
    return ::testing::AssertionSuccess();
  }

  // How a phone of this scene reaches the desktop and the server: with these automatic answers,
  // started by the launcher (ip netns exec, say).
  PhoneSetup Setup(const std::string& answers = "", const std::vector<std::string>& launcher = {}) const {
    return PhoneSetup{desktop_.Display(), serverAddress_, serverPort_, answers, launcher};
  }

  // Starts the phone with the setup (Setup() with the test's changes); once the server has logged a
  // KeepAlive from it, finds its new window and moves it to place ("x y").
  ::testing::AssertionResult Start(Phone& phone, const PhoneSetup& setup, const std::string& place) {
    const std::string registered = "KeepAlive from " + phone.number;
    const size_t before = Count(ReadFile(serverLog_), registered);
    StartPhone(phone, root_, setup);
    if (!WaitFor([&] { return Count(ReadFile(serverLog_), registered) > before; }, std::chrono::seconds(30))) {
      return ::testing::AssertionFailure() << phone.name << " did not register: " << ReadFile(serverLog_);
    }
    phone.window = NewMainWindow(desktop_, windows_);
    if (phone.window.empty()) return ::testing::AssertionFailure() << phone.name << "'s window did not appear";
    windows_.push_back(phone.window);
    desktop_.Do("xdotool windowmove " + phone.window + " " + place);
    return ::testing::AssertionSuccess();
  }
  // The same phone's window again, after the test started it anew.
  void ForgetWindow(const std::string& window) { std::erase(windows_, window); }

  const Desktop& Screen() const { return desktop_; }
  const std::filesystem::path& Root() const { return root_; }
  const std::string& ServerLog() const { return serverLog_; }

 private:
  static const std::filesystem::path& Fresh(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

  const std::filesystem::path root_;
  const std::string serverAddress_;
  const int serverPort_;
  const std::string serverLog_;
  Desktop desktop_;
  std::unique_ptr<ChildProcess> server_;
  std::vector<std::string> windows_;
};

}  // namespace testing_support
