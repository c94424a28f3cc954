// Setting a test's network up step by step with shell commands (namespaces, bridges, nftables):
// the first step that fails is kept, with its output, to say why the test is skipped.
//
// Test threads only.
#pragma once

#include <string>

#include "tests/support/desktop.h"

namespace testing_support {

class ShellSteps {
 public:
  // Runs the command; false, with the command and its output kept, when it fails.
  bool Step(const std::string& command) {
    std::string out;
    if (Shell(command + " 2>&1", &out) == 0) return true;
    failure_ = command + ": " + out;
    return false;
  }
  const std::string& Failure() const { return failure_; }

 private:
  std::string failure_;
};

}  // namespace testing_support
