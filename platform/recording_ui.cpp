#include "platform/recording_ui.h"

namespace platform {
namespace {
const std::string kNoCaption;
}

RecordingUi::RecordingUi() : gui_([this] { GuiThread(); }) {}

RecordingUi::~RecordingUi() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (RecordedBox& box : boxes_) {
      if (!box.answer) box.answer = BoxAnswer::Closed;
    }
    changed_.notify_all();
  }
  gui_.join();
}

void RecordingUi::GuiThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    work();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

void RecordingUi::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(work));
  changed_.notify_all();
}

void RecordingUi::RunAndWait(std::function<void()> work) {
  if (std::this_thread::get_id() == gui_.get_id()) {
    work();
    return;
  }
  auto done = std::make_shared<bool>(false);
  Post([this, work = std::move(work), done] {
    work();
    std::lock_guard<std::mutex> lock(mutex_);
    *done = true;
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return *done; });
}

void RecordingUi::Drain() {
  // Work may post more work: wait until the queue stays empty.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void RecordingUi::AnswerCaption(const std::string& caption, BoxAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[caption] = answer;
}

void RecordingUi::HoldCaption(const std::string& caption) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.insert(caption);
}

void RecordingUi::StopHolding(const std::string& caption) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(caption);
}

void RecordingUi::Answered(size_t index) {
  auto it = waitingPosters_.find(index);
  if (it == waitingPosters_.end()) return;
  BoxAnswered answered = std::move(it->second);
  waitingPosters_.erase(it);
  const BoxAnswer answer = *boxes_[index].answer;
  if (answered) queue_.push_back([answered, answer] { answered(answer); });
}

bool RecordingUi::AnswerHeld(const std::string& caption, BoxAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < boxes_.size(); ++i) {
    RecordedBox& box = boxes_[i];
    if (!box.answer && box.caption.value_or(kNoCaption) == caption) {
      box.answer = answer;
      Answered(i);
      changed_.notify_all();
      return true;
    }
  }
  return false;
}

size_t RecordingUi::RecordBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons,
                              bool posted, BoxAnswered answered) {
  const std::string key = caption.value_or(kNoCaption);
  const size_t index = boxes_.size();
  boxes_.push_back(RecordedBox{text, caption, buttons, std::nullopt, posted});
  if (posted) waitingPosters_[index] = std::move(answered);
  if (held_.count(key) == 0) {
    auto it = answers_.find(key);
    boxes_[index].answer = it != answers_.end() ? it->second
                                                : (buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok);
    Answered(index);
  }
  changed_.notify_all();
  return index;
}

BoxAnswer RecordingUi::ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                                      BoxButtons buttons) {
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t index = RecordBox(text, caption, buttons, false, nullptr);
  changed_.wait(lock, [&] { return boxes_[index].answer.has_value(); });
  return *boxes_[index].answer;
}

void RecordingUi::PostMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons,
                                 BoxAnswered answered) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordBox(text, caption, buttons, true, std::move(answered));
}

void RecordingUi::Beep(BeepKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  beeps_.push_back(kind);
}

bool RecordingUi::IsTopLevelWindowVisible(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const RecordedBox& box : boxes_) {
    if (!box.answer && box.caption.value_or(kNoCaption) == title) return true;
  }
  return false;
}

void RecordingUi::CloseTopLevelWindow(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < boxes_.size(); ++i) {
    RecordedBox& box = boxes_[i];
    if (!box.answer && box.caption.value_or(kNoCaption) == title) {
      box.answer = BoxAnswer::Closed;
      Answered(i);
    }
  }
  changed_.notify_all();
}

void RecordingUi::SetTimer(int id, unsigned milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_[id] = milliseconds;
}

void RecordingUi::KillTimer(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

void RecordingUi::Invalidate(const std::optional<Rect>&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++invalidates_;
  changed_.notify_all();
}

void RecordingUi::SetTimerHandler(TimerHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  timerHandler_ = std::move(handler);
}

bool RecordingUi::FireTimer(int id) {
  TimerHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timers_.count(id) == 0) return false;
    handler = timerHandler_;
  }
  if (handler) RunAndWait([handler, id] { handler(id); });
  return true;
}

std::vector<RecordedBox> RecordingUi::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::vector<BeepKind> RecordingUi::Beeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return beeps_;
}

std::map<int, unsigned> RecordingUi::ActiveTimers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_;
}

int RecordingUi::InvalidateCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalidates_;
}

bool RecordingUi::WaitForBoxes(const std::function<bool(const std::vector<RecordedBox>&)>& predicate,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(boxes_); });
}

void RecordingUi::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A held box's thread still waits on its entry, so the boxes stay while one is open.
  bool anyOpen = false;
  for (const RecordedBox& box : boxes_) anyOpen = anyOpen || !box.answer;
  if (!anyOpen) {
    boxes_.clear();
    waitingPosters_.clear();
  }
  beeps_.clear();
  invalidates_ = 0;
}

}  // namespace platform
