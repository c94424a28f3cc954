// The GUI application: the Qt application object, the main window and the message loop.
//
// Created and used on the main thread only. It installs its Ui (platform/ui.h) for the life of
// the application, with the automatic answers of ORVANE_AUTO_ANSWER and the UI log of ORVANE_UI_LOG.
#pragma once

#include <memory>
#include <string>

namespace platform {

class QtUi;

class GuiApp {
 public:
  GuiApp(int& argc, char** argv);
  ~GuiApp();
  GuiApp(const GuiApp&) = delete;
  GuiApp& operator=(const GuiApp&) = delete;

  // A fixed-size top-level window with a caption and a system menu; false when it cannot be made.
  bool CreateMainWindow(const std::string& title, int width, int height);
  // The main window, as an owner for the platform's child windows; nullptr before it is made.
  const void* MainWindow() const;
  // Runs the message loop until the main window is closed; returns the exit code.
  int Run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
