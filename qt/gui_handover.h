// Work handed to the GUI thread by other threads (the camera's, the network's, the prompt's).
//
// Qt's event queue carries only a wake-up; the work itself waits in a queue of ours under a
// standard mutex. What a thread hands over is thereby ordered in a way the ThreadSanitizer sees:
// Qt is not built with it, and would otherwise pass our captured data between threads unseen.
//
// Any thread may call. The work runs on the GUI thread in the order handed over, and not at all
// when its context object has been destroyed by then.
#pragma once

#include <QObject>

#include <functional>

namespace qt {

enum class GuiCall {
  // Always later, never inside the caller.
  Queued,
  // At once when the caller is the GUI thread, else queued.
  DirectOnGuiThread,
  // At once on the GUI thread; from another thread the caller waits until the work has run (or
  // its context was gone).
  Blocking,
};

void RunOnGuiThread(QObject* context, std::function<void()> work, GuiCall call = GuiCall::Queued);

// Makes the queue on the GUI thread, so that its making is ordered before every hand-over. The
// GUI thread calls it before it starts a thread that hands work over (the ui::Ui and the renderer's
// surfaces do).
void PrepareGuiHandover();

}  // namespace qt
