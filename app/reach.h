// Reaching anyone on the service from an Orvane phone with an Orvane directory server: dialling any
// number, whether the user list holds it or not; the Contacts dialog's search, the person's own
// contacts with their status, and the history of calls with the missed ones to call back.
//
// A number not in the list (or listed offline) is asked about first (net/directory_queries.h): the
// person is told plainly when it belongs to nobody, is offline or busy, and the call is placed when
// it is online. A directory server that does not answer within kDialAnswerWaitMs leaves today's
// rule: the list decides. The contacts' numbers are watched: their status comes with each KeepAlive.
//
// Main thread only (the dialogs' rules and the reach timer, kReachTimer, which the Phone routes
// here; each entry checks it). The contacts and history are the Phone's and outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/call_history.h"
#include "app/own_contacts.h"
#include "app/dialogs.h"
#include "call/call_session.h"
#include "core/thread_check.h"
#include "net/directory_queries.h"
#include "ui/dialog_windows.h"

namespace app {

inline constexpr int kReachTimer = 300;
inline constexpr core::Milliseconds kReachTickMs{100};
inline constexpr core::Milliseconds kDialAnswerWaitMs{2500};
inline constexpr core::Milliseconds kDialAskAgainMs{1000};
// The search goes out once the person stops typing for this long (or at Enter).
inline constexpr core::Milliseconds kSearchQuietMs{400};
// Shorter texts are not sent: the server refuses them, and asking would spend the search budget.
inline constexpr size_t kSearchMinCharacters = 2;
// A search without an answer by then says so: the server may not know searches, or the phone is
// not registered yet.
inline constexpr core::Milliseconds kSearchAnswerWaitMs{2500};

inline constexpr const char* kNobodyHasText = "There is no user with the number you typed.";
inline constexpr const char* kNotOnlineText = "The number you type is not online.";
inline constexpr const char* kBusyText = "The user you are trying to call is busy.";

// The number as the list keys it: ten digits get a leading "1"; other texts as they are.
std::string NumberKey(const std::string& typed);

class SignMail;

class Reach {
 public:
  // An Orvane phone's: the person's contacts and history, the session that places the calls, the
  // directory queries that say whether a number can be called, and the dialogs whose list and
  // chosen contact it shares.
  Reach(ui::Ui& ui, OwnContacts& contacts, CallHistory& history, call::CallSession& session,
        net::DirectoryQueries& queries, Dialogs& dialogs);
  ~Reach();
  // Sign mail, when the phone has it (its rows in the Contacts dialog, and the offer after a call
  // that did not happen).
  void AttachSignMail(SignMail* signMail) { signMail_ = signMail; }
  // Whether this phone reaches numbers beyond its list (the directory queries are on).
  bool On() const;

  // Dials the number: at once when the list holds it online, else once the directory said it is.
  void ReachNumber(const std::string& number, const std::string& name);
  void OnReachTimer();

  // The Contacts dialog's rules for the person's contacts, searches and calls. sign and view read
  // the rows that the lines rule gave last.
  ui::ContactsDialogRules ContactsRules();
  // The sign mail whose row the Contacts dialog closed with (a double click on it), once.
  std::optional<std::string> TakeChosenSignMail();

 private:
  class ContactsModel;
  struct PendingDial {
    std::string number;
    std::string name;
    int64_t startedMs = 0;
    bool askedAgain = false;
  };
  const net::OnlineDbEntry* ListedReachable(const std::string& number) const;
  void Place(const std::string& number, const std::string& name);
  void Finish(std::optional<uint8_t> status);
  void ContactsChanged(const std::string& number);
  void Say(const std::string& text);

  ui::Ui& ui_;
  OwnContacts& contacts_;
  CallHistory& history_;
  call::CallSession& session_;
  net::DirectoryQueries& queries_;
  Dialogs& dialogs_;
  SignMail* signMail_ = nullptr;
  core::ThreadCheck thread_{"Reach"};
  std::optional<PendingDial> pendingDial_;
  // The sign mail the Contacts dialog closed with, to play once it has closed.
  std::optional<std::string> chosenSignMail_;
};

}  // namespace app
