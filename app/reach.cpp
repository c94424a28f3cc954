#include "app/reach.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include "app/dialogs.h"
#include "app/sign_mail.h"
#include "core/owner_file.h"
#include "core/process_state.h"
#include "core/wide_text.h"
#include "net/directory_client.h"
#include "net/directory_queries.h"
#include "ui/ui.h"
#include "ui/ui_log.h"

namespace app {
namespace {

namespace check = protocol::number_check;

constexpr const char* kCallCaption = "Call";
constexpr const char* kContactsCaption = "Contacts";
constexpr size_t kHistoryShown = 50;

struct Attached {
  OwnContacts* contacts = nullptr;
  CallHistory* history = nullptr;
  call::CallSession* session = nullptr;
};
Attached g_reach;

struct PendingDial {
  std::string number;
  std::string name;
  int64_t startedMs = 0;
  bool askedAgain = false;
};
std::optional<PendingDial> g_pendingDial;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The list's entry for the number, when it shows it online or busy.
const net::OnlineDbEntry* ListedReachable(const std::string& number) {
  const int index = FindOnlineDbEntry(number);
  if (index == kNotFound) return nullptr;
  const net::OnlineDbEntry& entry = g_onlineDb.load()->entries[static_cast<size_t>(index)];
  return core::Get(entry.status) != 0 ? &entry : nullptr;
}

void Place(const std::string& number, const std::string& name) {
  if (g_reach.session == nullptr || g_reach.session->CallUp()) return;
  g_reach.session->Handle(call::PlaceCall{number, name});
}

void Finish(std::optional<uint8_t> status) {
  const PendingDial dial = *g_pendingDial;
  g_pendingDial.reset();
  platform::KillTimer(kReachTimer);
  if (!status) {
    // No answer from the directory: the list decides, as it always did.
    DialListed(dial.number);
    return;
  }
  switch (*status) {
    case check::kIsOnline:
    case check::kIsWithheld: Place(dial.number, dial.name); return;  // the server pairs or says why not
    case check::kIsBusy:
      platform::Inform(kBusyText, std::string(kCallCaption));
      OfferSignMail(dial.number, dial.name);
      return;
    case check::kIsUnknown: platform::Inform(kNobodyHasText, std::string(kCallCaption)); return;
    default:
      platform::Inform(kNotOnlineText, std::string(kCallCaption));
      OfferSignMail(dial.number, dial.name);
      return;
  }
}

std::string Label(const std::string& name, const std::string& number) {
  return name.empty() ? number : name + ", " + number;
}

int Picture(std::optional<uint8_t> status) {
  return status && (*status == check::kIsOnline || *status == check::kIsBusy) ? *status : 0;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void ContactsChanged(const std::string& number) {
  net::WatchNumbers(g_reach.contacts->Numbers());
  if (!number.empty()) net::AskPresence({number});
}

void Say(const std::string& text) { platform::ShowMessageBox(text, std::string(kContactsCaption)); }

// The sign mail the Contacts dialog closed with, to play once it has closed.
std::optional<std::string> g_chosenSignMail;

// The rows of an open Contacts dialog, as its list shows them.
struct Row {
  enum class Kind { Heading, Contact, Match, Call, Listed, SignMail } kind = Kind::Heading;
  std::string number;
  std::string name;
  std::string note;
  std::string mailId;  // a sign mail's
};

// A sign mail's line: new or not, who sent it (by the person's name for the number, when a contact
// has one), when it arrived and how long it is.
std::string SignMailText(const SignMailLine& line, const std::string& name) {
  const std::time_t arrived = static_cast<std::time_t>(line.entry.unixMs / 1000);
  std::tm local{};
  localtime_r(&arrived, &local);
  char when[32];
  std::strftime(when, sizeof when, "%b %d %H:%M", &local);
  return std::string(line.seen ? "" : "NEW ") + "From " + Label(name, line.entry.sender) + ", " + when + ", " +
         std::to_string(line.entry.seconds) + " s";
}

class ContactsModel {
 public:
  std::vector<std::pair<std::string, int>> Lines() {
    if (typedPending_ && NowMs() - typedAtMs_ >= kSearchQuietMs) SearchNow(typed_);
    rows_.clear();
    std::vector<std::pair<std::string, int>> lines;
    const auto add = [&](Row row, std::string text, int picture) {
      rows_.push_back(std::move(row));
      lines.emplace_back(std::move(text), picture);
    };
    const auto heading = [&](std::string text) { add(Row{}, std::move(text), platform::kHeadingLine); };

    const std::vector<Contact>& contacts = g_reach.contacts->All();
    if (SignMailOn()) {
      const std::vector<SignMailLine> mails = SignMailLines();
      const size_t unseen = static_cast<size_t>(std::count_if(mails.begin(), mails.end(), [](const SignMailLine& l) { return !l.seen; }));
      heading(mails.empty() ? "Sign mail: none waits"
                            : "Sign mail" + (unseen > 0 ? " (" + std::to_string(unseen) + " new)" : std::string()) +
                                  ": double-click to watch");
      for (auto mail = mails.rbegin(); mail != mails.rend(); ++mail) {
        const auto contact = std::find_if(contacts.begin(), contacts.end(), [&](const Contact& c) { return c.number == mail->entry.sender; });
        const std::string name = contact != contacts.end() ? contact->name : "";
        add({Row::Kind::SignMail, mail->entry.sender, name, "", mail->entry.id}, SignMailText(*mail, name),
            Picture(net::PresenceOf(mail->entry.sender)));
      }
    }
    heading(contacts.empty() ? "My contacts: none yet (find people and Add them)" : "My contacts");
    for (const Contact& c : contacts) {
      add({Row::Kind::Contact, c.number, c.name, c.note, ""}, Label(c.name, c.number) + (c.note.empty() ? "" : " - " + c.note),
          Picture(net::PresenceOf(c.number)));
    }

    if (!sent_.empty()) {
      const std::optional<net::SearchAnswer> answer = sentValue_ != 0 ? net::SearchAnswerFor(sentValue_) : std::nullopt;
      const std::string quoted = "\"" + sent_ + "\"";
      if (tooShort_ || (answer && answer->outcome == check::kTooShort)) {
        heading("Type two letters or more to search.");
      } else if (!answer && (sentValue_ == 0 || NowMs() - sentAtMs_ >= kSearchAnswerWaitMs)) {
        heading("The directory did not answer: search again in a moment.");
      } else if (!answer) {
        heading("Searching for " + quoted + "...");
      } else if (answer->outcome == check::kBudgetSpent) {
        heading("Too many searches: wait a moment and search again.");
      } else if (answer->matches.empty()) {
        heading("No one found for " + quoted + ".");
      } else {
        const bool more = answer->total > answer->matches.size();
        heading("Found for " + quoted + ": " +
                (more ? std::to_string(answer->matches.size()) + " of " + std::to_string(answer->total)
                      : std::to_string(answer->matches.size())));
        for (const protocol::MatchEntry& m : answer->matches) {
          add({Row::Kind::Match, m.number, m.name, "", ""}, Label(m.name, m.number), Picture(static_cast<uint8_t>(m.status)));
        }
      }
    }

    const std::vector<HistoryEntry>& calls = g_reach.history->All();
    const size_t unseen = g_reach.history->Unseen();
    heading(calls.empty() ? "Calls: none yet"
                          : unseen > 0 ? "Calls (" + std::to_string(unseen) + " missed, new)" : std::string("Calls"));
    for (size_t i = 0; i < calls.size() && i < kHistoryShown; ++i) {
      const HistoryEntry& e = calls[calls.size() - 1 - i];
      add({Row::Kind::Call, e.number, e.name, "", ""},
          std::string(e.seen ? "" : "NEW ") + e.when + (e.incoming ? " from " : " to ") + Label(e.name, e.number) + ": " +
              OutcomeName(e.outcome),
          Picture(net::PresenceOf(e.number)));
    }

    heading("Online list");
    for (const ContactLine& line : ContactLines()) {
      const SplitLine split = SplitContactLine(line.text);
      add({Row::Kind::Listed, split.number, split.name, "", ""}, line.text, line.status);
    }
    if (lines != shown_) {
      platform::ProcessUiLog().AppendContacts(lines);
      shown_ = lines;
    }
    return lines;
  }

  const Row* At(std::optional<int> selected) const {
    if (!selected || *selected < 0 || *selected >= static_cast<int>(rows_.size())) return nullptr;
    const Row& row = rows_[static_cast<size_t>(*selected)];
    return row.kind == Row::Kind::Heading ? nullptr : &row;
  }

  void Typed(const std::string& text) {
    typed_ = Trimmed(text);
    typedAtMs_ = NowMs();
    typedPending_ = typed_ != sent_;
    if (typed_.empty()) {
      typedPending_ = false;
      sent_.clear();
      sentValue_ = 0;
    }
  }

  void SearchNow(const std::string& text) {
    typedPending_ = false;
    sent_ = Trimmed(text);
    tooShort_ = core::Utf8Characters(sent_) < kSearchMinCharacters;
    sentValue_ = tooShort_ ? 0 : net::Search(sent_);
    sentAtMs_ = NowMs();
  }

 private:
  std::vector<Row> rows_;
  std::vector<std::pair<std::string, int>> shown_;
  std::string typed_;
  int64_t typedAtMs_ = 0;
  bool typedPending_ = false;
  std::string sent_;
  uint64_t sentValue_ = 0;
  int64_t sentAtMs_ = 0;
  bool tooShort_ = false;
};

}  // namespace

void AttachReach(OwnContacts* contacts, CallHistory* history, call::CallSession* session) {
  g_reach = Attached{contacts, history, session};
  if (contacts != nullptr) net::WatchNumbers(contacts->Numbers());
}

bool ReachOn() { return g_reach.contacts != nullptr && g_reach.history != nullptr && net::DirectoryQueriesOn(); }

std::string NumberKey(const std::string& typed) {
  const std::string trimmed = Trimmed(typed);
  return trimmed.size() == 10 && core::PlausibleNumber(trimmed) ? "1" + trimmed : trimmed;
}

void ReachNumber(const std::string& number, const std::string& name) {
  if (ListedReachable(number) != nullptr) {
    Place(number, name);
    return;
  }
  g_pendingDial = PendingDial{number, name, NowMs(), false};
  net::ForgetPresence(number);
  net::AskPresence({number});
  platform::SetTimer(kReachTimer, kReachTickMs);
}

void OnReachTimer() {
  if (!g_pendingDial) {
    platform::KillTimer(kReachTimer);
    return;
  }
  if (const std::optional<uint8_t> status = net::PresenceOf(g_pendingDial->number)) {
    Finish(status);
    return;
  }
  const int64_t waited = NowMs() - g_pendingDial->startedMs;
  if (waited >= kDialAnswerWaitMs) {
    Finish(std::nullopt);
  } else if (waited >= kDialAskAgainMs && !g_pendingDial->askedAgain) {
    g_pendingDial->askedAgain = true;
    net::AskPresence({g_pendingDial->number});
  }
}

std::optional<std::string> TakeChosenSignMail() { return std::exchange(g_chosenSignMail, std::nullopt); }

platform::ContactsDialogRules ReachContactsRules() {
  auto model = std::make_shared<ContactsModel>();
  platform::ContactsDialogRules rules;
  rules.lines = model->Lines();
  rules.sign = [model](std::optional<int> selected) {
    const Row* row = model->At(selected);
    if (row == nullptr) {
      platform::ShowMessageBox("No item is selected!", "Contacts - Dial");
      return false;
    }
    if (row->kind == Row::Kind::SignMail) {
      ContactsCancel();
      g_chosenSignMail = row->mailId;
      return true;
    }
    ChooseContact(row->name, row->number);
    return true;
  };
  rules.view = [model](std::optional<int> selected) {
    const Row* row = model->At(selected);
    if (row == nullptr) {
      platform::ShowMessageBox("No item is selected!", "Contacts - View");
      return;
    }
    platform::ShowMessageBox("Name\n " + row->name + "\nPhone Number\n " + row->number +
                                 (row->note.empty() ? "" : "\nNote\n " + row->note),
                             "Contacts - View");
  };
  rules.cancel = ContactsCancel;
  platform::ReachRules reach;
  reach.lines = [model] { return model->Lines(); };
  reach.searchTyped = [model](const std::string& text) { model->Typed(text); };
  reach.searchNow = [model](const std::string& text) { model->SearchNow(text); };
  reach.add = [model](std::optional<int> selected, const std::string& searchText) {
    const Row* row = model->At(selected);
    Contact contact;
    if (row != nullptr && row->kind != Row::Kind::Contact) {
      contact = Contact{row->number, row->name, ""};
    } else if (row == nullptr && core::PlausibleNumber(NumberKey(searchText))) {
      contact = Contact{NumberKey(searchText), "", ""};
    } else if (row != nullptr) {
      Say(ContactChangeText(ContactChange::AlreadyThere));
      return;
    } else {
      Say("Select somebody found, a call or a listed user, or type a number, to add to your contacts.");
      return;
    }
    const ContactChange change = g_reach.contacts->Add(contact);
    if (change != ContactChange::Done) {
      Say(ContactChangeText(change));
      return;
    }
    ContactsChanged(contact.number);
  };
  reach.remove = [model](std::optional<int> selected) {
    const Row* row = model->At(selected);
    if (row == nullptr || row->kind != Row::Kind::Contact) {
      Say("Select one of your contacts to remove.");
      return;
    }
    const Row removed = *row;
    if (platform::ShowMessageBox("Remove " + Label(removed.name, removed.number) + " from your contacts?",
                                 std::string(kContactsCaption), platform::BoxButtons::YesNo) != platform::BoxAnswer::Yes) {
      return;
    }
    const ContactChange change = g_reach.contacts->Remove(removed.number);
    if (change != ContactChange::Done) Say(ContactChangeText(change));
    ContactsChanged("");
  };
  reach.editable = [model](std::optional<int> selected) -> std::optional<platform::EditableContact> {
    const Row* row = model->At(selected);
    if (row == nullptr || row->kind != Row::Kind::Contact) {
      Say("Select one of your contacts to edit.");
      return std::nullopt;
    }
    return platform::EditableContact{row->number, row->name, row->note};
  };
  reach.edit = [](const std::string& key, const std::string& name, const std::string& note) {
    const ContactChange change = g_reach.contacts->Edit(key, name, note);
    if (change != ContactChange::Done) Say(ContactChangeText(change));
  };
  reach.closed = [] { g_reach.history->MarkAllSeen(); };
  rules.reach = std::move(reach);
  return rules;
}

}  // namespace app
