#include "platform/gui_app.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "platform/qt_ui.h"
#include "platform/qt_video_surface.h"
#include "platform/settings.h"
#include "platform/ui_log.h"

namespace platform {

struct GuiApp::State {
  State(int& argc, char** argv) : app(argc, argv), ui(AutoAnswerRules::Parse(ReadSettings().autoAnswer)) {}
  QApplication app;
  QtUi ui;
  std::unique_ptr<QWidget> mainWindow;
};

GuiApp::GuiApp(int& argc, char** argv) : state_(std::make_unique<State>(argc, argv)) {
  ProcessUiLog().Open(ReadSettings().uiLogPath);
  InstallUi(&state_->ui);
}

GuiApp::~GuiApp() {
  InstallUi(nullptr);
}

bool GuiApp::CreateMainWindow(const std::string& title, int width, int height) {
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window->setWindowTitle(QString::fromStdString(title));
  window->setFixedSize(width, height);
  // Ctrl+Q ends the program as the Exit command does.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window.get());
  QObject::connect(quit, &QShortcut::activated, window.get(), &QWidget::close);
  state_->ui.SetOwnerWindow(window.get());
  InstallQtVideoSurfaces(window.get());
  window->show();
  state_->mainWindow = std::move(window);
  return true;
}

int GuiApp::Run() { return state_->app.exec(); }

const void* GuiApp::MainWindow() const { return state_->mainWindow.get(); }

}  // namespace platform
