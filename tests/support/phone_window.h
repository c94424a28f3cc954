// The phone's main window as the end-to-end tests drive it: where its controls are in view 1,
// its toolbar, dialling with the keyboard and answering its "Connection" boxes.
//
// Test threads only.
#pragma once

#include <QRect>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_layout.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/phone_process.h"

namespace testing_support::phone_window {

inline constexpr int kMenuBarHeight = 19;  // the client area starts below the menu bar

// A rectangle of the client area in the window's coordinates.
inline QRect InWindow(const ui::Rect& r) { return QRect(r.left, r.top + kMenuBarHeight, r.right - r.left, r.bottom - r.top); }

inline app::Layout ViewOne(int chatPanelMode) {
  return app::ComputeLayout(app::LayoutState{1, chatPanelMode, true, 176, {}, {}}, 528, 330);
}

// The toolbar's buttons are 24 pixels apart from x 4; position 0 is the first.
inline void ClickToolbar(const testing_support::Desktop& desktop, const std::string& window, int position) {
  desktop.Click(window, 4 + 24 * position + 11, 14 + kMenuBarHeight);
}

// Dials through the caller's window: Ctrl+D to the window, the digits into the dial dialog once it
// is there (typing before it has the keyboard would send them to the main window), Enter. True
// once the directory server's log shows the caller's LookupReq; keys that reached no window on a
// loaded desktop are sent a second time.
inline bool Dial(const testing_support::Desktop& desktop, const testing_support::Phone& caller, const std::string& tenDigits,
                 const std::string& serverLog) {
  const std::string lookup = "LookupReq from " + caller.number;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const size_t before = testing_support::Count(testing_support::ReadFile(serverLog), lookup);
    std::vector<std::string> dialogs = desktop.Windows("^IP Address$", std::chrono::milliseconds(0));
    if (dialogs.empty()) {
      desktop.Focus(caller.window);
      desktop.Key("ctrl+d");
      dialogs = desktop.Windows("^IP Address$", std::chrono::seconds(10));
    }
    if (dialogs.empty()) continue;
    desktop.Focus(dialogs.front());
    desktop.Key("ctrl+a");  // what an earlier attempt left in the field is typed over
    desktop.Type(tenDigits);
    desktop.Key("Return");
    for (int i = 0; i < 50; ++i) {
      if (testing_support::Count(testing_support::ReadFile(serverLog), lookup) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return false;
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

// The phone's own dial dialog, opened from its main window (another phone's may be open beside it).
inline std::string OpenDial(const testing_support::Desktop& desktop, const testing_support::Phone& phone) {
  const std::vector<std::string> before = desktop.Windows("^IP Address$", std::chrono::milliseconds(0));
  desktop.Focus(phone.window);
  desktop.Key("ctrl+d");
  for (int i = 0; i < 100; ++i) {
    for (const std::string& id : desktop.Windows("^IP Address$", std::chrono::milliseconds(0))) {
      if (std::find(before.begin(), before.end(), id) == before.end()) {
        desktop.Focus(id);
        return id;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// From the main window: the dial dialog, then its Contacts button (the fourth stop of the tab order).
inline bool OpenContacts(const testing_support::Desktop& desktop, const testing_support::Phone& phone) {
  if (OpenDial(desktop, phone).empty()) return false;
  desktop.Key("Tab Tab Tab Tab space");
  const std::vector<std::string> contacts = desktop.Windows("^Contacts$", std::chrono::seconds(10));
  if (contacts.empty()) return false;
  desktop.Focus(contacts.front());
  return true;
}

// Selects the list's row (counted from 0) from the search field, where the dialog opens.
inline void SelectRow(const testing_support::Desktop& desktop, int row) {
  desktop.Key("Tab Tab Home");
  for (int i = 0; i < row; ++i) desktop.Key("Down");
}

}  // namespace testing_support::phone_window
