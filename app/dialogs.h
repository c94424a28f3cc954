// The dialogs' rules: dialling a number or a listed contact, the encoder settings, the display
// name, the About and own-address boxes. The windows themselves are the platform's
// (ui/dialog_windows.h); the rules here decide what each button does.
//
// Main thread only. The chosen contact (g_chosenContactName/Number) outlives the dialogs. A call
// is placed through the call session (PlaceCall).
#pragma once

#include <optional>

#include "call/call_session.h"
#include "video/encoder_settings.h"
#include <string>
#include <vector>

namespace app {

inline constexpr const char* kVersionText = "Orvane PC 1.0.5";
inline constexpr const char* kPublisher = "Orvane Project";
inline constexpr int kNotFound = 100;

// The OnlineDb entry for a typed number (10 characters get a leading "1", 11 are the key, any
// other length is not found); kNotFound when none matches.
int FindOnlineDbEntry(const std::string& typed);

struct ContactLine {
  std::string text;  // "name, number"
  int status;        // 0 offline, 1 online, 2 busy (the line's picture)
};
std::vector<ContactLine> ContactLines();

struct SplitLine {
  std::string name;
  std::string number;
};
SplitLine SplitContactLine(const std::string& line);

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
// The Settings dialog's values, each held to its range: the bit rate 1 to 2,000 kbit/s (more than
// QCIF pictures at twelve a second can use: a VideoData carries at most 32,762 bytes), the longest
// distance between IDR pictures 1 to 9,999 pictures (the encoder's own longest).
inline constexpr long long kLowestBitRate = 1, kHighestBitRate = 2000;
inline constexpr long long kLowestMaxGop = 1, kHighestMaxGop = 9999;
void SettingsOk(const std::string& bitRate, const std::string& maxGop);
void UserNameOk(const std::string& name);

std::string AboutText();

// The call session through which the dialogs place calls, and the encoder settings that the
// Settings dialog shows and changes (without them it does nothing); set once at start-up.
void AttachDialogs(call::CallSession* session, video::EncoderSettings* encoder = nullptr);

// The chosen contact, as the Contacts dialog leaves it: wide texts of 100 characters each.
std::string ChosenContactName();
std::string ChosenContactNumber();
// The end of every setup attempt clears the chosen contact's name (its number stays).
void ForgetChosenContactName();

}  // namespace app
