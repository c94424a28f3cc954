// What the end-to-end tests need of a desktop: an Xvfb display, xdotool commands on it, pictures of
// windows as the screen shows them (through xcb, fast enough to sample a call several times a
// second), the test scene's picture number read back from a shown picture, and text read from a
// picture with tesseract.
//
// Test threads only; each test owns its display, one that no other test uses at the same time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/camera_off_picture.h"
#include "media/test_scene.h"
#include "tests/support/child_process.h"
#include "tests/support/phone_process.h"

namespace testing_support {

// Runs a shell command; its exit status, with its standard output in *output.
inline int Shell(const std::string& command, std::string* output = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  const int status = pclose(p);
  if (output != nullptr) *output = out;
  return status;
}

// Runs a shell command and returns its standard output alone.
inline std::string Run(const std::string& command) {
  std::string out;
  Shell(command + " 2>/dev/null", &out);
  return out;
}

class Desktop {
 public:
  // Xvfb on the first display that is free, as it reports it: end-to-end tests run side by side,
  // so none may name a display of its own.
  Desktop() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Only Xvfb inherits the end it writes the display number to.
    fcntl(fds[1], F_SETFD, 0);
    xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           "1280x800x24", "-nolisten", "tcp"},
                  std::map<std::string, std::string>{});
    close(fds[1]);
    display_ = ReadDisplayNumber(fds[0]);
    close(fds[0]);
    if (display_.empty()) return;
    for (int i = 0; i < 100 && connection_ == nullptr; ++i) {
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      if (xcb_connection_has_error(c) == 0) {
        connection_ = c;
      } else {
        xcb_disconnect(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~Desktop() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool Ready() const { return connection_ != nullptr; }
  const std::string& Display() const { return display_; }

  // An X command (xdotool, import, ...) on this display; its standard output.
  std::string Do(const std::string& command) const { return Run("DISPLAY=" + display_ + " " + command); }

  // The windows whose name matches the pattern, waiting up to the timeout for the first.
  std::vector<std::string> Windows(const std::string& pattern,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::vector<std::string> ids;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (bool first = true; ids.empty() && (first || std::chrono::steady_clock::now() < deadline); first = false) {
      if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::istringstream out(Do("xdotool search --name '" + pattern + "'"));
      for (std::string id; out >> id;) ids.push_back(id);
    }
    return ids;
  }

  // A left click at a point of a window, in the window's own coordinates.
  void Click(const std::string& window, int x, int y) const {
    Do("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  // Gives a window the keyboard (no window manager runs to do it on a click).
  void Focus(const std::string& window) const { Do("xdotool windowfocus --sync " + window); }
  // Keys and text go to the window that has the keyboard.
  void Key(const std::string& keys) const { Do("xdotool key " + keys); }
  void Type(const std::string& text) const { Do("xdotool type --delay 40 '" + text + "'"); }

  // The whole screen as it shows now, the windows and the dialogs over them, saved to the file
  // (the pictures of the README are taken so, by scripts/screenshots.sh).
  void SaveScreen(const std::string& path) const {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    Grab(std::to_string(screen->root)).save(QString::fromStdString(path));
  }

  // The window as the screen shows it now (a null image when it is not mapped); only the part of
  // it that a non-empty rectangle names, which is quick enough to sample a video box fifty times a
  // second.
  QImage Grab(const std::string& window, const QRect& part = {}) const {
    const auto id = static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 10));
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr);
    if (geometry == nullptr) return {};
    const QRect whole(0, 0, geometry->width, geometry->height);
    free(geometry);
    const QRect area = part.isEmpty() ? whole : whole.intersected(part);
    if (area.isEmpty()) return {};
    const auto width = static_cast<uint16_t>(area.width()), height = static_cast<uint16_t>(area.height());
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                      width, height, ~0u),
        nullptr);
    if (reply == nullptr) return {};
    QImage image;
    const int length = xcb_get_image_data_length(reply);
    if (length >= width * height * 4) {
      image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
    }
    free(reply);
    return image;
  }

 private:
  // ":N" from the line Xvfb writes once it listens, or empty when none comes within ten seconds.
  static std::string ReadDisplayNumber(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = line.find('\n');
    if (end == 0 || end == std::string::npos || line.find_first_not_of("0123456789") != end) return "";
    return ":" + line.substr(0, end);
  }

  std::string display_;
  std::optional<ChildProcess> xvfb_;
  xcb_connection_t* connection_ = nullptr;
};

