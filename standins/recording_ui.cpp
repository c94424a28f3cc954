#include "standins/recording_ui.h"
#include "core/mutex.h"

namespace standins {
namespace {
const std::string kNoCaption;
}

// gui_ is declared last, so the members its thread uses already exist when it starts.
RecordingUi::RecordingUi() : gui_([this] { GuiThread(); }) {}

RecordingUi::~RecordingUi() {
  {
    core::MutexLock lock(mutex_);
    stopping_ = true;
    for (RecordedBox& box : boxes_) {
      if (!box.answer) box.answer = ui::BoxAnswer::Closed;
    }
    changed_.NotifyAll();
  }
  gui_.join();
}

// Runs queued work one piece at a time until stopping_ is set and the queue is empty, so work
// already posted still runs at shutdown.
void RecordingUi::GuiThread() {
  core::MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) changed_.Wait(mutex_);
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // The piece has left queue_ but is not finished; running_ keeps Drain waiting for it.
    running_ = true;
    // The work runs unlocked because it may post, show boxes or read the records, all of which
    // take mutex_.
    lock.Unlock();
    work();
    lock.Lock();
    running_ = false;
    changed_.NotifyAll();
  }
}

void RecordingUi::Post(std::function<void()> work) {
  core::MutexLock lock(mutex_);
  queue_.push_back(std::move(work));
  changed_.NotifyAll();
}

void RecordingUi::RunAndWait(std::function<void()> work) {
  if (std::this_thread::get_id() == gui_.get_id()) {
    work();
    return;
  }
  // The flag is set and read under mutex_, so the wake-up cannot slip in between the test and the
  // wait below.
  auto done = std::make_shared<bool>(false);
  Post([this, work = std::move(work), done] {
    work();
    core::MutexLock lock(mutex_);
    *done = true;
    changed_.NotifyAll();
  });
  core::MutexLock lock(mutex_);
  while (!*done) changed_.Wait(mutex_);
}

void RecordingUi::Drain() {
  // Work may post more work: wait until the queue stays empty.
  core::MutexLock lock(mutex_);
  while (!queue_.empty() || running_) changed_.Wait(mutex_);
}

void RecordingUi::AnswerCaption(const std::string& caption, ui::BoxAnswer answer) {
  core::MutexLock lock(mutex_);
  answers_[caption] = answer;
}

void RecordingUi::HoldCaption(const std::string& caption) {
  core::MutexLock lock(mutex_);
  held_.insert(caption);
}

// Affects boxes recorded from now on; one already open stays open until it is answered or closed.
void RecordingUi::StopHolding(const std::string& caption) {
  core::MutexLock lock(mutex_);
  held_.erase(caption);
}

void RecordingUi::Answered(size_t index) {
  auto it = waitingPosters_.find(index);
  if (it == waitingPosters_.end()) return;
  ui::BoxAnswered answered = std::move(it->second);
  waitingPosters_.erase(it);
  const ui::BoxAnswer answer = *boxes_[index].answer;
  if (answered) queue_.push_back([answered, answer] { answered(answer); });
}

bool RecordingUi::AnswerHeld(const std::string& caption, ui::BoxAnswer answer) {
  core::MutexLock lock(mutex_);
  for (size_t i = 0; i < boxes_.size(); ++i) {
    RecordedBox& box = boxes_[i];
    if (!box.answer && box.caption.value_or(kNoCaption) == caption) {
      box.answer = answer;
      Answered(i);
      changed_.NotifyAll();
      return true;
    }
  }
  return false;
}

size_t RecordingUi::RecordBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                              bool posted, ui::BoxAnswered answered) {
  const std::string key = caption.value_or(kNoCaption);
  const size_t index = boxes_.size();
  boxes_.push_back(RecordedBox{text, caption, buttons, std::nullopt, posted});
  // Stored before the script is consulted, so that a box answered at once also reaches its poster
  // through queue_ rather than inside PostMessageBox.
  if (posted) waitingPosters_[index] = std::move(answered);
  // A hold wins over a scripted answer: a caption in both held_ and answers_ gives an open box.
  if (held_.count(key) == 0) {
    auto it = answers_.find(key);
    boxes_[index].answer = it != answers_.end() ? it->second
                                                : (buttons == ui::BoxButtons::YesNo ? ui::BoxAnswer::Yes : ui::BoxAnswer::Ok);
    Answered(index);
  }
  changed_.NotifyAll();
  return index;
}

