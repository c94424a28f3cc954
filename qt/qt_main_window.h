// The Qt main window: a fixed-size top-level widget with the "File" menu, the accelerators, a
// toolbar of picture buttons and a client area of 528 by 330 pixels in which the child controls
// sit at the positions the application gives them. Its large view fills the screen without the
// menu; F11 and Escape ask for the way back.
//
// Created and used on the GUI thread only.
#pragma once

#include <QIcon>
#include <QWidget>

#include <map>
#include <memory>

#include "ui/main_window_view.h"

class QToolButton;

namespace qt {

class QtMainWindow final : public QWidget, public ui::MainWindowView {
 public:
  QtMainWindow(const std::string& title, int clientWidth, int clientHeight);
  ~QtMainWindow() override;

  void SetHandlers(ui::MainWindowHandlers handlers) override;
  void MoveControl(int id, const ui::Rect& rect) override;
  ui::Rect ControlRect(int id) const override;
  void ShowControl(int id, bool shown) override;
  bool ControlShown(int id) const override;
  void SetControlText(int id, const std::string& text) override;
  std::string ControlText(int id) const override;
  void SetToolbarButtonPicture(int position, int picture) override;
  int ToolbarButtonPicture(int position) const override;
  void SetSignMailBadge(int count) override;
  int SignMailBadge() const override { return signMailBadge_; }
  void AppendListLine(int id, const std::string& line) override;
  void ClearList(int id) override;
  std::vector<std::string> ListLines(int id) const override;
  void FocusControl(int id) override;
  void DrawAttention(int id) override;
  void InvalidateAll() override;
  void RepaintNow() override;
  int ClientWidth() const override;
  int ClientHeight() const override;
  const void* Handle() const override;
  void Close() override { close(); }
  void SetLargeView(bool on) override;
  bool LargeView() const override { return largeView_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:

  // The "Incoming call" sign in the calling indicator's place, in the visual ring's phase.
  void ShowIncomingCallAlert(bool active, bool phase);
  bool IncomingCallAlertShown() const;

  // The client area, where painting and child windows go.
  QWidget* ClientArea() const;

 private:
  class Client;
  // Leaves the rectangle of a control that is being hidden to the next paint's erase.
  void Uncover(const QWidget* control);
  Client* client_ = nullptr;
  QWidget* menuBar_ = nullptr;
  QSize clientSize_;
  QPoint normalPosition_;
  bool largeView_ = false;
  std::map<int, QWidget*> controls_;
  QWidget* incomingAlert_ = nullptr;
  std::vector<QToolButton*> toolbarButtons_;
  std::vector<int> toolbarPictures_;
  QToolButton* signMailButton_ = nullptr;  // hidden until sign mail is on
  int signMailBadge_ = -1;
  ui::MainWindowHandlers handlers_;
};

// The toolbar strip's pictures 0..8, 16 by 16, drawn: green handset, red handset, padlock, "Aa",
// clock, large figure with an inset, two figures, one large figure, and the sign-mail envelope.
QImage ToolbarPicture(int index);
// The program's icon, large (32) and small (16): a signer on blue.
QIcon AppIcon();
// The idle picture: a drawn signer, 220 by 240.
QImage IdlePicture();

}  // namespace qt
