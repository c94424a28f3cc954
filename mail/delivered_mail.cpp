#include "mail/delivered_mail.h"

#include <algorithm>
#include <sstream>

#include "core/owner_file.h"

namespace mail {
namespace {

std::string Hex(const secure::SignMailId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : id) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

}  // namespace

DeliveredMail::DeliveredMail(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  for (const std::string& line : core::ReadLines(path_, kMaxDeliveredMail, 160)) {
    std::istringstream fields(line);
    std::string name, hex;
    if (fields >> name >> hex && hex.size() == 2 * secure::kSignMailIdWidth) opened_.emplace_back(name, hex);
  }
}

bool DeliveredMail::MayShow(const std::string& serverName, const secure::SignMailId& id) {
  const std::string hex = Hex(id);
  const auto known = std::find_if(opened_.begin(), opened_.end(), [&](const auto& entry) { return entry.second == hex; });
  if (known != opened_.end()) return known->first == serverName;
  opened_.emplace_back(serverName, hex);
  while (opened_.size() > kMaxDeliveredMail) opened_.pop_front();
  Save();
  return true;
}

void DeliveredMail::Save() const {
  if (path_.empty()) return;
  std::string text;
  for (const auto& [name, hex] : opened_) text += name + " " + hex + "\n";
  core::ReplaceOwnerFile(path_, text);
}

}  // namespace mail