ui::BoxAnswer RecordingUi::ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                                      ui::BoxButtons buttons) {
  core::MutexLock lock(mutex_);
  // The box is found by index after each wait, since other threads may add boxes meanwhile and a
  // growing vector moves its elements.
  const size_t index = RecordBox(text, caption, buttons, false, nullptr);
  while (!boxes_[index].answer.has_value()) changed_.Wait(mutex_);
  return *boxes_[index].answer;
}

void RecordingUi::PostMessageBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                                 ui::BoxAnswered answered) {
  core::MutexLock lock(mutex_);
  RecordBox(text, caption, buttons, true, std::move(answered));
}

void RecordingUi::Beep(ui::BeepKind kind) {
  core::MutexLock lock(mutex_);
  beeps_.push_back(kind);
}

bool RecordingUi::IsTopLevelWindowVisible(const std::string& title) {
  core::MutexLock lock(mutex_);
  for (const RecordedBox& box : boxes_) {
    if (!box.answer && box.caption.value_or(kNoCaption) == title) return true;
  }
  return false;
}

// Closes all open boxes with the title, where AnswerHeld stops at the first.
void RecordingUi::CloseTopLevelWindow(const std::string& title) {
  core::MutexLock lock(mutex_);
  for (size_t i = 0; i < boxes_.size(); ++i) {
    RecordedBox& box = boxes_[i];
    if (!box.answer && box.caption.value_or(kNoCaption) == title) {
      box.answer = ui::BoxAnswer::Closed;
      Answered(i);
    }
  }
  changed_.NotifyAll();
}

// The period is stored but starts no clock; FireTimer looks only at whether the id is present.
void RecordingUi::SetTimer(int id, core::Milliseconds period) {
  core::MutexLock lock(mutex_);
  timers_[id] = period;
}

void RecordingUi::KillTimer(int id) {
  core::MutexLock lock(mutex_);
  timers_.erase(id);
}

void RecordingUi::Invalidate(const std::optional<ui::Rect>&) {
  core::MutexLock lock(mutex_);
  ++invalidates_;
  changed_.NotifyAll();
}

void RecordingUi::SetTimerHandler(ui::TimerHandler handler) {
  core::MutexLock lock(mutex_);
  timerHandler_ = std::move(handler);
}

bool RecordingUi::FireTimer(int id) {
  ui::TimerHandler handler;
  {
    core::MutexLock lock(mutex_);
    if (timers_.count(id) == 0) return false;
    // Copied so that it can be called without mutex_, which RunAndWait takes itself. The timer
    // stays registered and can be fired again.
    handler = timerHandler_;
  }
  if (handler) RunAndWait([handler, id] { handler(id); });
  return true;
}

std::vector<RecordedBox> RecordingUi::Boxes() const {
  core::MutexLock lock(mutex_);
  return boxes_;
}

std::vector<ui::BeepKind> RecordingUi::Beeps() const {
  core::MutexLock lock(mutex_);
  return beeps_;
}

int RecordingUi::InvalidateCount() const {
  core::MutexLock lock(mutex_);
  return invalidates_;
}

// The predicate runs with mutex_ held, so it must judge by the vector it is given and not call
// back into this object.
bool RecordingUi::WaitForBoxes(const std::function<bool(const std::vector<RecordedBox>&)>& predicate,
                               std::chrono::milliseconds timeout) const {
  core::MutexLock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate(boxes_)) {
    // When the time runs out the predicate is tested once more, so a change that came right at the
    // deadline still counts.
    if (!changed_.WaitUntil(mutex_, deadline)) return predicate(boxes_);
  }
  return true;
}

void RecordingUi::Clear() {
  core::MutexLock lock(mutex_);
  // A held box's thread still waits on its entry, so the boxes stay while one is open.
  bool anyOpen = false;
  for (const RecordedBox& box : boxes_) anyOpen = anyOpen || !box.answer;
  // waitingPosters_ refers to boxes by index, so the two are emptied together or not at all.
  // Scripted answers, holds and timers survive either way.
  if (!anyOpen) {
    boxes_.clear();
    waitingPosters_.clear();
  }
  beeps_.clear();
  invalidates_ = 0;
}

}  // namespace standins
