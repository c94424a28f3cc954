// Operations of the main window that worker threads call: the calling indicator, the chat
// history and the status line.
//
// Any thread may call them. The main window installs its handlers once at start-up; each handler
// brings the change to the screen on the main thread (through a synchronous command), so a caller
// returns after the window has changed.
#pragma once

#include <string>

namespace app {

// Shows or hides the calling indicator and its Cancel button together.
void ShowCallingIndicator(bool shown);
bool CallingIndicatorShown();
// Appends a line at the end of the chat history list, the last line scrolled to the top.
void AppendChatHistory(const std::string& line);
void ClearChatHistory();
// Shows the status text of the current call state.
void RefreshStatusLine();

struct WindowHandlers {
  void (*showCallingIndicator)(bool shown) = nullptr;
  void (*appendChatHistory)(const std::string& line) = nullptr;
  void (*clearChatHistory)() = nullptr;
  void (*refreshStatusLine)() = nullptr;
};
void InstallWindowHandlers(const WindowHandlers& handlers);

}  // namespace app
