/*
 * Keeps one process-wide pointer to the dialog windows, atomic, not owned here, and null until
 * installed.
 */
#include "ui/dialog_windows.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<DialogWindows*> g_dialogWindows{nullptr};
}

void InstallDialogWindows(DialogWindows* windows) { g_dialogWindows.store(windows); }
DialogWindows* InstalledDialogWindows() { return g_dialogWindows.load(); }

}  // namespace platform
