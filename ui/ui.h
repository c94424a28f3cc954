// The main window's platform services: message boxes, beeps, the top-level window test, work
// posted to the GUI thread, window timers and repaints.
//
// Every operation may be called from any thread. ShowMessageBox blocks only the thread that asked
// for it, until the box is answered; boxes from different threads close in any order.
// PostMessageBox and Inform never wait: the box is shown by the GUI thread and its answer comes
// back there. Posted work, commands and timer expiries always run on the GUI thread. One Ui is
// installed per process (InstallUi) and reached through the free functions below, which
// subsystem code uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/units.h"

namespace ui {

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No, Closed };
enum class BeepKind { Default, Exclamation, Question };

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Called on the GUI thread for each expiry of a timer.
using TimerHandler = std::function<void(int id)>;
// Called on the GUI thread with the answer of a posted box.
using BoxAnswered = std::function<void(BoxAnswer answer)>;

class Ui {
 public:
  virtual ~Ui() = default;
  // caption std::nullopt: the box has no caption text of its own.
  virtual BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                                   BoxButtons buttons) = 0;
  // The incoming-call prompt: a Yes/No box that also asks the desktop for attention and shows a
  // visual ring while it is open. Plainly a Yes/No box where no ring can be shown.
  virtual BoxAnswer ShowIncomingCallPrompt(const std::string& text, const std::string& caption) {
    return ShowMessageBox(text, caption, BoxButtons::YesNo);
  }
  // Shows the box and returns at once; answered (when set) runs on the GUI thread with the answer.
  virtual void PostMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons,
                              BoxAnswered answered) = 0;
  // Runs work on the GUI thread, after what is queued there already, never inside the caller.
  virtual void Post(std::function<void()> work) = 0;
  virtual void Beep(BeepKind kind) = 0;
  // True while a box or window with this title is open (asked for and not yet answered).
  virtual bool IsTopLevelWindowVisible(const std::string& title) = 0;
  // Closes every open box with this title without an answer: its caller gets Closed.
  virtual void CloseTopLevelWindow(const std::string& title) = 0;
  // Starts (or restarts) a repeating timer; expiries call the timer handler on the GUI thread.
  virtual void SetTimer(int id, core::Milliseconds period) = 0;
  virtual void KillTimer(int id) = 0;
  // Schedules a repaint of the main window, of the whole client area when rect is std::nullopt.
  virtual void Invalidate(const std::optional<Rect>& rect) = 0;
  virtual void SetTimerHandler(TimerHandler handler) = 0;
};

// The process's Ui, for the layers below the Phone (which is given its own): the Qt application's
// in the phone, a test's recording one. It stays installed for the life of the process (or of a
// test); nullptr uninstalls it.
void InstallUi(Ui* ui);
Ui* InstalledUi();

// A box on this Ui that waits for its answer.
BoxAnswer ShowMessageBox(Ui& ui, const std::string& text, const std::optional<std::string>& caption,
                         BoxButtons buttons = BoxButtons::Ok);
// Inform (below) on this Ui.
void Inform(Ui& ui, const std::string& text, const std::optional<std::string>& caption,
            std::function<void()> afterAnswer = {});

// With no Ui installed a box is written to the standard error and answered Closed; the other
// operations do nothing.
BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                         BoxButtons buttons = BoxButtons::Ok);
BoxAnswer ShowIncomingCallPrompt(const std::string& text, const std::string& caption);
// With no Ui installed the box is written to the standard error and answered Closed at once.
void PostMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons,
                    BoxAnswered answered);
// With no Ui installed the work is dropped.
void Post(std::function<void()> work);

// A box that only informs (an OK box), from any thread, never waiting for it. A box with the same
// text and caption as one that is still open is not shown again, and at most kInformBoxesPerSecond
// are shown a second: floods of the same report cost neither the GUI nor the person. afterAnswer
// (when set) runs on the GUI thread once the box is answered, or at once when it is not shown.
inline constexpr int kInformBoxesPerSecond = 5;
void Inform(const std::string& text, const std::optional<std::string>& caption, std::function<void()> afterAnswer = {});
void Beep(BeepKind kind);
bool IsTopLevelWindowVisible(const std::string& title);
void CloseTopLevelWindow(const std::string& title);
void Invalidate(const std::optional<Rect>& rect = std::nullopt);

const char* AnswerName(BoxAnswer answer);

}  // namespace ui