// A rectangle of a shown picture brought to 176 by 144, as 24-bit BGR with its rows bottom-up
// (as the pipeline's pictures are); empty when the rectangle is not inside the picture.
inline std::vector<uint8_t> QcifBottomUp(const QImage& shown, const QRect& rect) {
  if (shown.isNull() || !shown.rect().contains(rect)) return {};
  const QImage qcif = shown.copy(rect).scaled(176, 144, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> bgr(176 * 144 * 3);
  for (int y = 0; y < 144; ++y) {
    const uchar* row = qcif.constScanLine(143 - y);
    for (int x = 0; x < 176; ++x) {
      bgr[(y * 176 + x) * 3 + 0] = row[x * 3 + 2];
      bgr[(y * 176 + x) * 3 + 1] = row[x * 3 + 1];
      bgr[(y * 176 + x) * 3 + 2] = row[x * 3 + 0];
    }
  }
  return bgr;
}

// The test scene's picture number in a rectangle of a shown picture; -1 when the picture there is
// not a test scene (or its marker cannot be read).
inline int CounterShown(const QImage& shown, const QRect& rect) {
  const std::vector<uint8_t> bgr = QcifBottomUp(shown, rect);
  return bgr.empty() ? -1 : media::ReadTestSceneCounter(bgr.data(), 176, 144);
}

// The test scene's picture number in a window's video box, grabbed from the band of the box that
// holds it (a ninth of its height): quick enough to sample two boxes a hundred times a second
// without keeping the X server from the phones' own drawing.
inline int CounterInBox(const Desktop& desktop, const std::string& window, const QRect& box) {
  using media::kTestSceneCounterBits;
  // The counter's blocks are rows 112-127 of the scene's 144, counted from the bottom: in the
  // upright box, rows 16-31 from the top.
  const QRect band(box.left(), box.top() + box.height() * 16 / 144, box.width(), std::max(1, box.height() * 16 / 144));
  const QImage shown = desktop.Grab(window, band);
  if (shown.size() != band.size()) return -1;
  // The band's middle row as row 120 of a bottom-up QCIF picture, where the reader looks.
  std::vector<uint8_t> bgr(176 * 144 * 3, 0);
  const QImage row = shown.copy(0, shown.height() / 2, shown.width(), 1).scaled(176, 1).convertToFormat(QImage::Format_RGB888);
  for (int x = 0; x < 176; ++x) {
    const uchar* p = row.constScanLine(0) + 3 * x;
    uint8_t* out = bgr.data() + (120 * 176 + x) * 3;
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
  }
  return media::ReadTestSceneCounter(bgr.data(), 176, 144);
}

// Whether a rectangle of a shown picture holds the camera-off picture.
inline bool CameraOffShown(const QImage& shown, const QRect& rect) {
  const std::vector<uint8_t> bgr = QcifBottomUp(shown, rect);
  return !bgr.empty() && media::LooksLikeCameraOffPicture(bgr.data(), 176, 144);
}

// Text in a rectangle of a picture, read by tesseract from a four times larger grey copy; psm 7
// reads one line, 6 a block of lines.
inline std::string ReadText(const QImage& shown, const QRect& rect, const std::filesystem::path& scratch, int psm) {
  const QImage large = shown.copy(rect).scaled(rect.width() * 4, rect.height() * 4, Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
  if (!large.save(QString::fromStdString(scratch.string()))) return "";
  return Run("tesseract '" + scratch.string() + "' - --psm " + std::to_string(psm));
}

// The background colour of a phone's test scene, from its number; a decoded picture stays close.
inline bool NearSceneColour(QColor seen, const std::string& phoneNumber) {
  const uint32_t seed = media::TestSceneSeed(phoneNumber);
  const int b = 40 + static_cast<int>(seed % 150), g = 40 + static_cast<int>((seed >> 8) % 150),
            r = 40 + static_cast<int>((seed >> 16) % 150);
  return std::abs(seen.red() - r) < 24 && std::abs(seen.green() - g) < 24 && std::abs(seen.blue() - b) < 24;
}

// The main window of a phone: the window titled Orvane_PC that is not one of the known ones.
inline std::string NewMainWindow(const Desktop& desktop, const std::vector<std::string>& known) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const std::string& id : desktop.Windows("^Orvane_PC$")) {
      bool seen = false;
      for (const std::string& k : known) seen = seen || k == id;
      if (!seen) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

}  // namespace testing_support
