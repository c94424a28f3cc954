// A ui::Ui for tests: records every box, beep, timer and repaint, and answers boxes
// from a script instead of showing them.
//
// Any thread may call it, like the real one; a lock inside guards the records. A thread of its
// own stands in for the GUI thread: posted work, timer expiries and the answers of
// posted boxes run there, in order. Timers fire only when the test calls FireTimer. A caption can
// be held: its boxes then stay open (a shown box blocking its thread) until the test answers or
// closes them.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "ui/ui.h"

namespace standins {

struct RecordedBox {
  std::string text;
  std::optional<std::string> caption;
  ui::BoxButtons buttons = ui::BoxButtons::Ok;
  std::optional<ui::BoxAnswer> answer;  // std::nullopt while the box is held open
  bool posted = false;              // shown without waiting (PostMessageBox)
};

class RecordingUi final : public ui::Ui {
 public:
  RecordingUi();
  ~RecordingUi() override;
  RecordingUi(const RecordingUi&) = delete;
  RecordingUi& operator=(const RecordingUi&) = delete;

  // Boxes with this caption are answered so; the default answer is Ok (Yes for Yes/No boxes).
  void AnswerCaption(const std::string& caption, ui::BoxAnswer answer);
  void HoldCaption(const std::string& caption);
  void StopHolding(const std::string& caption);
  // Answers the oldest held box with this caption; false when none is open.
  bool AnswerHeld(const std::string& caption, ui::BoxAnswer answer);

  std::vector<RecordedBox> Boxes() const;
  std::vector<ui::BeepKind> Beeps() const;
  int InvalidateCount() const;
  // Waits until the predicate over the recorded boxes holds; false when the time runs out.
  bool WaitForBoxes(const std::function<bool(const std::vector<RecordedBox>&)>& predicate,
                    std::chrono::milliseconds timeout) const;
  // Runs the timer's expiry on the GUI stand-in and waits for it; false when it is not running.
  bool FireTimer(int id);
  // Waits until everything posted so far has run on the GUI stand-in.
  void Drain();
  // Forgets the records; the boxes stay while one of them is held open.
  void Clear();

  ui::BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                           ui::BoxButtons buttons) override;
  void PostMessageBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                      ui::BoxAnswered answered) override;
  void Post(std::function<void()> work) override;
  void Beep(ui::BeepKind kind) override;
  bool IsTopLevelWindowVisible(const std::string& title) override;
  void CloseTopLevelWindow(const std::string& title) override;
  void SetTimer(int id, core::Milliseconds period) override;
  void KillTimer(int id) override;
  void Invalidate(const std::optional<ui::Rect>& rect) override;
  void SetTimerHandler(ui::TimerHandler handler) override;

 private:
  // Records the box and answers it from the script unless its caption is held; its index.
  size_t RecordBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                   bool posted, ui::BoxAnswered answered) REQUIRES(mutex_);
  // Sends a held posted box's answer to its poster.
  void Answered(size_t index) REQUIRES(mutex_);
  // Runs work on the GUI stand-in and waits for it.
  void RunAndWait(std::function<void()> work);
  void GuiThread();

  mutable core::Mutex mutex_;
  mutable core::CondVar changed_;
  std::map<std::string, ui::BoxAnswer> answers_ GUARDED_BY(mutex_);
  std::set<std::string> held_ GUARDED_BY(mutex_);
  std::vector<RecordedBox> boxes_ GUARDED_BY(mutex_);
  std::map<size_t, ui::BoxAnswered> waitingPosters_ GUARDED_BY(mutex_);  // posted boxes held open, by index
  std::vector<ui::BeepKind> beeps_ GUARDED_BY(mutex_);
  std::map<int, core::Milliseconds> timers_ GUARDED_BY(mutex_);
  int invalidates_ GUARDED_BY(mutex_) = 0;
  ui::TimerHandler timerHandler_ GUARDED_BY(mutex_);
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);  // work for the GUI stand-in
  bool running_ GUARDED_BY(mutex_) = false;                     // the GUI stand-in runs a piece of work
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread gui_;
};

}  // namespace standins
