// A Ui for tests: records every box, beep, command, timer and repaint, and answers boxes
// from a script instead of showing them.
//
// Any thread may call it, like the real one; a lock inside guards the records. Commands run
// inline on the calling thread; timers fire only when the test calls FireTimer. A caption can
// be held: its boxes then stay open (blocking their thread) until the test answers or closes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace platform {

struct RecordedBox {
  std::string text;
  std::optional<std::string> caption;
  BoxButtons buttons = BoxButtons::Ok;
  std::optional<BoxAnswer> answer;  // std::nullopt while the box is held open
};

class RecordingUi final : public Ui {
 public:
  // Takes the lock once, so that what detached threads recorded under it is seen before the
  // records are freed (a process-wide instance ends at exit, after threads nobody joins).
  ~RecordingUi() override { std::lock_guard<std::mutex> lock(mutex_); }
  // Boxes with this caption are answered so; the default answer is Ok (Yes for Yes/No boxes).
  void AnswerCaption(const std::string& caption, BoxAnswer answer);
  void HoldCaption(const std::string& caption);
  void StopHolding(const std::string& caption);
  // Answers the oldest held box with this caption; false when none is open.
  bool AnswerHeld(const std::string& caption, BoxAnswer answer);

  std::vector<RecordedBox> Boxes() const;
  std::vector<BeepKind> Beeps() const;
  std::vector<std::pair<int, intptr_t>> Commands() const;
  std::map<int, unsigned> ActiveTimers() const;
  int InvalidateCount() const;
  // Waits until the predicate over the recorded boxes holds; false when the time runs out.
  bool WaitForBoxes(const std::function<bool(const std::vector<RecordedBox>&)>& predicate,
                    std::chrono::milliseconds timeout) const;
  bool FireTimer(int id);
  // Forgets the records; the boxes stay while one of them is held open.
  void Clear();

  BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                           BoxButtons buttons) override;
  void Beep(BeepKind kind) override;
  bool IsTopLevelWindowVisible(const std::string& title) override;
  void CloseTopLevelWindow(const std::string& title) override;
  void SendCommand(int id, intptr_t param) override;
  void SetTimer(int id, unsigned milliseconds) override;
  void KillTimer(int id) override;
  void Invalidate(const std::optional<Rect>& rect) override;
  void SetCommandHandler(CommandHandler handler) override;
  void SetTimerHandler(TimerHandler handler) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, BoxAnswer> answers_;
  std::set<std::string> held_;
  std::vector<RecordedBox> boxes_;
  std::vector<BeepKind> beeps_;
  std::vector<std::pair<int, intptr_t>> commands_;
  std::map<int, unsigned> timers_;
  int invalidates_ = 0;
  CommandHandler commandHandler_;
  TimerHandler timerHandler_;
};

}  // namespace platform
