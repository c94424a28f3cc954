#include "app/startup.h"

#include "app/activity_detector.h"
#include "core/diagnostic_log.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "app/main_window_layout.h"
#include "logging/log_files.h"
#include "logging/logging_threads.h"
#include "platform/thread.h"

#include <cstdio>
#include "core/process_state.h"
#include "net/endpoints.h"
#include "platform/gui_app.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace app {

void WriteStartBanner(const std::tm& start) {
  FILE* f = std::fopen(logging::kDebugFileName, "a");
  if (f == nullptr) return;
  std::fprintf(f, "###### starting logging at %02d/%02d/%04d %02d:%02d:%02d ######\n", start.tm_mon + 1, start.tm_mday,
               start.tm_year + 1900, start.tm_hour, start.tm_min, start.tm_sec);
  std::fclose(f);
}

bool InitInstance(platform::GuiApp& gui) {
  core::SetDiagnosticMirror(platform::ReadSettings().diagnosticFile);
  platform::MainWindowView* window = gui.CreateMainWindow(kWindowClassName, kWindowTitle, kClientWidth, kClientHeight);
  if (window == nullptr) return false;
  if (platform::Ui* ui = platform::InstalledUi()) {
    ui->SetCommandHandler(HandleCommand);
    ui->SetTimerHandler(HandleTimer);
  }
  AttachMainWindow(window);
  if (!core::AllocateOnlineDb()) platform::ShowMessageBox("Online DB Creation Error", "DB");
  // Start-up goes on whatever the network reports: each failure has shown its box.
  net::StartNetwork(kTcpControlPort, kUdpPort);
  ReserveDetectorMemory();
  ReadIdentity();
  switch (logging::CreateLoggingMutex()) {
    case logging::MutexCreation::AlreadyExists: platform::ShowMessageBox("Logging Mutex already exists", "Mutex"); break;
    case logging::MutexCreation::Failed: platform::ShowMessageBox("Error creating mutex", "Mutex"); break;
    case logging::MutexCreation::Created: break;
  }
  g_deviceIdHex.Set(DeviceIdHex(ReadOrCreateDeviceId()));
  if (!platform::StartDetachedThread(logging::FieldStudyThread)) {
    platform::ShowMessageBox("Cannot create field study thread", std::nullopt);
    return false;
  }
  const std::tm start = logging::LocalNow();
  logging::RecordRunStart(start);
  if (!platform::StartDetachedThread(logging::SamplingThread)) {
    platform::ShowMessageBox("Cannot create battery and IP logging thread", std::nullopt);
    return false;
  }
  WriteStartBanner(start);
  return true;
}

}  // namespace app
