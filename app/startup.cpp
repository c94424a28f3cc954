#include "app/startup.h"

#include "app/diagnostic_log.h"
#include "app/identity.h"
#include "app/process_state.h"
#include "net/endpoints.h"
#include "platform/gui_app.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace app {

bool InitInstance(platform::GuiApp& gui) {
  SetDiagnosticMirror(platform::ReadSettings().diagnosticFile);
  if (!gui.CreateMainWindow(kWindowTitle, kMainWindowWidth, kMainWindowHeight)) return false;
  if (!AllocateOnlineDb()) platform::ShowMessageBox("Online DB Creation Error", "DB");
  // Start-up goes on whatever the network reports: each failure has shown its box.
  net::StartNetwork(kTcpControlPort, kUdpPort);
  ReadIdentity();
  g_deviceIdHex.Set(DeviceIdHex(ReadOrCreateDeviceId()));
  return true;
}

}  // namespace app
