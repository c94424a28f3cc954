/*
 * Holds the Qt application, its Ui and the main window together and runs the event loop. The
 * constructor installs the Ui process-wide and the destructor withdraws it before the state behind
 * it is freed. CreateMainWindow makes the window, then ties the Ui, the video surfaces and the
 * dialogs to it. Run adds the path from a termination signal through a pipe to the window's close,
 * then blocks until the loop ends.
 */
#include "qt/gui_app.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

#include "platform/settings.h"
#include "qt/qt_dialogs.h"
#include "qt/qt_main_window.h"
#include "qt/qt_ui.h"
#include "qt/qt_video_surface.h"
#include "ui/ui_log.h"

namespace qt {
namespace {

// Process-wide, as signal handlers are: a termination signal writes a byte here; the GUI thread
// reads it and closes the main window.
int g_signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one and Qt's calls are
// not, so closing the window is left to the reader of the pipe.
void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

// Members are destroyed in reverse order: notifier, dialogs and window go before ui, and app goes
// last because widgets need a living QApplication.
struct GuiApp::State {
  State(int& argc, char** argv) : app(argc, argv), ui(ui::AutoAnswerRules::Parse(platform::ReadSettings().autoAnswer)) {}
  QApplication app;
  QtUi ui;
  std::unique_ptr<QtMainWindow> mainWindow;
  std::unique_ptr<QtDialogWindows> dialogs;
  std::unique_ptr<QSocketNotifier> terminationNotifier;
};

GuiApp::GuiApp(int& argc, char** argv) : state_(std::make_unique<State>(argc, argv)) {
  ui::ProcessUiLog().Open(platform::ReadSettings().uiLogPath);
  InstallUi(&state_->ui);
}

GuiApp::~GuiApp() {
  ui::InstallUi(nullptr);
}

ui::MainWindowView* GuiApp::CreateMainWindow(const std::string& className, const std::string& title, int clientWidth,
                                         int clientHeight) {
  auto window = std::make_unique<QtMainWindow>(title, clientWidth, clientHeight);
  window->setObjectName(QString::fromStdString(className));
  state_->ui.SetOwnerWindow(window.get(), window->ClientArea());
  QtMainWindow* shown = window.get();
  state_->ui.SetAttentionHandler([shown](bool active, bool phase) { shown->ShowIncomingCallAlert(active, phase); });
  InstallQtVideoSurfaces(window->ClientArea());
  state_->dialogs = std::make_unique<QtDialogWindows>(window.get());
  window->show();
  state_->mainWindow = std::move(window);
  return state_->mainWindow.get();
}

ui::Ui& GuiApp::TheUi() { return state_->ui; }

ui::DialogWindows* GuiApp::Dialogs() { return state_->dialogs.get(); }

int GuiApp::Run() {
  // The pipe is made once per process. If pipe() fails, no handler is installed and the loop runs
  // without one.
  if (g_signalPipe[0] < 0 && ::pipe(g_signalPipe) == 0) {
    state_->terminationNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(state_->terminationNotifier.get(), &QSocketNotifier::activated, [this] {
      char byte = 0;
      [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
      if (state_->mainWindow) state_->mainWindow->close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  return state_->app.exec();
}



}  // namespace qt
