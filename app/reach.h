// Reaching anyone on the service from an Orvane phone with an Orvane directory server: dialling any
// number, whether the user list holds it or not; the Contacts dialog's search, the person's own
// contacts with their status, and the history of calls with the missed ones to call back.
//
// A number not in the list (or listed offline) is asked about first (net/directory_queries.h): the
// person is told plainly when it belongs to nobody, is offline or busy, and the call is placed when
// it is online. A directory server that does not answer within kDialAnswerWaitMs leaves today's
// rule: the list decides. The contacts' numbers are watched: their status comes with each KeepAlive.
//
// Main thread only (the dialogs' rules and the reach timer, kReachTimer, which start-up routes
// here). The contacts and history are attached once at start-up and live as long as the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/call_history.h"
#include "app/own_contacts.h"
#include "call/call_session.h"
#include "ui/dialog_windows.h"

namespace app {

inline constexpr int kReachTimer = 300;
inline constexpr unsigned kReachTickMs = 100;
inline constexpr int64_t kDialAnswerWaitMs = 2500;
inline constexpr int64_t kDialAskAgainMs = 1000;
// The search goes out once the person stops typing for this long (or at Enter).
inline constexpr int64_t kSearchQuietMs = 400;
// Shorter texts are not sent: the server refuses them, and asking would spend the search budget.
inline constexpr size_t kSearchMinCharacters = 2;
// A search without an answer by then says so: the server may not know searches, or the phone is
// not registered yet.
inline constexpr int64_t kSearchAnswerWaitMs = 2500;

inline constexpr const char* kNobodyHasText = "There is no user with the number you typed.";
inline constexpr const char* kNotOnlineText = "The number you type is not online.";
inline constexpr const char* kBusyText = "The user you are trying to call is busy.";

// Start-up, for an Orvane phone: nothing here works without it.
void AttachReach(OwnContacts* contacts, CallHistory* history, call::CallSession* session);
// Whether this phone reaches numbers beyond its list (attached, and the directory queries are on).
bool ReachOn();

// The number as the list keys it: ten digits get a leading "1"; other texts as they are.
std::string NumberKey(const std::string& typed);
// Dials the number: at once when the list holds it online, else once the directory said it is.
void ReachNumber(const std::string& number, const std::string& name);
void OnReachTimer();

// The Contacts dialog's rules for the person's contacts, searches and calls. sign and view read
// the rows that the lines rule gave last.
platform::ContactsDialogRules ReachContactsRules();
// The sign mail whose row the Contacts dialog closed with (a double click on it), once.
std::optional<std::string> TakeChosenSignMail();

}  // namespace app
