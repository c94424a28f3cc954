#include "app/dialogs.h"

#include <algorithm>
#include <cstdlib>

#include "app/identity.h"
#include "app/reach.h"
#include "app/sign_mail.h"
#include "core/owner_file.h"
#include "core/process_state.h"
#include "core/shared_text.h"
#include "core/wide_text.h"
#include "net/directory_client.h"
#include "net/endpoints.h"
#include "ui/dialog_windows.h"
#include "ui/ui.h"
#include "video/encoder_settings.h"

namespace app {
namespace {

constexpr size_t kNameLimit = 31;
constexpr size_t kNumberLimit = 15;

// Written by the Contacts dialog and read by the dial dialog after it, both on the main thread.
core::SharedBytes<200> g_chosenContactName;
core::SharedBytes<200> g_chosenContactNumber;
call::CallSession* g_dialSession = nullptr;
video::EncoderSettings* g_encoderSettings = nullptr;

std::string FromWide(const std::array<uint8_t, 200>& bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned c = bytes[i] | (bytes[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c <= 0xff ? static_cast<char>(c) : '?');
  }
  return text;
}

void StoreWide(core::SharedBytes<200>& target, const std::string& text) {
  std::array<uint8_t, 200> bytes{};
  for (size_t i = 0; i < text.size() && 2 * i + 3 < bytes.size(); ++i) bytes[2 * i] = static_cast<uint8_t>(text[i]);
  target.Store(bytes.data(), bytes.size());
}

}  // namespace

int FindOnlineDbEntry(const std::string& typed) {
  net::OnlineDb* table = g_onlineDb.load();
  if (table == nullptr) return kNotFound;
  std::string key;
  if (typed.size() == 10) {
    key = "1" + typed;
  } else if (typed.size() == 11) {
    key = typed;
  } else {
    return kNotFound;
  }
  const int count = std::min(core::Get(table->count), net::kOnlineDbEntries);
  for (int i = 0; i < count; ++i) {
    if (table->entries[static_cast<size_t>(i)].phoneNumber.Get() == key) return i;
  }
  return kNotFound;
}

std::vector<ContactLine> ContactLines() {
  std::vector<ContactLine> lines;
  net::OnlineDb* table = g_onlineDb.load();
  if (table == nullptr) return lines;
  const int count = std::min(core::Get(table->count), net::kOnlineDbEntries);
  for (int i = 0; i < count; ++i) {
    const net::OnlineDbEntry& e = table->entries[static_cast<size_t>(i)];
    const int status = core::Get(e.status);
    lines.push_back({std::string(core::Utf8PrefixCharacters(e.userName.Get(), kNameLimit)) + ", " +
                         std::string(core::Utf8PrefixCharacters(e.phoneNumber.Get(), kNumberLimit)),
                     status == 1 || status == 2 ? status : 0});
  }
  return lines;
}

SplitLine SplitContactLine(const std::string& line) {
  SplitLine out;
  const size_t comma = line.find(',');
  out.name = line.substr(0, comma);
  if (comma == std::string::npos) return out;
  const std::string rest = line.substr(std::min(line.size(), comma + 2));
  out.number = rest.substr(0, rest.find_first_of(", "));
  return out;
}

void BeginDial() {
  if (g_dialSession != nullptr && g_dialSession->CallUp()) {
    platform::Beep(platform::BeepKind::Question);
    platform::ShowMessageBox("Connection is active! Please disconnect first.", std::nullopt);
    return;
  }
  if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) {
    windows->RunDial({DialSign, DialContacts});
  }
}

bool DialSign(const std::string& typedText) {
  const std::string typed = typedText.substr(0, 79);
  if (typed.empty()) {
    platform::ShowMessageBox("No phone number was entered!", "Phone");
    return false;
  }
  if (typed.find('.') != std::string::npos) return true;
  // An Orvane phone dials numbers beyond its list: the directory says whether they can be called.
  if (ReachOn() && core::PlausibleNumber(NumberKey(typed))) {
    const std::string number = NumberKey(typed);
    const int listed = FindOnlineDbEntry(typed);
    const std::string name = listed != kNotFound ? g_onlineDb.load()->entries[static_cast<size_t>(listed)].userName.Get() : "";
    ReachNumber(number, name);
    return true;
  }
  DialListed(typed);
  return true;
}

void DialListed(const std::string& typed) {
  const int index = FindOnlineDbEntry(typed);
  if (index == kNotFound) {
    platform::ShowMessageBox("The number you type is not available.", "Call");
    return;
  }
  const net::OnlineDbEntry& entry = g_onlineDb.load()->entries[static_cast<size_t>(index)];
  if (core::Get(entry.status) == 0) {
    platform::ShowMessageBox("The number you type is not online.", "Call");
    return;
  }
  if (g_dialSession != nullptr) g_dialSession->Handle(call::PlaceCall{entry.phoneNumber.Get(), entry.userName.Get()});
}

