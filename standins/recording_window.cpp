/*
 * Setters store a control's state by id in maps and getters read it back, giving a plain default
 * for an id never set. Each access takes mutex_ and copies values in or out, so no caller holds a
 * reference into the maps. Handlers are kept for the test to call, and SetControlText calls the
 * text handler itself.
 */
#include "standins/recording_window.h"

namespace standins {

// Returned as a copy, so the test calls the handlers without the lock and they are free to use the
// window.
ui::MainWindowHandlers RecordingWindow::Handlers() const {
  core::MutexLock lock(mutex_);
  return handlers_;
}

void RecordingWindow::SetHandlers(ui::MainWindowHandlers handlers) {
  core::MutexLock lock(mutex_);
  handlers_ = std::move(handlers);
}

void RecordingWindow::MoveControl(int id, const ui::Rect& rect) {
  core::MutexLock lock(mutex_);
  rects_[id] = rect;
}

ui::Rect RecordingWindow::ControlRect(int id) const {
  core::MutexLock lock(mutex_);
  const auto it = rects_.find(id);
  return it == rects_.end() ? ui::Rect{} : it->second;
}

void RecordingWindow::ShowControl(int id, bool shown) {
  core::MutexLock lock(mutex_);
  shown_[id] = shown;
}

// A control counts as hidden until ShowControl has been called for it.
bool RecordingWindow::ControlShown(int id) const {
  core::MutexLock lock(mutex_);
  const auto it = shown_.find(id);
  return it != shown_.end() && it->second;
}

void RecordingWindow::SetControlText(int id, const std::string& text) {
  std::function<void(int, const std::string&)> changed;
  {
    core::MutexLock lock(mutex_);
    texts_[id] = text;
    // Copied under the lock and called after it is released: a handler that reads ControlText
    // would otherwise deadlock, and this way it finds the new text already stored.
    changed = handlers_.textChanged;
  }
  if (changed) changed(id, text);
}

std::string RecordingWindow::ControlText(int id) const {
  core::MutexLock lock(mutex_);
  const auto it = texts_.find(id);
  return it == texts_.end() ? "" : it->second;
}

void RecordingWindow::SetToolbarButtonPicture(int position, int picture) {
  core::MutexLock lock(mutex_);
  pictures_[position] = picture;
}

void RecordingWindow::SetSignMailBadge(int count) {
  core::MutexLock lock(mutex_);
  badge_ = count;
}

// Gives -1 until a badge is first set, which a test can tell apart from a count of 0.
int RecordingWindow::SignMailBadge() const {
  core::MutexLock lock(mutex_);
  return badge_;
}

// Gives 0 for a position never set, the same as for one set to picture 0.
int RecordingWindow::ToolbarButtonPicture(int position) const {
  core::MutexLock lock(mutex_);
  const auto it = pictures_.find(position);
  return it == pictures_.end() ? 0 : it->second;
}

void RecordingWindow::AppendListLine(int id, const std::string& line) {
  core::MutexLock lock(mutex_);
  lists_[id].push_back(line);
}

// The list keeps an empty entry, which ListLines reports just like a list that was never filled.
void RecordingWindow::ClearList(int id) {
  core::MutexLock lock(mutex_);
  lists_[id].clear();
}

std::vector<std::string> RecordingWindow::ListLines(int id) const {
  core::MutexLock lock(mutex_);
  const auto it = lists_.find(id);
  return it == lists_.end() ? std::vector<std::string>{} : it->second;
}

// Focus, attention, repainting and closing have no effect on the stored state, so a test cannot
// observe these calls here.
void RecordingWindow::FocusControl(int) {}
void RecordingWindow::DrawAttention(int) {}
void RecordingWindow::InvalidateAll() {}
void RecordingWindow::RepaintNow() {}
// The size is fixed at construction, so it is read without the lock.
int RecordingWindow::ClientWidth() const { return width_; }
int RecordingWindow::ClientHeight() const { return height_; }
void RecordingWindow::Close() {}

void RecordingWindow::SetLargeView(bool on) {
  core::MutexLock lock(mutex_);
  largeView_ = on;
}

bool RecordingWindow::LargeView() const {
  core::MutexLock lock(mutex_);
  return largeView_;
}

}  // namespace standins
