// The dialog windows: modal, owned by the main window, run on the main thread. Each returns when
// its dialog has closed; the buttons call the given rules, which say whether the dialog closes.
// The private call's check is the one window that stays open beside the call.
// Escape and the close box act as Cancel in every dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

struct DialDialogRules {
  std::function<bool(const std::string& number)> sign;
  std::function<bool()> contacts;
};

// An Orvane phone's Contacts dialog also finds people, keeps the person's own contacts and shows
// the history of calls. Its list is the rules' (lines, asked again after every button and four
// times a second while the dialog is open); a line of status kHeadingLine is a heading, without a
// picture. The selection is a row of the list as lines gave it last.
inline constexpr int kHeadingLine = -1;
struct EditableContact {
  std::string key;
  std::string name;
  std::string note;
};
struct ReachRules {
  std::function<std::vector<std::pair<std::string, int>>()> lines;
  std::function<void(const std::string& text)> searchTyped;  // each change of the search field
  std::function<void(const std::string& text)> searchNow;    // Enter in the search field, or Find
  std::function<void(std::optional<int> selected, const std::string& searchText)> add;
  std::function<void(std::optional<int> selected)> remove;
  // The selected contact, to edit; none when the row is no contact of the person's (the rule has
  // said so). The edit names the contact by its key, since the rows may change meanwhile.
  std::function<std::optional<EditableContact>(std::optional<int> selected)> editable;
  std::function<void(const std::string& key, const std::string& name, const std::string& note)> edit;
  std::function<void()> closed;  // however the dialog closed
};

struct ContactsDialogRules {
  std::vector<std::pair<std::string, int>> lines;  // text and status picture (0, 1, 2)
  std::function<bool(std::optional<int> selected)> sign;
  std::function<void(std::optional<int> selected)> view;
  std::function<void()> cancel;
  std::optional<ReachRules> reach;
};

struct SettingsDialogRules {
  std::string bitRate;
  std::string maxGop;
  std::function<void(const std::string& bitRate, const std::string& maxGop)> ok;
};

struct UserNameDialogRules {
  std::string name;
  std::function<void(const std::string& name)> ok;
};

// The private call's check: five pictures (a colour and a shape each, by number: colours red,
// orange, yellow, green, blue, purple, brown, black; shapes circle, square, triangle, star, heart,
// moon, cross, diamond) with their words, and the person's answer whether the other screen shows
// the same.
struct CheckPicture {
  int colour = 0;
  int shape = 0;
  std::string words;
};
struct CheckWindowRules {
  std::vector<CheckPicture> pictures;
  std::function<void(bool same)> compared;
};

// A sign mail's window beside the main window, whose video box shows the message being recorded or
// played: a line of text (what is recorded, who sent it, where the playing is) and its buttons, each
// a label and a rule (none: the button closes the window). Not modal; a new one replaces it.
struct SignMailWindowRules {
  std::string title;
  std::vector<std::pair<std::string, std::function<void()>>> buttons;
  std::function<void()> closed;  // however the window closed, unless CloseSignMail closed it
};

class DialogWindows {
 public:
  virtual ~DialogWindows() = default;
  virtual void RunDial(const DialDialogRules& rules) = 0;
  virtual void RunContacts(const ContactsDialogRules& rules) = 0;
  virtual void RunSettings(const SettingsDialogRules& rules) = 0;
  virtual void RunUserName(const UserNameDialogRules& rules) = 0;
  // The check's window beside the call: not modal, it returns at once; a new one replaces it.
  virtual void ShowCheck(const CheckWindowRules& rules) = 0;
  virtual void CloseCheck() = 0;
  virtual void ShowSignMail(const SignMailWindowRules& rules) = 0;
  virtual void SetSignMailText(const std::string& text) = 0;
  // A button's label (by its place, from 0), and whether it can be pressed.
  virtual void SetSignMailButton(size_t index, const std::string& label, bool enabled) = 0;
  // Closes it without calling its closed rule.
  virtual void CloseSignMail() = 0;
};

}  // namespace ui
