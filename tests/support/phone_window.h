// The phone's main window as the end-to-end tests drive it: where its controls are in view 1,
// its toolbar, dialling with the keyboard and answering its "Connection" boxes.
//
// Test threads only.
#pragma once

#include <QRect>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_layout.h"
#include "tests/support/desktop.h"

namespace testing_support::phone_window {

inline constexpr int kMenuBarHeight = 19;  // the client area starts below the menu bar

// A rectangle of the client area in the window's coordinates.
inline QRect InWindow(const platform::Rect& r) { return QRect(r.left, r.top + kMenuBarHeight, r.right - r.left, r.bottom - r.top); }

inline app::Layout ViewOne(int chatPanelMode) {
  return app::ComputeLayout(app::LayoutState{1, chatPanelMode, true, 176, {}, {}}, 528, 330);
}

// The toolbar's buttons are 24 pixels apart from x 4; position 0 is the first.
inline void ClickToolbar(const testing_support::Desktop& desktop, const std::string& window, int position) {
  desktop.Click(window, 4 + 24 * position + 11, 14 + kMenuBarHeight);
}

inline void Dial(const testing_support::Desktop& desktop, const testing_support::Phone& caller, const std::string& tenDigits) {
  desktop.Focus(caller.window);
  desktop.Key("ctrl+d");
  // The dial dialog ("IP Address") may take a while on a loaded machine; typing before it has
  // the keyboard would send the digits to the main window.
  const std::vector<std::string> dialogs = desktop.Windows("^IP Address$", std::chrono::seconds(10));
  if (!dialogs.empty()) desktop.Focus(dialogs.front());
  desktop.Type(tenDigits);
  desktop.Key("Return");
}

// Answers the open "Connection" box (the prompt or the release question) with its default Yes.
inline bool AnswerYes(const testing_support::Desktop& desktop,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const std::vector<std::string> boxes = desktop.Windows("^Connection$", timeout);
  if (boxes.empty()) return false;
  desktop.Focus(boxes.front());
  desktop.Key("Return");
  return true;
}

}  // namespace testing_support::phone_window
