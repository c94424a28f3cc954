#include "platform/recording_ui.h"

namespace platform {
namespace {
const std::string kNoCaption;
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

bool RecordingUi::AnswerHeld(const std::string& caption, BoxAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RecordedBox& box : boxes_) {
    if (!box.answer && box.caption.value_or(kNoCaption) == caption) {
      box.answer = answer;
      changed_.notify_all();
      return true;
    }
  }
  return false;
}

BoxAnswer RecordingUi::ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                                      BoxButtons buttons) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::string key = caption.value_or(kNoCaption);
  const size_t index = boxes_.size();
  boxes_.push_back(RecordedBox{text, caption, buttons, std::nullopt});
  if (held_.count(key) == 0) {
    auto it = answers_.find(key);
    boxes_[index].answer = it != answers_.end() ? it->second
                                                : (buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok);
  }
  changed_.notify_all();
  changed_.wait(lock, [&] { return boxes_[index].answer.has_value(); });
  return *boxes_[index].answer;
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
  for (RecordedBox& box : boxes_) {
    if (!box.answer && box.caption.value_or(kNoCaption) == title) box.answer = BoxAnswer::Closed;
  }
  changed_.notify_all();
}

void RecordingUi::SendCommand(int id, intptr_t param) {
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(id, param);
    handler = commandHandler_;
  }
  if (handler) handler(id, param);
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

void RecordingUi::SetCommandHandler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandHandler_ = std::move(handler);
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
  if (handler) handler(id);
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

std::vector<std::pair<int, intptr_t>> RecordingUi::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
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
  if (!anyOpen) boxes_.clear();
  beeps_.clear();
  commands_.clear();
  invalidates_ = 0;
}


}  // namespace platform
