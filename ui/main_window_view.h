// The main window as the application sees it: child controls addressed by id, a toolbar of
// picture buttons, painting through a small painter, and the handlers the window calls.
//
// Main thread only, except Handle(), which any thread may read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace ui {

inline constexpr int kListLines = 2000;

struct Colour {
  uint8_t red, green, blue;
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void FillRect(const Rect& rect, Colour colour) = 0;
  // The idle picture (a drawn signer, 220 by 240) stretched into the rectangle.
  virtual void DrawIdlePicture(const Rect& rect) = 0;
  // A 24-bit bottom-up picture stretched into the rectangle, upright.
  virtual void DrawBgrBottomUp(const uint8_t* pixels, int width, int height, const Rect& rect) = 0;
};

struct MainWindowHandlers {
  std::function<void(Painter& painter)> paint;
  std::function<void(int command)> command;  // menu, accelerators, toolbar and buttons
  // A child control that disappeared left this rectangle uncovered; the window erases it before
  // the next paint, as a window's background brush would. Without it the system colour is used.
  std::function<void(Painter& painter, const Rect& uncovered)> erase;
  // The window is about to close, by Exit, Ctrl+Q, its close box or a termination signal.
  std::function<void()> closing;
  // The client area changed its size (the large view began or ended).
  std::function<void()> resized;
  // A double click at this point of the client area (or of a child window on it).
  std::function<void(int x, int y)> doubleClicked;
  // An edit control's text changed, by typing, erasing, pasting or SetControlText.
  std::function<void(int id, const std::string& text)> textChanged;
};

// The toolbar's sign-mail button sends this command; its badge is the control kSignMailBadgeControl,
// which DrawAttention flashes.
inline constexpr int kSignMailCommand = 32910;
inline constexpr int kSignMailBadgeControl = 131;

// The command that F11 sends, and Escape while the window is in its large view.
inline constexpr int kLargeViewCommand = 32900;

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual void SetHandlers(MainWindowHandlers handlers) = 0;
  virtual void MoveControl(int id, const Rect& rect) = 0;
  virtual Rect ControlRect(int id) const = 0;
  virtual void ShowControl(int id, bool shown) = 0;
  virtual bool ControlShown(int id) const = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual std::string ControlText(int id) const = 0;
  virtual void SetToolbarButtonPicture(int position, int picture) = 0;
  // The sign-mail button's badge: how many messages wait (none shown at 0).
  virtual void SetSignMailBadge(int count) = 0;
  virtual int SignMailBadge() const = 0;
  virtual int ToolbarButtonPicture(int position) const = 0;
  // A list keeps its last kListLines lines: a peer who floods the chat costs no more memory.
  virtual void AppendListLine(int id, const std::string& line) = 0;
  virtual void ClearList(int id) = 0;
  virtual std::vector<std::string> ListLines(int id) const = 0;
  virtual void FocusControl(int id) = 0;
  // The control flashes as the ring does, for a moment, and the window asks for the desktop's attention.
  virtual void DrawAttention(int id) = 0;
  virtual void InvalidateAll() = 0;
  virtual void RepaintNow() = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  // The window that owns the renderer's child window.
  virtual const void* Handle() const = 0;
  virtual void Close() = 0;
  // The large view: the window fills the screen without its menu (on), or is again exactly the
  // fixed window it was (off).
  virtual void SetLargeView(bool on) = 0;
  virtual bool LargeView() const = 0;
};

}  // namespace ui
