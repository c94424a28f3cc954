// The dialog windows: modal, owned by the main window, run on the main thread. Each returns when
// its dialog has closed; the buttons call the given rules, which say whether the dialog closes.
// The private call's check is the one window that stays open beside the call.
// Escape and the close box act as Cancel in every dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DialDialogRules {
  std::function<bool(const std::string& number)> sign;
  std::function<bool()> contacts;
};

struct ContactsDialogRules {
  std::vector<std::pair<std::string, int>> lines;  // text and status picture (0, 1, 2)
  std::function<bool(std::optional<int> selected)> sign;
  std::function<void(std::optional<int> selected)> view;
  std::function<void()> cancel;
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
};

// The process's dialog windows; none installed: dialogs do not open.
void InstallDialogWindows(DialogWindows* windows);
DialogWindows* InstalledDialogWindows();

}  // namespace platform
