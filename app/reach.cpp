/*
 * Decides how a wanted number gets called, and supplies the rows and button rules of the Contacts
 * dialog. A number the online list shows as reachable is called at once; for others the directory
 * is asked, and a timer polls for its answer until the phone calls, explains why not, or falls
 * back to the list. The dialog's rules share one model, which rebuilds its rows from sign mail,
 * contacts, search, history and the online list at each refresh. A selected index therefore has
 * meaning only against the latest rebuild.
 */
#include "app/reach.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include "app/dialogs.h"
#include "app/sign_mail.h"
#include "app/sip_calls.h"
#include "core/owner_file.h"
#include "core/phone_state.h"
#include "core/wide_text.h"
#include "ui/ui.h"
#include "ui/ui_log.h"

namespace app {
namespace {

namespace check = protocol::number_check;

constexpr const char* kCallCaption = "Call";
constexpr const char* kContactsCaption = "Contacts";
// Limits the rows only; the count of missed calls in the heading comes from the history itself.
constexpr size_t kHistoryShown = 50;

// The steady clock suits measuring waits, since setting the computer's time does not move it. Its
// values are not dates and must not be shown or stored as such.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Label(const std::string& name, const std::string& number) {
  return name.empty() ? number : name + ", " + number;
}

// Only online and busy have a picture of their own. No answer yet, withheld and unknown all give
// 0, so the list does not tell them apart.
int Picture(std::optional<uint8_t> status) {
  return status && (*status == check::kIsOnline || *status == check::kIsBusy) ? *status : 0;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // For two spaces, "Ann" and a space, the first kept character is at 2 and the last at 4, so the
  // length is 4 - 2 + 1 = 3.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The rows of an open Contacts dialog, as its list shows them.
struct Row {
  // The kind decides what each button may do with a row. Heading is the default, so a plain Row{}
  // cannot be selected as a person.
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
  // An unseen mail from a known contact reads like "NEW From Ann, 15551234567, Mar 05 14:07, 12
  // s".
  return std::string(line.seen ? "" : "NEW ") + "From " + Label(name, line.entry.sender) + ", " + when + ", " +
         std::to_string(line.entry.seconds) + " s";
}

}  // namespace

// The rows of one open Contacts dialog and its search.
class Reach::ContactsModel {
 public:
  explicit ContactsModel(Reach& reach) : reach_(reach) {}

