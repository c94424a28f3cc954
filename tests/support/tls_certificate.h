// A certificate of a server's own for the tests' HTTPS servers, made with the openssl program as
// the README says, and libcurl's pin of its public key ("sha256//" and the base64 of its SHA-256).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace testing_support {

// folder/name.crt and folder/name.key (owner-only) for host; false when openssl failed.
inline bool MakeCertificate(const std::filesystem::path& folder, const std::string& name, const std::string& host) {
  const std::string stem = (folder / name).string();
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                              host + " -keyout " + stem + ".key -out " + stem + ".crt >/dev/null 2>&1 && chmod 600 " +
                              stem + ".key";
  return std::system(command.c_str()) == 0;
}

// The pin of folder/name.crt's key; empty when openssl failed.
inline std::string PinOf(const std::filesystem::path& folder, const std::string& name) {
  const std::string out = (folder / (name + ".pin")).string();
  const std::string command = "openssl x509 -in " + (folder / (name + ".crt")).string() +
                              " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary |"
                              " openssl enc -base64 > " + out;
  if (std::system(command.c_str()) != 0) return "";
  std::string pin = ReadFile(out);
  while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
  return "sha256//" + pin;
}

}  // namespace testing_support
