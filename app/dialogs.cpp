/*
 * Turns what the person types or picks into a call, a setting or a stored name. Typed text goes
 * through DialSign, which tries a SIP address, then Reach, then the user list. A pick in the
 * Contacts dialog is first stored as the chosen contact and is called only after that window has
 * closed, when DialContacts reads it back. Attach and the other attaching methods supply optional
 * partners, and each rule tests for null before using one.
 */
#include "app/dialogs.h"

#include <algorithm>
#include <cstdlib>

#include "app/identity.h"
#include "app/reach.h"
#include "app/sign_mail.h"
#include "app/sip_calls.h"
#include "core/owner_file.h"
#include "core/wide_text.h"
#include "net/directory_client.h"
#include "ui/dialog_windows.h"
#include "ui/ui.h"
#include "video/encoder_settings.h"

namespace app {
namespace {

constexpr size_t kNameLimit = 31;
constexpr size_t kNumberLimit = 15;

// Reads 16-bit little-endian units up to the first zero unit. StoreWide gives each byte a unit of
// its own, so UTF-8 text survives the round trip: the bytes C3 A9 become the units 00C3 and 00A9
// and come back as the same two bytes. A unit above FF turns into a question mark.
std::string FromWide(const std::array<uint8_t, 200>& bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned c = bytes[i] | (bytes[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c <= 0xff ? static_cast<char>(c) : '?');
  }
  return text;
}

void StoreWide(std::array<uint8_t, 200>& target, const std::string& text) {
  target.fill(0);
  // The bound stops after 99 bytes (i = 98 gives 199 < 200, i = 99 gives 201), so the last unit
  // stays zero and ends the text.
  for (size_t i = 0; i < text.size() && 2 * i + 3 < target.size(); ++i) target[2 * i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

Dialogs::Dialogs(ui::Ui& ui, ui::DialogWindows* windows, core::PhoneState& phone, Identity& identity,
                 const net::DirectoryClient& users, std::string bindAddress)
    : ui_(ui),
      windows_(windows),
      phone_(phone),
      identity_(identity),
      users_(users),
      bindAddress_(std::move(bindAddress)) {}

void Dialogs::AttachReach(Reach* reach, SignMail* signMail) {
  reach_ = reach;
  signMail_ = signMail;
}

// Nothing is checked here: the index must be one FindOnlineDbEntry found, not kNotFound, and the
// user list must exist.
const net::OnlineDbEntry& Dialogs::ListedEntry(int index) const {
  return users_.Users()->entries[static_cast<size_t>(index)];
}

int Dialogs::FindOnlineDbEntry(const std::string& typed) const {
  net::OnlineDb* table = users_.Users();
  if (table == nullptr) return kNotFound;
  std::string key;
  if (typed.size() == 10) {
    // For example, 2065550123 is looked up as 12065550123.
    key = "1" + typed;
  } else if (typed.size() == 11) {
    key = typed;
  } else {
    return kNotFound;
  }
  // The count is held to the array's size, so that a larger value in the table cannot lead the
  // loop past its end.
  const int count = std::min(core::Get(table->count), net::kOnlineDbEntries);
  for (int i = 0; i < count; ++i) {
    if (table->entries[static_cast<size_t>(i)].phoneNumber.Get() == key) return i;
  }
  return kNotFound;
}

std::vector<ContactLine> Dialogs::ContactLines() const {
  std::vector<ContactLine> lines;
  net::OnlineDb* table = users_.Users();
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

// Takes apart a line built by ContactLines: in "Ann, 12065550123" the comma is at 3, so the number
// is read from 5 up to the next comma or space. A line without a comma is all name, with an empty
// number.
SplitLine SplitContactLine(const std::string& line) {
  SplitLine out;
  const size_t comma = line.find(',');
  out.name = line.substr(0, comma);
  if (comma == std::string::npos) return out;
  // The min keeps a line that ends at its comma from making substr throw; its number is then
  // empty.
  const std::string rest = line.substr(std::min(line.size(), comma + 2));
  out.number = rest.substr(0, rest.find_first_of(", "));
  return out;
}

void Dialogs::BeginDial() {
  ORVANE_CHECK_THREAD(thread_);
  // Either kind of call blocks dialling, one held by the call session or a standard one held by
  // sip_.
  if ((session_ != nullptr && session_->CallUp()) || (sip_ != nullptr && sip_->Busy())) {
    ui_.Beep(ui::BeepKind::Question);
    ui::ShowMessageBox(ui_, "Connection is active! Please disconnect first.", std::nullopt);
    return;
  }
  if (ui::DialogWindows* windows = windows_) {
    windows->RunDial({[this](const std::string& typed) { return DialSign(typed); }, [this] { return DialContacts(); }});
  }
}

bool Dialogs::DialSign(const std::string& typedText) {
  ORVANE_CHECK_THREAD(thread_);
  const std::string typed = typedText.substr(0, 79);
  if (typed.empty()) {
    ui::ShowMessageBox(ui_, "No phone number was entered!", "Phone");
    return false;
  }
  // Tested before the dot below, since SIP addresses usually contain dots.
  if (sip_ != nullptr && IsSipAddress(typed)) {
    sip_->Dial(typed);
    return true;
  }
  // Other text with a dot closes the dialog without a call or a message.
  if (typed.find('.') != std::string::npos) return true;
  // An Orvane phone dials numbers beyond its list: the directory says whether they can be called.
  if (reach_ != nullptr && reach_->On() && core::PlausibleNumber(NumberKey(typed))) {
    const std::string number = NumberKey(typed);
    // The list only supplies a name here; a number that is not in it is still reached, with an
    // empty name.
    const int listed = FindOnlineDbEntry(typed);
    const std::string name = listed != kNotFound ? ListedEntry(listed).userName.Get() : "";
    reach_->ReachNumber(number, name);
    return true;
  }
  DialListed(typed);
  return true;
}

void Dialogs::DialListed(const std::string& typed) {
  ORVANE_CHECK_THREAD(thread_);
  const int index = FindOnlineDbEntry(typed);
  if (index == kNotFound) {
    ui::ShowMessageBox(ui_, "The number you type is not available.", "Call");
    return;
  }
  const net::OnlineDbEntry& entry = ListedEntry(index);
  // Only offline is refused. A busy entry is passed on to the session, whereas ContactsSign turns
  // it away.
  if (core::Get(entry.status) == 0) {
    ui::ShowMessageBox(ui_, "The number you type is not online.", "Call");
    return;
  }
  if (session_ != nullptr) session_->Handle(call::PlaceCall{entry.phoneNumber.Get(), entry.userName.Get()});
}

// Works in two steps: the dialog runs and leaves its choice in the chosen-contact fields, then the
// choice is read back and called. This relies on RunContacts returning only once the window has
// closed.
bool Dialogs::DialContacts() {
  ORVANE_CHECK_THREAD(thread_);
  ui::DialogWindows* windows = windows_;
  if (windows != nullptr && reach_ != nullptr && reach_->On()) {
    windows->RunContacts(reach_->ContactsRules());
    // A chosen sign mail is taken before the contact is looked at, so no call is placed in that
    // case.
    if (const std::optional<std::string> mail = reach_->TakeChosenSignMail()) {
      if (signMail_ != nullptr) signMail_->Play(*mail);
      return true;
    }
    const std::string number = ChosenContactNumber();
    // An empty number means that nobody was chosen, and false keeps the dial dialog open.
    if (number.empty()) return false;
    if (sip_ != nullptr && IsSipAddress(number)) return sip_->Dial(number);
    reach_->ReachNumber(number, ChosenContactName());
    return true;
  }
  if (windows != nullptr) {
    // The rules hold copies of these lines, so a selected index still means the row the person saw
    // if the user list changes while the dialog is open.
    const std::vector<ContactLine> lines = ContactLines();
    ui::ContactsDialogRules rules;
    for (const ContactLine& l : lines) rules.lines.emplace_back(l.text, l.status);
    rules.sign = [this, lines](std::optional<int> selected) { return ContactsSign(selected, lines); };
    rules.view = [this, lines](std::optional<int> selected) { ContactsView(selected, lines); };
    rules.cancel = [this] { ContactsCancel(); };
    windows->RunContacts(rules);
  }
  const std::string number = ChosenContactNumber();
  if (number.empty()) return false;
  if (session_ != nullptr) {
    session_->Handle(call::PlaceCall{std::string(core::Utf8PrefixCharacters(number, kNumberLimit)),
                                          std::string(core::Utf8PrefixCharacters(ChosenContactName(), kNameLimit))});
  }
  return true;
}

bool Dialogs::ContactsSign(std::optional<int> selected, const std::vector<ContactLine>& lines) {
  ORVANE_CHECK_THREAD(thread_);
  // No selection and an index outside the lines get the same message, and the dialog stays open.
  if (!selected || *selected < 0 || *selected >= static_cast<int>(lines.size())) {
    ui::ShowMessageBox(ui_, "No item is selected!", "Contacts - Dial");
    return false;
  }
  const ContactLine& line = lines[static_cast<size_t>(*selected)];
  // This is the status from when the dialog was opened, not the list's current one.
  if (line.status == 0) {
    ui::ShowMessageBox(ui_, "The user you are trying to call is not online.", "Contacts - Dial");
    return false;
  }
  if (line.status == 2) {
    ui::ShowMessageBox(ui_, "The user you are trying to call is busy.", "Contacts - Dial");
    return false;
  }
  const SplitLine split = SplitContactLine(line.text);
  // Only records the choice; DialContacts places the call once the dialog is closed.
  ChooseContact(split.name, split.number);
  return true;
}

void Dialogs::ContactsView(std::optional<int> selected, const std::vector<ContactLine>& lines) {
  ORVANE_CHECK_THREAD(thread_);
  if (!selected || *selected < 0 || *selected >= static_cast<int>(lines.size())) {
    ui::ShowMessageBox(ui_, "No item is selected!", "Contacts - View");
    return;
  }
  const SplitLine split = SplitContactLine(lines[static_cast<size_t>(*selected)].text);
  ui::ShowMessageBox(ui_, "Name\n " + split.name + "\nPhone Number\n " + split.number, "Contacts - View");
}

void Dialogs::ChooseContact(const std::string& name, const std::string& number) {
  ORVANE_CHECK_THREAD(thread_);
  StoreWide(chosenContactName_, name);
  StoreWide(chosenContactNumber_, number);
}

void Dialogs::ContactsCancel() {
  ORVANE_CHECK_THREAD(thread_);
  // With the number emptied as well, DialContacts finds no choice and returns false.
  chosenContactName_.fill(0);
  chosenContactNumber_.fill(0);
}

void Dialogs::Attach(call::CallSession* session, video::EncoderSettings* encoder) {
  session_ = session;
  encoderSettings_ = encoder;
}

std::string Dialogs::ChosenContactName() const { return FromWide(chosenContactName_); }
std::string Dialogs::ChosenContactNumber() const { return FromWide(chosenContactNumber_); }
void Dialogs::ForgetChosenContactName() { chosenContactName_.fill(0); }

void Dialogs::RunSettingsDialog() {
  ORVANE_CHECK_THREAD(thread_);
  ui::DialogWindows* windows = windows_;
  if (windows != nullptr && encoderSettings_ != nullptr) {
    windows->RunSettings({std::to_string(encoderSettings_->Get("BITRATE")), std::to_string(encoderSettings_->Get("MAXGOP")),
                          [this](const std::string& bitRate, const std::string& maxGop) { SettingsOk(bitRate, maxGop); }});
  }
}

void Dialogs::SettingsOk(const std::string& bitRate, const std::string& maxGop) {
  ORVANE_CHECK_THREAD(thread_);
  // Each value is held to what the encoder accepts: 2147483648 wrapped to a negative bit rate, and
  // the next call then sent no video at all.
  struct Field {
    const char* name;
    std::string text;
    long long lowest, highest;
  } fields[] = {{"BITRATE", bitRate.substr(0, 19), kLowestBitRate, kHighestBitRate},
                {"MAXGOP", maxGop.substr(0, 19), kLowestMaxGop, kHighestMaxGop}};
  if (encoderSettings_ == nullptr) return;
  for (const Field& f : fields) {
    // An empty field leaves its setting as it was.
    if (f.text.empty()) continue;
    const long long value = std::strtoll(f.text.c_str(), nullptr, 10);  // saturates beyond its range
    // The clamp comes before the cast, so the value always fits an int: a bit rate of 2147483648
    // becomes 2000, and text without digits reads as 0 and becomes 1.
    encoderSettings_->Set(f.name, static_cast<int>(std::clamp(value, f.lowest, f.highest)));
  }
}

void Dialogs::RunUserNameDialog() {
  ORVANE_CHECK_THREAD(thread_);
  if (ui::DialogWindows* windows = windows_) {
    windows->RunUserName({phone_.own.userName.Get(), [this](const std::string& name) { UserNameOk(name); }});
  }
}

void Dialogs::UserNameOk(const std::string& name) {
  ORVANE_CHECK_THREAD(thread_);
  // Limits count characters: a name in Cyrillic or Arabic letters is kept whole as far as it goes.
  const std::string whole(core::Utf8PrefixCharacters(name, 99));
  // The phone uses at most 31 characters of the name, while up to 99 are stored.
  phone_.own.userName.Set(core::Utf8PrefixCharacters(whole, kNameLimit));
  identity_.StoreUserName(whole);
}

std::string Dialogs::AboutText() const {
  // The date and time are those at which this source file was compiled, so a build that does not
  // recompile it keeps the old ones.
  return std::string("Orvane ") + kVersionText + "\n" + kPublisher + "\n\n" + "Created on " + __DATE__ + ", " + __TIME__ +
         "\n\n" + "Unique ID: " + phone_.own.deviceIdHex.Get() + "\n";
}

void Dialogs::ShowAboutBox() { ui::ShowMessageBox(ui_, AboutText().substr(0, 199), "About"); }

void Dialogs::ShowOwnAddress() {
  ui_.Beep(ui::BeepKind::Default);
  ui::ShowMessageBox(ui_, net::DiscoverOwnAddress(bindAddress_).substr(0, 199), "My IP Address");
}

}  // namespace app
