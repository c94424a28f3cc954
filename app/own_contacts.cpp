/*
 * Keeps the contact list in memory and mirrors it to a tab-separated file. Loading applies the
 * same number check, duplicate rule and field clean-up as adding does. Each change is made in
 * memory first and then saved; when the save fails, the change is undone, so that list and file
 * still agree.
 */
#include "app/own_contacts.h"

#include <algorithm>

#include "app/sip_calls.h"
#include "core/owner_file.h"
#include "core/wide_text.h"

namespace app {
namespace {

// A tab ends a field and a line end ends a contact, so either one left inside a name or note would
// break the file's layout when it is read back.
std::string Field(const std::string& text, size_t characters) {
  return core::LogField(core::Utf8PrefixCharacters(text, characters), '\t');
}

}  // namespace

OwnContacts::OwnContacts(std::string folder) : path_(folder.empty() ? "" : folder + "/" + kContactsFileName) { Load(); }

// The pointer leads into the vector: a later Add or Remove can leave it dangling, so use it before
// the next change.
const Contact* OwnContacts::Find(const std::string& number) const {
  const auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const Contact& c) { return c.number == number; });
  return it != contacts_.end() ? &*it : nullptr;
}

// The checks run in this order so that a duplicate is reported as AlreadyThere even when the list
// is full.
ContactChange OwnContacts::Add(Contact contact) {
  if (!ContactNumber(contact.number)) return ContactChange::NotANumber;
  if (Find(contact.number) != nullptr) return ContactChange::AlreadyThere;
  if (contacts_.size() >= kMaxContacts) return ContactChange::Full;
  contacts_.push_back({contact.number, Field(contact.name, kContactNameCharacters), Field(contact.note, kContactNoteCharacters)});
  if (Save()) return ContactChange::Done;
  contacts_.pop_back();
  return ContactChange::NotWritten;
}

ContactChange OwnContacts::Edit(const std::string& number, const std::string& name, const std::string& note) {
  const auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const Contact& c) { return c.number == number; });
  if (it == contacts_.end()) return ContactChange::NotFound;
  const Contact before = *it;
  it->name = Field(name, kContactNameCharacters);
  it->note = Field(note, kContactNoteCharacters);
  if (Save()) return ContactChange::Done;
  *it = before;
  return ContactChange::NotWritten;
}

ContactChange OwnContacts::Remove(const std::string& number) {
  const auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const Contact& c) { return c.number == number; });
  if (it == contacts_.end()) return ContactChange::NotFound;
  const Contact removed = *it;
  // Erase returns the place of the element that followed, so inserting there restores the order:
  // with A, B, C, a failed removal of B puts it back before C.
  const auto at = contacts_.erase(it);
  if (Save()) return ContactChange::Done;
  contacts_.insert(at, removed);
  return ContactChange::NotWritten;
}

std::vector<std::string> OwnContacts::Numbers() const {
  std::vector<std::string> numbers;
  for (const Contact& c : contacts_) {
    if (core::PlausibleNumber(c.number)) numbers.push_back(c.number);
  }
  return numbers;
}

// A tab in an address would be read back as a field separator, so blanks are refused here rather
// than replaced as in names.
bool ContactNumber(const std::string& number) {
  return core::PlausibleNumber(number) ||
         (IsSipAddress(number) && number.size() <= kMaxContactSipAddressBytes && core::Printable(number) == number &&
          number.find_first_of(" \t") == std::string::npos);
}

void OwnContacts::Load() {
  if (path_.empty()) return;
  for (const std::string& line : core::ReadLines(path_, kMaxContacts, 1024)) {
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
    // For "123", tab, "Ann", tab, "hi", the tabs are at 3 and 7, so the name is 3 characters from
    // 4. Without a second tab the length is huge and substr stops at the line's end.
    Contact contact{line.substr(0, first), first == std::string::npos ? "" : line.substr(first + 1, second - first - 1),
                    second == std::string::npos ? "" : line.substr(second + 1)};
    // A bad or repeated line is skipped without failing the load; the first of two equal numbers
    // wins, and the next save drops the other.
    if (!ContactNumber(contact.number) || Find(contact.number) != nullptr) continue;
    contact.name = Field(contact.name, kContactNameCharacters);
    contact.note = Field(contact.note, kContactNoteCharacters);
    contacts_.push_back(std::move(contact));
  }
}

bool OwnContacts::Save() {
  // Without a path there is nothing to write, and true lets the change in memory stand.
  if (path_.empty()) return true;
  std::string text;
  for (const Contact& c : contacts_) text += c.number + "\t" + c.name + "\t" + c.note + "\n";
  if (!core::ReplaceOwnerFile(path_, text)) {
    problem_ = "cannot write " + path_;
    return false;
  }
  problem_.clear();
  return true;
}

std::string ContactChangeText(ContactChange change) {
  switch (change) {
    case ContactChange::Done: return "";
    case ContactChange::NotANumber: return "A phone number has digits only, at most 15; a SIP address begins with sip:.";
    case ContactChange::AlreadyThere: return "This number is in your contacts already.";
    case ContactChange::Full: return "Your contacts are full: remove one first.";
    case ContactChange::NotFound: return "This contact is no longer in your contacts.";
    case ContactChange::NotWritten: return "Your contacts could not be saved: nothing was changed.";
  }
  return "";
}

}  // namespace app
