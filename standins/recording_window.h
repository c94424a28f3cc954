// A main window for tests: keeps every control's text, place and visibility, the lists' lines,
// the badge and the toolbar's pictures in memory, and hands the test the window's handlers, so
// that a test types, clicks and reads as a person would, without a display.
//
// Any thread may call it; a lock inside guards what it keeps. SetControlText tells the text
// handler, as typing into a real edit control does, outside the lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "ui/main_window_view.h"

namespace standins {

class RecordingWindow final : public ui::MainWindowView {
 public:
  RecordingWindow(int clientWidth, int clientHeight) : width_(clientWidth), height_(clientHeight) {}

  // The handlers the behaviour installed (empty ones before).
  ui::MainWindowHandlers Handlers() const EXCLUDES(mutex_);

  void SetHandlers(ui::MainWindowHandlers handlers) override EXCLUDES(mutex_);
  void MoveControl(int id, const ui::Rect& rect) override EXCLUDES(mutex_);
  ui::Rect ControlRect(int id) const override EXCLUDES(mutex_);
  void ShowControl(int id, bool shown) override EXCLUDES(mutex_);
  bool ControlShown(int id) const override EXCLUDES(mutex_);
  void SetControlText(int id, const std::string& text) override EXCLUDES(mutex_);
  std::string ControlText(int id) const override EXCLUDES(mutex_);
  void SetToolbarButtonPicture(int position, int picture) override EXCLUDES(mutex_);
  void SetSignMailBadge(int count) override EXCLUDES(mutex_);
  int SignMailBadge() const override EXCLUDES(mutex_);
  int ToolbarButtonPicture(int position) const override EXCLUDES(mutex_);
  void AppendListLine(int id, const std::string& line) override EXCLUDES(mutex_);
  void ClearList(int id) override EXCLUDES(mutex_);
  std::vector<std::string> ListLines(int id) const override EXCLUDES(mutex_);
  void FocusControl(int id) override;
  void DrawAttention(int id) override;
  void InvalidateAll() override;
  void RepaintNow() override;
  int ClientWidth() const override;
  int ClientHeight() const override;
  const void* Handle() const override { return this; }
  void Close() override;
  void SetLargeView(bool on) override EXCLUDES(mutex_);
  bool LargeView() const override EXCLUDES(mutex_);

 private:
  const int width_;
  const int height_;
  mutable core::Mutex mutex_;
  ui::MainWindowHandlers handlers_ GUARDED_BY(mutex_);
  std::map<int, std::string> texts_ GUARDED_BY(mutex_);
  std::map<int, ui::Rect> rects_ GUARDED_BY(mutex_);
  std::map<int, bool> shown_ GUARDED_BY(mutex_);
  std::map<int, std::vector<std::string>> lists_ GUARDED_BY(mutex_);
  std::map<int, int> pictures_ GUARDED_BY(mutex_);
  int badge_ GUARDED_BY(mutex_) = -1;
  bool largeView_ GUARDED_BY(mutex_) = false;
};

}  // namespace standins
