// The person's own contacts: name, number and a note each, kept in the settings folder in
// "contacts" (a file only its owner may read: one contact a line, number, name and note separated
// by tabs, UTF-8), in the order the person added them.
//
// The main thread only. Every change is written at once, the whole file replaced, so that a crash
// keeps either the old list or the new one; a file that cannot be written leaves the list as it
// was in memory and says why (Problem).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

inline constexpr const char* kContactsFileName = "contacts";
// As many as the directory tells the status of with each KeepAlive.
inline constexpr size_t kMaxContacts = 300;
inline constexpr size_t kContactNameCharacters = 31;
inline constexpr size_t kContactNoteCharacters = 100;

struct Contact {
  std::string number;
  std::string name;
  std::string note;
  bool operator==(const Contact&) const = default;
};

enum class ContactChange { Done, NotANumber, AlreadyThere, Full, NotFound, NotWritten };

class OwnContacts {
 public:
  // The contacts in folder (empty: kept in memory only, as in tests).
  explicit OwnContacts(std::string folder);

  const std::vector<Contact>& All() const { return contacts_; }
  const Contact* Find(const std::string& number) const;
  // The name and note are held to their lengths, tabs and line ends made spaces.
  ContactChange Add(Contact contact);
  ContactChange Edit(const std::string& number, const std::string& name, const std::string& note);
  ContactChange Remove(const std::string& number);
  // The contacts' numbers of our service (not their SIP addresses), whose presence the directory tells.
  std::vector<std::string> Numbers() const;
  const std::string& Problem() const { return problem_; }

 private:
  void Load();
  bool Save();
  std::string path_;
  std::vector<Contact> contacts_;
  std::string problem_;
};

// What the person is told when a change could not be made; empty for Done.
std::string ContactChangeText(ContactChange change);

// What a contact's number may be: a number of our service, or a SIP address (sip:..., at most
// kMaxContactSipAddressBytes, no space or control character).
inline constexpr size_t kMaxContactSipAddressBytes = 80;
bool ContactNumber(const std::string& number);

}  // namespace app
