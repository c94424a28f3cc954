// The main window's platform services: message boxes, beeps, the top-level window test,
// synchronous commands, window timers and repaints.
//
// Every operation may be called from any thread. A message box blocks only the thread that
// asked for it, until the box is answered; boxes from different threads close in any order.
// Commands and timer expiries always run on the GUI thread. One Ui is installed per process
// (InstallUi) and reached through the free functions below, which subsystem code uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No, Closed };
enum class BeepKind { Default, Exclamation, Question };

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Called on the GUI thread for SendCommand and for each expiry of a timer.
using CommandHandler = std::function<void(int id, intptr_t param)>;
using TimerHandler = std::function<void(int id)>;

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
  virtual void Beep(BeepKind kind) = 0;
  // True while a box or window with this title is open (asked for and not yet answered).
  virtual bool IsTopLevelWindowVisible(const std::string& title) = 0;
  // Closes every open box with this title without an answer: its caller gets Closed.
  virtual void CloseTopLevelWindow(const std::string& title) = 0;
  // Runs the command handler on the GUI thread and returns when it has finished.
  virtual void SendCommand(int id, intptr_t param) = 0;
  // Starts (or restarts) a repeating timer; expiries call the timer handler on the GUI thread.
  virtual void SetTimer(int id, unsigned milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
  // Schedules a repaint of the main window, of the whole client area when rect is std::nullopt.
  virtual void Invalidate(const std::optional<Rect>& rect) = 0;
  virtual void SetCommandHandler(CommandHandler handler) = 0;
  virtual void SetTimerHandler(TimerHandler handler) = 0;
};

// The Ui stays installed for the life of the process (or of a test); nullptr uninstalls it.
void InstallUi(Ui* ui);
Ui* InstalledUi();

// With no Ui installed a box is written to the standard error and answered Closed; the other
// operations do nothing.
BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                         BoxButtons buttons = BoxButtons::Ok);
BoxAnswer ShowIncomingCallPrompt(const std::string& text, const std::string& caption);
void Beep(BeepKind kind);
bool IsTopLevelWindowVisible(const std::string& title);
void CloseTopLevelWindow(const std::string& title);
void SendCommand(int id, intptr_t param);
void SetTimer(int id, unsigned milliseconds);
void KillTimer(int id);
void Invalidate(const std::optional<Rect>& rect = std::nullopt);

const char* AnswerName(BoxAnswer answer);

}  // namespace platform