  // Besides building the rows, this starts a typed search: the model has no timer, so the first
  // refresh that comes at least kSearchQuietMs after the last keystroke sends it. The dialog must
  // keep calling this for typed searches and late answers to appear.
  std::vector<std::pair<std::string, int>> Lines() {
    if (typedPending_ && core::Between(typedAtMs_, NowMs()) >= kSearchQuietMs) SearchNow(typed_);
    rows_.clear();
    std::vector<std::pair<std::string, int>> lines;
    // Rows and lines grow together only through this helper, which keeps line i of the dialog
    // matched to rows_[i]. Adding to one alone would make the buttons act on the wrong person.
    const auto add = [&](Row row, std::string text, int picture) {
      rows_.push_back(std::move(row));
      lines.emplace_back(std::move(text), picture);
    };
    const auto heading = [&](std::string text) { add(Row{}, std::move(text), ui::kHeadingLine); };

    const std::vector<Contact>& contacts = reach_.contacts_.All();
    if (reach_.signMail_ != nullptr && reach_.signMail_->On()) {
      const std::vector<SignMailLine> mails = reach_.signMail_->Lines();
      const size_t unseen = static_cast<size_t>(std::count_if(mails.begin(), mails.end(), [](const SignMailLine& l) { return !l.seen; }));
      heading(mails.empty() ? "Sign mail: none waits"
                            : "Sign mail" + (unseen > 0 ? " (" + std::to_string(unseen) + " new)" : std::string()) +
                                  ": double-click to watch");
      // Walked backwards, so the last mail in the list comes first under the heading.
      for (auto mail = mails.rbegin(); mail != mails.rend(); ++mail) {
        const auto contact = std::find_if(contacts.begin(), contacts.end(), [&](const Contact& c) { return c.number == mail->entry.sender; });
        const std::string name = contact != contacts.end() ? contact->name : "";
        add({Row::Kind::SignMail, mail->entry.sender, name, "", mail->entry.id}, SignMailText(*mail, name),
            Picture(reach_.queries_.PresenceOf(mail->entry.sender)));
      }
    }
    heading(contacts.empty() ? "My contacts: none yet (find people and Add them)" : "My contacts");
    for (const Contact& c : contacts) {
      add({Row::Kind::Contact, c.number, c.name, c.note, ""}, Label(c.name, c.number) + (c.note.empty() ? "" : " - " + c.note),
          Picture(reach_.queries_.PresenceOf(c.number)));
    }

    if (!sent_.empty()) {
      // A sentValue_ of 0 means that no question is out, so there is nothing to look up.
      const std::optional<net::SearchAnswer> answer = sentValue_ != 0 ? reach_.queries_.SearchAnswerFor(sentValue_) : std::nullopt;
      const std::string quoted = "\"" + sent_ + "\"";
      // Tested before the missing answer: a search too short to send also leaves sentValue_ at 0,
      // which the next branch would report as a silent directory.
      if (tooShort_ || (answer && answer->outcome == check::kTooShort)) {
        heading("Type two letters or more to search.");
      } else if (!answer && (sentValue_ == 0 || core::Between(sentAtMs_, NowMs()) >= kSearchAnswerWaitMs)) {
        // Not final: the answer is looked up again at each refresh, so one that arrives late
        // replaces this heading.
        heading("The directory did not answer: search again in a moment.");
      } else if (!answer) {
        heading("Searching for " + quoted + "...");
      } else if (answer->outcome == check::kBudgetSpent) {
        heading("Too many searches: wait a moment and search again.");
      } else if (answer->matches.empty()) {
        heading("No one found for " + quoted + ".");
      } else {
        // The directory may send fewer matches than it found: 10 entries with a total of 40 read
        // as "10 of 40".
        const bool more = answer->total > answer->matches.size();
        heading("Found for " + quoted + ": " +
                (more ? std::to_string(answer->matches.size()) + " of " + std::to_string(answer->total)
                      : std::to_string(answer->matches.size())));
        for (const protocol::MatchEntry& m : answer->matches) {
          add({Row::Kind::Match, m.number, m.name, "", ""}, Label(m.name, m.number), Picture(static_cast<uint8_t>(m.status)));
        }
      }
    }

    const std::vector<HistoryEntry>& calls = reach_.history_.All();
    const size_t unseen = reach_.history_.Unseen();
    heading(calls.empty() ? "Calls: none yet"
                          : unseen > 0 ? "Calls (" + std::to_string(unseen) + " missed, new)" : std::string("Calls"));
    for (size_t i = 0; i < calls.size() && i < kHistoryShown; ++i) {
      // Counts from the end, so the last entry of the history is shown first: with 3 calls, i = 0
      // picks index 2.
      const HistoryEntry& e = calls[calls.size() - 1 - i];
      add({Row::Kind::Call, e.number, e.name, "", ""},
          std::string(e.seen ? "" : "NEW ") + e.when + (e.incoming ? " from " : " to ") + Label(e.name, e.number) + ": " +
              OutcomeName(e.outcome),
          Picture(reach_.queries_.PresenceOf(e.number)));
    }

    heading("Online list");
    for (const ContactLine& line : reach_.dialogs_.ContactLines()) {
      const SplitLine split = SplitContactLine(line.text);
      add({Row::Kind::Listed, split.number, split.name, "", ""}, line.text, line.status);
    }
    // Refreshes repeat while the dialog is open; logging only a list that differs from the
    // previous one keeps identical copies out of the log.
    if (lines != shown_) {
      ui::ProcessUiLog().AppendContacts(lines);
      shown_ = lines;
    }
    return lines;
  }

  // Gives nullptr for no selection, an index outside the rows, or a heading, so callers need one
  // test only. The pointer leads into rows_ and is dead after the next Lines call, which clears
  // them.
  const Row* At(std::optional<int> selected) const {
    if (!selected || *selected < 0 || *selected >= static_cast<int>(rows_.size())) return nullptr;
    const Row& row = rows_[static_cast<size_t>(*selected)];
    return row.kind == Row::Kind::Heading ? nullptr : &row;
  }

  void Typed(const std::string& text) {
    typed_ = Trimmed(text);
    typedAtMs_ = NowMs();
    // Text that matches the last search once trimmed, such as one with a space added, does not
    // start another.
    typedPending_ = typed_ != sent_;
    if (typed_.empty()) {
      typedPending_ = false;
      // An empty sent_ takes the whole search section off the list, and an answer still on its way
      // is no longer looked up.
      sent_.clear();
      sentValue_ = 0;
    }
  }

  void SearchNow(const std::string& text) {
    // Cleared first, so that a search asked for by button is not sent a second time by the next
    // refresh.
    typedPending_ = false;
    sent_ = Trimmed(text);
    tooShort_ = core::Utf8Characters(sent_) < kSearchMinCharacters;
    sentValue_ = tooShort_ ? 0 : reach_.queries_.Search(sent_);
    sentAtMs_ = NowMs();
  }

