// The dialogs' rules: dialling a number or a listed contact, the encoder settings, the display
// name, the About and own-address boxes. The windows themselves are the platform's
// (ui/dialog_windows.h); the rules here decide what each button does.
//
// Main thread only (each rule checks it). The chosen contact outlives the dialogs. A call is placed
// through the call session (PlaceCall).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/identity.h"
#include "call/call_session.h"
#include "core/phone_state.h"
#include "core/thread_check.h"
#include "net/directory_client.h"
#include "ui/dialog_windows.h"
#include "ui/ui.h"
#include "video/encoder_settings.h"

namespace app {

inline constexpr const char* kVersionText = "Orvane PC 1.0.5";
inline constexpr const char* kPublisher = "Orvane Project";
inline constexpr int kNotFound = 100;

struct ContactLine {
  std::string text;  // "name, number"
  int status;        // 0 offline, 1 online, 2 busy (the line's picture)
};

struct SplitLine {
  std::string name;
  std::string number;
};
SplitLine SplitContactLine(const std::string& line);

// The Settings dialog's values, each held to its range: the bit rate 1 to 2,000 kbit/s (more than
// QCIF pictures at twelve a second can use: a VideoData carries at most 32,762 bytes), the longest
// distance between IDR pictures 1 to 9,999 pictures (the encoder's own longest).
inline constexpr long long kLowestBitRate = 1, kHighestBitRate = 2000;
inline constexpr long long kLowestMaxGop = 1, kHighestMaxGop = 9999;

class Reach;
class SignMail;
class SipCalls;

// The dialogs of one phone.
class Dialogs {
 public:
  // users: the directory client's user list. bindAddress: where the phone's sockets are bound (its
  // own address, when that names one).
  // ui: the phone's boxes; windows: its dialog windows (none: the dialogs do nothing).
  Dialogs(ui::Ui& ui, ui::DialogWindows* windows, core::PhoneState& phone, Identity& identity,
          const net::DirectoryClient& users, std::string bindAddress);
  // The call session through which the dialogs place calls, and the encoder settings that the
  // Settings dialog shows and changes (without them it does nothing); set once at start-up.
  void Attach(call::CallSession* session, video::EncoderSettings* encoder = nullptr);
  // An Orvane phone's: reaching numbers beyond the list, and sign mail (none: neither).
  void AttachReach(Reach* reach, SignMail* signMail);
  // Standard calls: a typed "sip:" address dials one (none: such a text is no number).
  void AttachSip(SipCalls* sip) { sip_ = sip; }

  // The OnlineDb entry for a typed number (10 characters get a leading "1", 11 are the key, any
  // other length is not found); kNotFound when none matches.
  int FindOnlineDbEntry(const std::string& typed) const;
  // The list's entry at an index FindOnlineDbEntry gave.
  const net::OnlineDbEntry& ListedEntry(int index) const;
  std::vector<ContactLine> ContactLines() const;

  // Command 110 while no calling indicator shows: refused during a call, else dialog 105.
  void BeginDial();
  void ShowAboutBox();
  void ShowOwnAddress();
  void RunSettingsDialog();
  void RunUserNameDialog();

  // Button rules, each returning whether its dialog closes.
  bool DialSign(const std::string& typed);
  // The list's rule for a typed number: called when listed online or busy, else the person is told
  // that it is not available or not online.
  void DialListed(const std::string& typed);
  // Runs the Contacts dialog; true when dialog 105 closes because a contact was chosen.
  bool DialContacts();
  bool ContactsSign(std::optional<int> selected, const std::vector<ContactLine>& lines);
  void ContactsView(std::optional<int> selected, const std::vector<ContactLine>& lines);
  void ContactsCancel();
  // The contact the Contacts dialog closes with, for the dial dialog to call.
  void ChooseContact(const std::string& name, const std::string& number);
  void SettingsOk(const std::string& bitRate, const std::string& maxGop);
  void UserNameOk(const std::string& name);

  std::string AboutText() const;

  // The chosen contact, as the Contacts dialog leaves it: wide texts of 100 characters each.
  std::string ChosenContactName() const;
  std::string ChosenContactNumber() const;
  // The end of every setup attempt clears the chosen contact's name (its number stays).
  void ForgetChosenContactName();

 private:
  ui::Ui& ui_;
  ui::DialogWindows* const windows_;
  core::PhoneState& phone_;
  Identity& identity_;
  const net::DirectoryClient& users_;
  const std::string bindAddress_;
  core::ThreadCheck thread_{"Dialogs"};
  call::CallSession* session_ = nullptr;
  video::EncoderSettings* encoderSettings_ = nullptr;
  Reach* reach_ = nullptr;
  SignMail* signMail_ = nullptr;
  SipCalls* sip_ = nullptr;
  // Written by the Contacts dialog and read by the dial dialog after it.
  std::array<uint8_t, 200> chosenContactName_{};
  std::array<uint8_t, 200> chosenContactNumber_{};
};

}  // namespace app
