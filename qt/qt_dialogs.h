// The Qt dialog windows: "IP Address" (105), "Contacts" (172), "Settings" (170) and "User Name"
// (171), sized from their dialog units with the dialog font's metrics, and the private call's
// "Private Call Check" window, and the "Sign Mail" window beside a received message. An Orvane phone's "Contacts" is larger: a search field, the list of
// the person's contacts, what the search found, the calls and the user list, and buttons to add,
// edit and remove contacts. GUI thread only.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/dialog_windows.h"

namespace qt {

class QtDialogWindows final : public ui::DialogWindows {
 public:
  explicit QtDialogWindows(QWidget* owner) : owner_(owner) {}
  void RunDial(const ui::DialDialogRules& rules) override;
  void RunContacts(const ui::ContactsDialogRules& rules) override;
  void RunSettings(const ui::SettingsDialogRules& rules) override;
  void RunUserName(const ui::UserNameDialogRules& rules) override;
  void ShowCheck(const ui::CheckWindowRules& rules) override;
  void CloseCheck() override;
  void ShowSignMail(const ui::SignMailWindowRules& rules) override;
  void SetSignMailText(const std::string& text) override;
  void SetSignMailButton(size_t index, const std::string& label, bool enabled) override;
  void CloseSignMail() override;

 private:
  // An Orvane phone's Contacts dialog: search, own contacts, calls and the list (rules.reach).
  void RunReachContacts(const ui::ContactsDialogRules& rules);
  QPointer<QWidget> owner_;
  QPointer<QWidget> check_;
  QPointer<QWidget> signMail_;
  QPointer<QLabel> signMailText_;
  std::vector<QPointer<QPushButton>> signMailButtons_;
  std::shared_ptr<bool> signMailQuiet_;
};

// One picture of the private call's check, drawn into rect.
void DrawCheckPicture(QPainter& painter, const QRect& rect, int colour, int shape);

// The contacts list's status pictures, 12 by 12: 0 offline, 1 online, 2 busy.
QImage StatusIcon(int status);

}  // namespace qt
