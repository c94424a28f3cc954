// The phone's entry point: the Qt application and its window, one Phone, then the message loop for
// the life of the process. The command line is ignored.
#include <cstdio>
#include <cstdlib>

#include "app/notices.h"
#include "app/phone.h"
#include "app/main_window_layout.h"
#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "platform/settings.h"
#include "qt/gui_app.h"

int main(int argc, char** argv) {
  const platform::Settings settings = platform::ReadSettings();
  core::SetDiagnosticMirror(settings.diagnosticFile);
  // What the network and the call's media have to say reaches the person as boxes that only inform.
  core::InstallNoticeHandler(app::InformOfNotice);
  // Never destroyed: detached request threads may still post to the UI as the process ends.
  auto* gui = new qt::GuiApp(argc, argv);
  ui::MainWindowView* window =
      gui->CreateMainWindow(app::kWindowClassName, app::kWindowTitle, app::kClientWidth, app::kClientHeight);
  if (window == nullptr) return 0;
  auto* phone = new app::Phone(settings, app::PhonePlatform{&gui->TheUi(), gui->Dialogs(), window, nullptr});
  if (!phone->Start()) return 0;
  const int code = gui->Run();
  std::fflush(nullptr);
  // The process ends without the destructors: the incoming-call prompt and the sign mail's requests
  // run on detached threads that may still be inside the Phone.
  std::_Exit(code);
}
