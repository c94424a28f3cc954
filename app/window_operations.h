// Operations of the main window that worker threads call (the calling indicator).
//
// Any thread may call them. The shown state is an atomic flag; the main window installs a
// handler, called on the calling thread, that brings the change to the screen.
#pragma once

namespace app {

// Shows or hides the calling indicator and its Cancel button together.
void ShowCallingIndicator(bool shown);
bool CallingIndicatorShown();

using CallingIndicatorHandler = void (*)(bool shown);
void InstallCallingIndicatorHandler(CallingIndicatorHandler handler);

}  // namespace app
