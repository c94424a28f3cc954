/*
 * Sets up the Qt application, installs its user interface and dialogs for the rest of the program,
 * and runs the event loop. A GuiApp must exist before CreateMainWindow, which builds the window
 * that the dialogs and alerts attach to.
 */
#include "platform/gui_app.h"

#include <QApplication>

#include "platform/qt_dialogs.h"
#include "platform/qt_main_window.h"
#include "platform/qt_ui.h"
#include "platform/qt_video_surface.h"
#include "platform/settings.h"
#include "platform/ui_log.h"

namespace platform {

// Member order matters: the application is built before any widget, and destruction runs
// backwards, so the dialogs go before their window and the QApplication goes last.
struct GuiApp::State {
  State(int& argc, char** argv) : app(argc, argv), ui(AutoAnswerRules::Parse(ReadSettings().autoAnswer)) {}
  QApplication app;
  QtUi ui;
  std::unique_ptr<QtMainWindow> mainWindow;
  std::unique_ptr<QtDialogWindows> dialogs;
};

GuiApp::GuiApp(int& argc, char** argv) : state_(std::make_unique<State>(argc, argv)) {
  ProcessUiLog().Open(ReadSettings().uiLogPath);
  InstallUi(&state_->ui);
}

GuiApp::~GuiApp() {
  // Runs before state_ is destroyed, so the installed pointer is withdrawn while the QtUi still
  // exists.
  InstallUi(nullptr);
}

MainWindowView* GuiApp::CreateMainWindow(const std::string& className, const std::string& title, int clientWidth,
                                         int clientHeight) {
  auto window = std::make_unique<QtMainWindow>(title, clientWidth, clientHeight);
  window->setObjectName(QString::fromStdString(className));
  state_->ui.SetOwnerWindow(window.get(), window->ClientArea());
  // The unique_ptr is moved away below; this plain pointer stays valid for the handler because the
  // move does not relocate the window.
  QtMainWindow* shown = window.get();
  state_->ui.SetAttentionHandler([shown](bool active, bool phase) { shown->ShowIncomingCallAlert(active, phase); });
  InstallQtVideoSurfaces(window->ClientArea());
  state_->dialogs = std::make_unique<QtDialogWindows>(window.get());
  InstallDialogWindows(state_->dialogs.get());
  window->show();
  state_->mainWindow = std::move(window);
  return state_->mainWindow.get();
}

int GuiApp::Run() { return state_->app.exec(); }



}  // namespace platform
