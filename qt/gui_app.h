// The GUI application: the Qt application object, the main window and the message loop.
//
// Created and used on the main thread only. It installs its Ui (ui/ui.h) for the life of
// the application, with the automatic answers of ORVANE_AUTO_ANSWER and the UI log of ORVANE_UI_LOG.
#pragma once

#include <memory>
#include <string>

#include "ui/dialog_windows.h"
#include "ui/main_window_view.h"
#include "ui/ui.h"

namespace qt {

class QtUi;

class GuiApp {
 public:
  GuiApp(int& argc, char** argv);
  ~GuiApp();
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  // The fixed-size main window with its menu, toolbar and a client area of the given size;
  // nullptr when it cannot be made. It owns every box and the renderer's window.
  ui::MainWindowView* CreateMainWindow(const std::string& className, const std::string& title, int clientWidth,
                                   int clientHeight);
  // Runs the message loop until the main window is closed; returns the exit code. SIGTERM and
  // SIGINT close the main window as its close box does.
  int Run();

  // The application's boxes, timers and GUI queue; its dialog windows once the main window is made.
  ui::Ui& TheUi();
  ui::DialogWindows* Dialogs();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qt
