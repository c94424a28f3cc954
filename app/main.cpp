// The phone's entry point: start-up, then the message loop for the life of the process.
// The command line is ignored.
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "qt/gui_app.h"

int main(int argc, char** argv) {
  // Never destroyed: the worker threads run until the process ends and may still reach the UI.
  auto* gui = new platform::GuiApp(argc, argv);
  if (!app::InitInstance(*gui)) return 0;
  const int code = gui->Run();
  std::fflush(nullptr);
  // Worker threads end with the process, without running the destructors they could still be using.
  std::_Exit(code);
}