bool DialContacts() {
  platform::DialogWindows* windows = platform::InstalledDialogWindows();
  if (windows != nullptr && ReachOn()) {
    windows->RunContacts(ReachContactsRules());
    if (const std::optional<std::string> mail = TakeChosenSignMail()) {
      PlaySignMail(*mail);
      return true;
    }
    const std::string number = ChosenContactNumber();
    if (number.empty()) return false;
    ReachNumber(number, ChosenContactName());
    return true;
  }
  if (windows != nullptr) {
    const std::vector<ContactLine> lines = ContactLines();
    platform::ContactsDialogRules rules;
    for (const ContactLine& l : lines) rules.lines.emplace_back(l.text, l.status);
    rules.sign = [lines](std::optional<int> selected) { return ContactsSign(selected, lines); };
    rules.view = [lines](std::optional<int> selected) { ContactsView(selected, lines); };
    rules.cancel = ContactsCancel;
    windows->RunContacts(rules);
  }
  const std::string number = ChosenContactNumber();
  if (number.empty()) return false;
  if (g_dialSession != nullptr) {
    g_dialSession->Handle(call::PlaceCall{std::string(core::Utf8PrefixCharacters(number, kNumberLimit)),
                                          std::string(core::Utf8PrefixCharacters(ChosenContactName(), kNameLimit))});
  }
  return true;
}

bool ContactsSign(std::optional<int> selected, const std::vector<ContactLine>& lines) {
  if (!selected || *selected < 0 || *selected >= static_cast<int>(lines.size())) {
    platform::ShowMessageBox("No item is selected!", "Contacts - Dial");
    return false;
  }
  const ContactLine& line = lines[static_cast<size_t>(*selected)];
  if (line.status == 0) {
    platform::ShowMessageBox("The user you are trying to call is not online.", "Contacts - Dial");
    return false;
  }
  if (line.status == 2) {
    platform::ShowMessageBox("The user you are trying to call is busy.", "Contacts - Dial");
    return false;
  }
  const SplitLine split = SplitContactLine(line.text);
  ChooseContact(split.name, split.number);
  return true;
}

void ContactsView(std::optional<int> selected, const std::vector<ContactLine>& lines) {
  if (!selected || *selected < 0 || *selected >= static_cast<int>(lines.size())) {
    platform::ShowMessageBox("No item is selected!", "Contacts - View");
    return;
  }
  const SplitLine split = SplitContactLine(lines[static_cast<size_t>(*selected)].text);
  platform::ShowMessageBox("Name\n " + split.name + "\nPhone Number\n " + split.number, "Contacts - View");
}

void ChooseContact(const std::string& name, const std::string& number) {
  StoreWide(g_chosenContactName, name);
  StoreWide(g_chosenContactNumber, number);
}

void ContactsCancel() {
  g_chosenContactName.Store(nullptr, 0);
  g_chosenContactNumber.Store(nullptr, 0);
}

void AttachDialogs(call::CallSession* session, video::EncoderSettings* encoder) {
  g_dialSession = session;
  g_encoderSettings = encoder;
}

std::string ChosenContactName() { return FromWide(g_chosenContactName.Load()); }
std::string ChosenContactNumber() { return FromWide(g_chosenContactNumber.Load()); }
void ForgetChosenContactName() { g_chosenContactName.Store(nullptr, 0); }

void RunSettingsDialog() {
  platform::DialogWindows* windows = platform::InstalledDialogWindows();
  if (windows != nullptr && g_encoderSettings != nullptr) {
    windows->RunSettings({std::to_string(g_encoderSettings->Get("BITRATE")), std::to_string(g_encoderSettings->Get("MAXGOP")),
                          SettingsOk});
  }
}

void SettingsOk(const std::string& bitRate, const std::string& maxGop) {
  // Each value is held to what the encoder accepts: 2147483648 wrapped to a negative bit rate, and
  // the next call then sent no video at all.
  struct Field {
    const char* name;
    std::string text;
    long long lowest, highest;
  } fields[] = {{"BITRATE", bitRate.substr(0, 19), kLowestBitRate, kHighestBitRate},
                {"MAXGOP", maxGop.substr(0, 19), kLowestMaxGop, kHighestMaxGop}};
  if (g_encoderSettings == nullptr) return;
  for (const Field& f : fields) {
    if (f.text.empty()) continue;
    const long long value = std::strtoll(f.text.c_str(), nullptr, 10);  // saturates beyond its range
    g_encoderSettings->Set(f.name, static_cast<int>(std::clamp(value, f.lowest, f.highest)));
  }
}

void RunUserNameDialog() {
  if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) {
    windows->RunUserName({g_ownUserName.Get(), UserNameOk});
  }
}

void UserNameOk(const std::string& name) {
  // Limits count characters: a name in Cyrillic or Arabic letters is kept whole as far as it goes.
  const std::string whole(core::Utf8PrefixCharacters(name, 99));
  g_ownUserName.Set(core::Utf8PrefixCharacters(whole, kNameLimit));
  StoreUserName(whole);
}

std::string AboutText() {
  return std::string("Orvane ") + kVersionText + "\n" + kPublisher + "\n\n" + "Created on " + __DATE__ + ", " + __TIME__ +
         "\n\n" + "Unique ID: " + g_deviceIdHex.Get() + "\n";
}

void ShowAboutBox() { platform::ShowMessageBox(AboutText().substr(0, 199), "About"); }

void ShowOwnAddress() {
  platform::Beep(platform::BeepKind::Default);
  platform::ShowMessageBox(net::DiscoverOwnAddress().substr(0, 199), "My IP Address");
}

}  // namespace app