 private:
  Reach& reach_;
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

// The references are kept, so the contacts, history, session, queries and dialogs must outlive
// this object. The contacts' numbers are watched from here on, before a dialog is opened.
Reach::Reach(ui::Ui& ui, OwnContacts& contacts, CallHistory& history, call::CallSession& session,
             net::DirectoryQueries& queries, Dialogs& dialogs)
    : ui_(ui),
      contacts_(contacts), history_(history), session_(session), queries_(queries), dialogs_(dialogs) {
  queries_.WatchNumbers(contacts_.Numbers());
}

Reach::~Reach() = default;

bool Reach::On() const { return queries_.On(); }

// The list's entry for the number, when it shows it online or busy.
const net::OnlineDbEntry* Reach::ListedReachable(const std::string& number) const {
  const int index = dialogs_.FindOnlineDbEntry(number);
  if (index == kNotFound) return nullptr;
  const net::OnlineDbEntry& entry = dialogs_.ListedEntry(index);
  return core::Get(entry.status) != 0 ? &entry : nullptr;
}

void Reach::Place(const std::string& number, const std::string& name) {
  // The directory's answer can come seconds after the request, and a call may have begun
  // meanwhile; the late dial is then dropped.
  if (session_.CallUp()) return;
  session_.Handle(call::PlaceCall{number, name});
}

void Reach::Finish(std::optional<uint8_t> status) {
  // Needs a pending dial. It is copied and cleared before anything is shown or placed, so a timer
  // tick that arrives during that work finds nothing to finish a second time.
  const PendingDial dial = *pendingDial_;
  pendingDial_.reset();
  ui_.KillTimer(kReachTimer);
  if (!status) {
    // No answer from the directory: the list decides, as it always did.
    dialogs_.DialListed(dial.number);
    return;
  }
  // Offered when the number belongs to somebody who is busy or not online, but not when nobody has
  // it. Sign mail is optional, hence the null test.
  const auto offerSignMail = [&] {
    if (signMail_ != nullptr) signMail_->Offer(dial.number, dial.name);
  };
  switch (*status) {
    case check::kIsOnline:
    case check::kIsWithheld: Place(dial.number, dial.name); return;  // the server pairs or says why not
    case check::kIsBusy:
      ui::Inform(ui_, kBusyText, std::string(kCallCaption));
      offerSignMail();
      return;
    case check::kIsUnknown: ui::Inform(ui_, kNobodyHasText, std::string(kCallCaption)); return;
    default:
      ui::Inform(ui_, kNotOnlineText, std::string(kCallCaption));
      offerSignMail();
      return;
  }
}

void Reach::Say(const std::string& text) { ui::ShowMessageBox(ui_, text, std::string(kContactsCaption)); }

// The watch list is replaced as a whole after each addition or removal. A new number is also asked
// about at once, to fill in its picture early; a removal passes "" because there is nobody to ask
// about.
void Reach::ContactsChanged(const std::string& number) {
  queries_.WatchNumbers(contacts_.Numbers());
  if (!number.empty() && !IsSipAddress(number)) queries_.AskPresence({number});
}

std::string NumberKey(const std::string& typed) {
  const std::string trimmed = Trimmed(typed);
  // A ten-digit entry gets a leading 1: "5551234567" becomes "15551234567". Other input, a SIP
  // address included, is only trimmed.
  return trimmed.size() == 10 && core::PlausibleNumber(trimmed) ? "1" + trimmed : trimmed;
}

void Reach::ReachNumber(const std::string& number, const std::string& name) {
  ORVANE_CHECK_THREAD(thread_);
  if (ListedReachable(number) != nullptr) {
    Place(number, name);
    return;
  }
  // Only one dial waits at a time: a second request replaces the first, and its wait starts
  // afresh.
  pendingDial_ = PendingDial{number, name, NowMs(), false};
  // Without this the first tick could find a status kept from earlier and decide on old news
  // instead of the answer to this question.
  queries_.ForgetPresence(number);
  queries_.AskPresence({number});
  ui_.SetTimer(kReachTimer, kReachTickMs);
}

void Reach::OnReachTimer() {
  ORVANE_CHECK_THREAD(thread_);
  if (!pendingDial_) {
    ui_.KillTimer(kReachTimer);
    return;
  }
  // Looked up before the waiting time is checked, so an answer that arrives just as the time runs
  // out still counts.
  if (const std::optional<uint8_t> status = queries_.PresenceOf(pendingDial_->number)) {
    Finish(status);
    return;
  }
  const core::Milliseconds waited = core::Between(pendingDial_->startedMs, NowMs());
  if (waited >= kDialAnswerWaitMs) {
    Finish(std::nullopt);
  } else if (waited >= kDialAskAgainMs && !pendingDial_->askedAgain) {
    // The flag limits the repeat to one; otherwise each tick between kDialAskAgainMs and
    // kDialAnswerWaitMs would ask again.
    pendingDial_->askedAgain = true;
    queries_.AskPresence({pendingDial_->number});
  }
}

// Hands the choice over once: the exchange empties it, so a second call gets nothing and the same
// mail is not opened twice.
std::optional<std::string> Reach::TakeChosenSignMail() { return std::exchange(chosenSignMail_, std::nullopt); }

ui::ContactsDialogRules Reach::ContactsRules() {
  ORVANE_CHECK_THREAD(thread_);
  // The rules below hold the model jointly, so it lives until the last of them is gone. They also
  // capture this object, which must therefore outlive the dialog.
  auto model = std::make_shared<ContactsModel>(*this);
  ui::ContactsDialogRules rules;
  rules.lines = model->Lines();
  rules.sign = [this, model](std::optional<int> selected) {
    const Row* row = model->At(selected);
    if (row == nullptr) {
      ui::ShowMessageBox(ui_, "No item is selected!", "Contacts - Dial");
      return false;
    }
    if (row->kind == Row::Kind::SignMail) {
      // For dialling, this choice counts as a cancel, so the sender is not called. The mail's id
      // waits for TakeChosenSignMail instead.
      dialogs_.ContactsCancel();
      chosenSignMail_ = row->mailId;
      return true;
    }
    dialogs_.ChooseContact(row->name, row->number);
    return true;
  };
  rules.view = [this, model](std::optional<int> selected) {
    const Row* row = model->At(selected);
    if (row == nullptr) {
      ui::ShowMessageBox(ui_, "No item is selected!", "Contacts - View");
      return;
    }
    ui::ShowMessageBox(ui_, "Name\n " + row->name + "\nPhone Number\n " + row->number +
                                 (row->note.empty() ? "" : "\nNote\n " + row->note),
                             "Contacts - View");
  };
  rules.cancel = [this] { dialogs_.ContactsCancel(); };
  ui::ReachRules reach;
  reach.lines = [model] { return model->Lines(); };
  reach.searchTyped = [model](const std::string& text) { model->Typed(text); };
  reach.searchNow = [model](const std::string& text) { model->SearchNow(text); };
  reach.add = [this, model](std::optional<int> selected, const std::string& searchText) {
    const Row* row = model->At(selected);
    Contact contact;
    // A selected row takes precedence over typed text, which is used only when nothing is
    // selected. One of the person's own contacts falls through to the AlreadyThere message.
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
    const ContactChange change = contacts_.Add(contact);
    if (change != ContactChange::Done) {
      Say(ContactChangeText(change));
      return;
    }
    ContactsChanged(contact.number);
  };
  reach.remove = [this, model](std::optional<int> selected) {
    const Row* row = model->At(selected);
    if (row == nullptr || row->kind != Row::Kind::Contact) {
      Say("Select one of your contacts to remove.");
      return;
    }
    // Copied because the question below waits for its answer, and a refresh in that time would
    // rebuild the rows and leave the pointer dangling.
    const Row removed = *row;
    if (ui::ShowMessageBox(ui_, "Remove " + Label(removed.name, removed.number) + " from your contacts?",
                                 std::string(kContactsCaption), ui::BoxButtons::YesNo) != ui::BoxAnswer::Yes) {
      return;
    }
    const ContactChange change = contacts_.Remove(removed.number);
    if (change != ContactChange::Done) Say(ContactChangeText(change));
    ContactsChanged("");
  };
  reach.editable = [this, model](std::optional<int> selected) -> std::optional<ui::EditableContact> {
    const Row* row = model->At(selected);
    if (row == nullptr || row->kind != Row::Kind::Contact) {
      Say("Select one of your contacts to edit.");
      return std::nullopt;
    }
    return ui::EditableContact{row->number, row->name, row->note};
  };
  reach.edit = [this](const std::string& key, const std::string& name, const std::string& note) {
    // Found by number rather than by row, since rows may have moved while the person typed. The
    // number itself cannot change here, so the watched numbers need no update.
    const ContactChange change = contacts_.Edit(key, name, note);
    if (change != ContactChange::Done) Say(ContactChangeText(change));
  };
  // Marked on closing rather than on opening, so the NEW marks stay visible while the person looks
  // at the list.
  reach.closed = [this] { history_.MarkAllSeen(); };
  rules.reach = std::move(reach);
  return rules;
}

}  // namespace app
