/*
 * Routes calls from any layer to the one installed Ui, and gives each call a defined result when
 * none is installed. The free functions load the pointer and forward to it; without a Ui, boxes go
 * to the standard error and count as Closed, and the rest do nothing. Inform adds a gate shared by
 * all threads: Admit records a box as open before it is posted, and the box's answer callback must
 * call Closed, or the same text and caption would stay held back.
 */
#include "ui/ui.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <utility>

#include "core/diagnostic_log.h"
#include "core/mutex.h"
#include "platform/tick.h"

namespace ui {
namespace {

// Process-wide: the Qt application's Ui, for the notices of the layers below the Phone.
std::atomic<Ui*> g_installedUi{nullptr};

// Which informing boxes are open, and how many were shown in the current second.
struct InformGate {
  core::Mutex mutex;
  std::set<std::pair<std::string, std::string>> open GUARDED_BY(mutex);  // caption (or "") and text
  uint32_t secondStart GUARDED_BY(mutex) = 0;
  int shownThisSecond GUARDED_BY(mutex) = 0;
  uint64_t heldBack GUARDED_BY(mutex) = 0;

  // True when the box may be shown now (and is then counted open).
  bool Admit(const std::pair<std::string, std::string>& key) {
    core::MutexLock lock(mutex);
    const uint32_t now = platform::TickCount();
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 704 it
    // gives 1000, so a new second starts.
    if (now - secondStart >= 1000) {
      // The count is reported at most once a second and only by a later Admit, so a flood of boxes
      // does not become a flood of log lines.
      if (heldBack > 0) {
        core::DiagnosticLog("[ui] %llu boxes held back: the same one was open, or too many came at once\n",
                            static_cast<unsigned long long>(heldBack));
        heldBack = 0;
      }
      secondStart = now;
      shownThisSecond = 0;
    }
    // A held-back box takes none of the second's quota: with two different boxes shown, ten
    // repeats of one leave shownThisSecond at 2.
    if (open.count(key) > 0 || shownThisSecond >= kInformBoxesPerSecond) {
      ++heldBack;
      return false;
    }
    ++shownThisSecond;
    open.insert(key);
    return true;
  }
  void Closed(const std::pair<std::string, std::string>& key) {
    core::MutexLock lock(mutex);
    open.erase(key);
  }
};

// Process-wide: the boxes share one screen. Never destroyed: detached threads may inform until the
// process is gone.
InformGate& TheInformGate() {
  static InformGate& gate = *new InformGate();
  return gate;
}

}  // namespace

// The release store pairs with the acquire load below: a thread that sees the pointer also sees
// the Ui as it was built before installation.
void InstallUi(Ui* ui) { g_installedUi.store(ui, std::memory_order_release); }
Ui* InstalledUi() { return g_installedUi.load(std::memory_order_acquire); }

BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons) {
  if (Ui* ui = InstalledUi()) return ui->ShowMessageBox(text, caption, buttons);
  std::fprintf(stderr, "orvane: message box [%s] %s\n", caption ? caption->c_str() : "", text.c_str());
  return BoxAnswer::Closed;
}

BoxAnswer ShowIncomingCallPrompt(const std::string& text, const std::string& caption) {
  if (Ui* ui = InstalledUi()) return ui->ShowIncomingCallPrompt(text, caption);
  return ShowMessageBox(text, caption, BoxButtons::YesNo);
}

void PostMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons,
                    BoxAnswered answered) {
  if (Ui* ui = InstalledUi()) {
    ui->PostMessageBox(text, caption, buttons, std::move(answered));
    return;
  }
  std::fprintf(stderr, "orvane: message box [%s] %s\n", caption ? caption->c_str() : "", text.c_str());
  // Runs on the calling thread before PostMessageBox returns, so the caller must not hold a lock
  // that the callback takes.
  if (answered) answered(BoxAnswer::Closed);
}

void Post(std::function<void()> work) {
  if (Ui* ui = InstalledUi()) ui->Post(std::move(work));
}

BoxAnswer ShowMessageBox(Ui& ui, const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons) {
  return ui.ShowMessageBox(text, caption, buttons);
}

void Inform(Ui& ui, const std::string& text, const std::optional<std::string>& caption,
            std::function<void()> afterAnswer) {
  const std::pair<std::string, std::string> key{caption.value_or(""), text};
  if (!TheInformGate().Admit(key)) {
    // Posted rather than called, so a held-back box never runs afterAnswer inside the caller.
    if (afterAnswer) ui.Post(std::move(afterAnswer));
    return;
  }
  // The callback outlives this call, so it owns copies of what it needs. Closed comes before
  // afterAnswer, so that afterAnswer may inform with the same text again without being taken for a
  // duplicate.
  ui.PostMessageBox(text, caption, BoxButtons::Ok, [key, afterAnswer = std::move(afterAnswer)](BoxAnswer) {
    TheInformGate().Closed(key);
    if (afterAnswer) afterAnswer();
  });
}

void Inform(const std::string& text, const std::optional<std::string>& caption, std::function<void()> afterAnswer) {
  if (Ui* ui = InstalledUi()) {
    Inform(*ui, text, caption, std::move(afterAnswer));
    return;
  }
  std::fprintf(stderr, "orvane: message box [%s] %s\n", caption ? caption->c_str() : "", text.c_str());
  if (afterAnswer) afterAnswer();
}

void Beep(BeepKind kind) {
  if (Ui* ui = InstalledUi()) ui->Beep(kind);
}

bool IsTopLevelWindowVisible(const std::string& title) {
  Ui* ui = InstalledUi();
  return ui != nullptr && ui->IsTopLevelWindowVisible(title);
}

void CloseTopLevelWindow(const std::string& title) {
  if (Ui* ui = InstalledUi()) ui->CloseTopLevelWindow(title);
}

void Invalidate(const std::optional<Rect>& rect) {
  if (Ui* ui = InstalledUi()) ui->Invalidate(rect);
}

const char* AnswerName(BoxAnswer answer) {
  switch (answer) {
    case BoxAnswer::Ok: return "ok";
    case BoxAnswer::Yes: return "yes";
    case BoxAnswer::No: return "no";
    case BoxAnswer::Closed: return "closed";
  }
  // Reached only by a value outside the enumerators.
  return "closed";
}

}  // namespace ui
