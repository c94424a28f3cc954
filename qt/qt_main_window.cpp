/*
 * Builds the main window from Qt widgets and draws its pictures: a menu, a toolbar strip, the chat
 * and call controls, and the area where video is painted. User actions leave through handlers_,
 * mostly as command numbers, and the caller answers by calling back with control ids to move,
 * show, fill or flash a control. The constructor registers those controls in controls_, the map
 * behind the calls that take an id. Painting runs through the inner client widget, which hands the
 * caller's paint handler a painter adapter. Hiding a control first marks its place as uncovered,
 * so that the next paint erases what it left behind.
 */
#include "qt/qt_main_window.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "qt/upright_image.h"
#include "ui/window_controls.h"

namespace qt {
namespace {

// Commands of the menu, the accelerators and the toolbar.
constexpr int kToolbarHeight = 29;
// The badge: white on red, as a waiting-message light.
constexpr const char* kSignMailBadgeStyle =
    "QLabel { background: #d01e1e; color: #ffffff; font-size: 12px; font-weight: bold; border-radius: 8px; }";
// Set both as the live line's style and as its "restingStyle" property, which DrawAttention reads
// to end a flash in this look.
constexpr const char* kLiveLineStyle =
    "QLabel { background: #fffbe6; color: #0b3d91; font-size: 18px; font-weight: bold; padding-left: 4px; }";

// The right and bottom of a ui::Rect lie just outside it, while QRect wants a width and a height:
// {10, 20, 30, 50} becomes 20 wide and 30 high.
QRect ToQRect(const ui::Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Lets the handlers draw through ui::Painter without knowing Qt. It holds references only, so it
// must not outlive the paintEvent that makes it on its stack.
class QtPainter final : public ui::Painter {
 public:
  // upright: the last bottom-up picture turned upright, kept by the widget between its paints.
  QtPainter(QPainter& painter, QImage& upright) : painter_(painter), upright_(upright) {}
  void FillRect(const ui::Rect& rect, ui::Colour c) override { painter_.fillRect(ToQRect(rect), QColor(c.red, c.green, c.blue)); }
  void DrawIdlePicture(const ui::Rect& rect) override {
    // Drawn once, at the first use, and then kept for the life of the process; each later paint
    // only scales it into rect.
    static const QImage idle = IdlePicture();
    painter_.drawImage(ToQRect(rect), idle);
  }
  void DrawBgrBottomUp(const uint8_t* pixels, int width, int height, const ui::Rect& rect) override {
    // Without a usable picture nothing is drawn and the widget's kept image stays as it was.
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    // A fresh 640 by 480 copy at each of the camera's 30 repaints a second cost the process more
    // than its whole video path: the picture is turned upright into the widget's own image.
    TurnUpright(pixels, width, height, upright_);
    // The picture is stretched to fill rect, so keeping its proportions is up to the caller's
    // choice of rect.
    painter_.drawImage(ToQRect(rect), upright_);
  }

 private:
  QPainter& painter_;
  QImage& upright_;
};

void DrawFigure(QPainter& p, QPointF at, double scale, QColor colour) {
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawEllipse(at + QPointF(-2.2 * scale, -7 * scale), 4.4 * scale, 4.4 * scale);
  p.drawRoundedRect(QRectF(at.x() - 3.5 * scale, at.y() - 2 * scale, 7 * scale, 8 * scale), 2 * scale, 2 * scale);
}

}  // namespace

// Draws a 16 by 16 toolbar picture from shapes, so no image files are needed. The numbers are
// those of the constructor's button table and of SetToolbarButtonPicture; one without a case of
// its own gets the single figure of the default branch.
QImage ToolbarPicture(int index) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before anything is drawn over it.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0:
    case 1: {
      QPainterPath handset;
      handset.moveTo(2, 5);
      handset.cubicTo(2, 2, 14, 2, 14, 5);
      handset.lineTo(11, 7);
      handset.lineTo(10, 5.5);
      handset.cubicTo(8, 5, 8, 5, 6, 5.5);
      handset.lineTo(5, 7);
      handset.closeSubpath();
      p.setPen(Qt::NoPen);
      // Pictures 0 and 1 share the handset's shape and differ only in colour, green for 0 and red
      // for 1.
      p.setBrush(index == 0 ? QColor(30, 160, 60) : QColor(200, 40, 40));
      p.drawPath(handset);
      p.drawRoundedRect(QRectF(4, 9, 8, 5), 1.5, 1.5);
      break;
    }
    case 2:
      p.setPen(QPen(QColor(90, 90, 90), 1.6));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: 0
      // with a span of 180 * 16 is the upper half of the ellipse, here the shackle above the box.
      p.drawArc(QRectF(5, 2, 6, 8), 0, 180 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(210, 170, 40));
      p.drawRect(QRectF(3.5, 7, 9, 7));
      break;
    case 3: {
      QFont font = p.font();
      font.setPixelSize(11);
      font.setBold(true);
      p.setFont(font);
      p.setPen(QColor(30, 60, 150));
      p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "Aa");
      break;
    }
    case 4:
      p.setPen(QPen(QColor(40, 40, 40), 1.2));
      p.setBrush(QColor(250, 250, 240));
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.drawLine(QPointF(8, 8), QPointF(8, 4));
      p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
      break;
    case 5:
      DrawFigure(p, QPointF(7, 9), 1.1, QColor(40, 90, 170));
      p.setPen(QPen(Qt::white, 1));
      p.setBrush(QColor(230, 140, 40));
      p.drawRect(QRectF(10, 9, 5, 6));
      break;
    case 6:
      DrawFigure(p, QPointF(4.5, 9), 0.8, QColor(40, 90, 170));
      DrawFigure(p, QPointF(11.5, 9), 0.8, QColor(230, 140, 40));
      break;
    case 8:
      p.setPen(QPen(QColor(60, 60, 60), 1.1));
      p.setBrush(QColor(250, 250, 240));
      p.drawRect(QRectF(1.5, 3.5, 13, 9));
      p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
      p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
      break;
    default:
      DrawFigure(p, QPointF(8, 9), 1.2, QColor(40, 90, 170));
      break;
  }
  return image;
}

// Draws the icon separately at 16 and 32 pixels, so that Qt can pick a sharp one for each place
// instead of scaling.
QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 90, 170));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
    // The background above is drawn in real pixels; from here on coordinates are those of a 16 by
    // 16 design. At size 32 the factor is 2, so the circle at 5.5 lands at pixel 11.
    p.scale(size / 16.0, size / 16.0);
    p.setBrush(QColor(250, 220, 190));
    p.drawEllipse(QRectF(5.5, 2.5, 5, 5));
    p.drawEllipse(QRectF(1.5, 8, 4, 4));
    p.drawEllipse(QRectF(10.5, 6.5, 4, 4));
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(QRectF(5, 8.5, 6, 6), 1.5, 1.5);
    // Painting must be finished before the image is turned into a pixmap.
    p.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// Draws the 220 by 240 picture that DrawIdlePicture scales into place. The gradient covers every
// pixel, so the image needs no clearing first.
QImage IdlePicture() {
  QImage image(220, 240, QImage::Format_RGB888);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 240);
  sky.setColorAt(0, QColor(70, 110, 150));
  sky.setColorAt(1, QColor(30, 50, 80));
  p.fillRect(image.rect(), sky);
  const QColor skin(225, 180, 150);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 70, 90));
  // Reaches down to 250 in a picture 240 high, so the lower edge is cut off and the shoulders run
  // out of the frame.
  p.drawRoundedRect(QRectF(55, 150, 110, 100), 30, 30);  // shoulders
  p.setBrush(skin);
  p.drawEllipse(QRectF(80, 60, 60, 75));                  // head
  p.setBrush(QColor(70, 45, 30));
  p.drawChord(QRectF(78, 55, 64, 50), 0, 180 * 16);       // hair
  p.setBrush(skin);
  p.drawEllipse(QRectF(30, 120, 34, 40));                 // raised hands, signing
  p.drawEllipse(QRectF(156, 105, 34, 40));
  p.setPen(QPen(skin, 14, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(62, 175), QPointF(48, 150));
  p.drawLine(QPointF(158, 175), QPointF(172, 135));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 40, 40));
  p.drawEllipse(QRectF(96, 92, 6, 6));
  p.drawEllipse(QRectF(118, 92, 6, 6));
  p.setPen(QPen(QColor(150, 80, 70), 2));
  // Starts at 200 degrees and spans 140, ending at 340; that passes the lowest point at 270, which
  // makes the mouth curve upwards at its ends.
  p.drawArc(QRectF(100, 105, 20, 12), 200 * 16, 140 * 16);
  return image;
}

// The area below the menu, parent of the toolbar buttons and the other controls.
// WA_OpaquePaintEvent stops Qt from clearing the background before a paint, so whatever paintEvent
// leaves untouched keeps its old pixels.
class QtMainWindow::Client final : public QWidget {
 public:
  explicit Client(QtMainWindow* window) : QWidget(window), window_(window) { setAttribute(Qt::WA_OpaquePaintEvent); }

  // Only collects the place and asks for a paint; the erasing happens in paintEvent. Several
  // places uncovered before the next paint add up in one region.
  void Uncover(const QRect& rect) {
    uncovered_ += rect;
    update(rect);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    QtPainter adapter(painter, upright_);
    // The toolbar strip and anything below the video region keep the system's window colour.
    const QRegion outside = QRegion(event->rect()) - QRegion(0, kToolbarHeight, width(), height() - kToolbarHeight);
    // With a client 300 wide and 400 high, the area taken out begins at y 29 and is 371 high, so
    // rows 0 to 28 are what gets filled here.
    for (const QRect& r : outside) painter.fillRect(r, palette().window());
    // The paint of a running call only refreshes the preview, so a place a control left would keep
    // the control's last pixels.
    const QRegion erase = uncovered_ & event->region();
    for (const QRect& r : erase) {
      if (window_->handlers_.erase) {
        // Right and bottom are computed from the width and height because QRect::right() and
        // bottom() give the last pixel inside, one less than ui::Rect expects.
        window_->handlers_.erase(adapter, ui::Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
      } else {
        painter.fillRect(r, palette().window());
      }
    }
    // Only what this paint really covered is struck off. A paint of a smaller region leaves the
    // rest waiting for a later one.
    uncovered_ -= erase;
    // Runs after the erasing, so that the picture lies over the erased places and not under them.
    if (window_->handlers_.paint) window_->handlers_.paint(adapter);
  }
  void resizeEvent(QResizeEvent*) override {
    // The client is already sized in the window's constructor, before SetHandlers; hence the test
    // here and before every other handler call.
    if (window_->handlers_.resized) window_->handlers_.resized();
  }
  // Child windows (the video) leave double clicks to the client area.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (window_->handlers_.doubleClicked) window_->handlers_.doubleClicked(at.x(), at.y());
  }

 private:
  // Also this widget's Qt parent, which deletes the client along with itself.
  QtMainWindow* window_;
  QRegion uncovered_;
  QImage upright_;
};

// The width and height are those of the client area; the menu bar and the frame come on top. The
// flags leave out the minimise and maximise buttons, and the size stays fixed outside the large
// view.
QtMainWindow::QtMainWindow(const std::string& title, int clientWidth, int clientHeight)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QString::fromStdString(title));
  setWindowIcon(AppIcon());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* menuBar = new QMenuBar(this);
  QMenu* file = menuBar->addMenu("File");
  const std::pair<const char*, int> items[] = {{"About", ui::IDM_ABOUT},   {"Settings", ui::IDM_SETTINGS}, {"My Name", ui::IDM_MY_NAME},
                                               {"My IP Address", ui::IDM_MY_IP}, {"Dial", ui::IDM_DIAL},  {"Exit", ui::IDM_EXIT}};
  for (auto [text, command] : items) {
    QAction* action = file->addAction(text);
    // A plain capture of a structured binding is not allowed before C++20, so command is copied
    // into a capture of its own. The same form is used for the buttons and accelerators below.
    QObject::connect(action, &QAction::triggered, this, [this, command = command] {
      if (handlers_.command) handlers_.command(command);
    });
  }
  layout->setMenuBar(menuBar);
  menuBar_ = menuBar;
  client_ = new Client(this);
  clientSize_ = QSize(clientWidth, clientHeight);
  client_->setFixedSize(clientSize_);
  layout->addWidget(client_);
  // Must follow the menu bar and the client's fixed size, because the size hint is worked out from
  // both.
  setFixedSize(sizeHint());
  auto* largeView = new QShortcut(QKeySequence(Qt::Key_F11), this);
  QObject::connect(largeView, &QShortcut::activated, this, [this] {
    if (handlers_.command) handlers_.command(ui::kLargeViewCommand);
  });
  auto* leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  QObject::connect(leave, &QShortcut::activated, this, [this] {
    // F11 sends the command in either state, but Escape only while the large view is on, so it can
    // leave that view and never enter it. The shortcut does not switch anything itself: the
    // handler has to call SetLargeView.
    if (largeView_ && handlers_.command) handlers_.command(ui::kLargeViewCommand);
  });

  // The toolbar: five buttons of the design and a sixth that opens and closes the chat panel.
  const std::pair<int, int> buttons[] = {{0, ui::IDM_DIAL}, {1, ui::IDM_RELEASE}, {2, ui::IDM_TOGGLE_LOCAL_VIDEO}, {4, ui::IDM_TOGGLE_STATUS}, {5, ui::IDM_NEXT_VIEW}, {3, ui::IDM_TOGGLE_CHAT}};
  int x = 4;
  for (auto [picture, command] : buttons) {
    auto* button = new QToolButton(client_);
    button->setGeometry(x, 3, 23, 22);
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    QObject::connect(button, &QToolButton::clicked, this, [this, command = command] {
      if (handlers_.command) handlers_.command(command);
    });
    toolbarButtons_.push_back(button);
    // The placeholder gives the new button its entry before SetToolbarButtonPicture writes to it.
    // Both vectors must grow together, since one position indexes both.
    toolbarPictures_.push_back(-1);
    // Positions count from 1, so the size after the push is the position of the button just added.
    SetToolbarButtonPicture(static_cast<int>(toolbarButtons_.size()), picture);
    x += 24;
  }

  // Beyond the design: the sign-mail button and its badge, shown once sign mail is on.
  signMailButton_ = new QToolButton(client_);
  // Six buttons at steps of 24 from 4 leave x at 148, so this one stands at 156 after a gap and
  // its badge begins at 180.
  signMailButton_->setGeometry(x + 8, 3, 23, 22);
  signMailButton_->setIconSize(QSize(16, 16));
  signMailButton_->setAutoRaise(true);
  signMailButton_->setIcon(QIcon(QPixmap::fromImage(ToolbarPicture(8))));
  signMailButton_->setToolTip("Sign mail");
  // Stays hidden until SetSignMailBadge is called with a count of 0 or more.
  signMailButton_->hide();
  QObject::connect(signMailButton_, &QToolButton::clicked, this, [this] {
    if (handlers_.command) handlers_.command(ui::kSignMailCommand);
  });
  auto* badge = new QLabel(client_);
  badge->setGeometry(x + 32, 5, 26, 18);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(kSignMailBadgeStyle);
  badge->setProperty("restingStyle", QString(kSignMailBadgeStyle));
  badge->hide();
  controls_[ui::kSignMailBadgeControl] = badge;

  // The child controls, in their order of creation, at their creation positions.
  auto* edit = new QLineEdit("enter chat text", client_);
  edit->setGeometry(108, 104, 170, 20);
  edit->setMaxLength(255);
  // Return in the field reports IDC_CHAT_SEND_COMMAND, while a click on the Send button reports
  // that button's own id, IDC_CHAT_SEND; the handler receives two different numbers.
  QObject::connect(edit, &QLineEdit::returnPressed, this, [this] {
    if (handlers_.command) handlers_.command(ui::IDC_CHAT_SEND_COMMAND);
  });
  // Qt emits textChanged for text set by the program too, so a SetControlText that changes this
  // field also reaches the handler. The initial text is set before the connection and is not
  // reported.
  QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (handlers_.textChanged) handlers_.textChanged(ui::IDC_CHAT_EDIT, text.toStdString());
  });
  controls_[ui::IDC_CHAT_EDIT] = edit;
  // The peer's line as it is typed: large, in the peer's colour, between the conversation and the input.
  auto* live = new QLabel(client_);
  live->setGeometry(0, 0, 170, 24);
  live->setStyleSheet(kLiveLineStyle);
  live->setProperty("restingStyle", QString(kLiveLineStyle));
  // Left to itself a QLabel guesses whether its text is markup; as plain text, something like
  // "<b>" typed by the peer appears as typed.
  live->setTextFormat(Qt::PlainText);
  live->hide();
  controls_[ui::IDC_LIVE_LINE] = live;
  auto* list = new QListWidget(client_);
  list->setGeometry(108, 124, 170, 90);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  controls_[ui::IDC_CHAT_LIST] = list;
  const std::tuple<int, const char*, bool> pushButtons[] = {{ui::IDC_CHAT_SEND, "Send", true}, {ui::IDC_CHAT_EXPAND, "+", true}, {ui::IDC_CHAT_SHRINK, "-", false}};
  for (auto [id, text, shown] : pushButtons) {
    auto* button = new QPushButton(text, client_);
    // All three buttons start at the same spot and stay on top of each other until MoveControl
    // places them. The "-" button also starts hidden.
    button->setGeometry(283, 104, 50, 20);
    button->setVisible(shown);
    QObject::connect(button, &QPushButton::clicked, this, [this, id = id] {
      if (handlers_.command) handlers_.command(id);
    });
    controls_[id] = button;
  }
  auto* status = new QLabel("DATA", client_);
  status->setGeometry(0, 300, 100, 15);
  // A label normally lets its parent's pixels show through; filling its own background keeps the
  // text readable over whatever the client has painted.
  status->setAutoFillBackground(true);
  controls_[ui::IDC_STATUS] = status;
  auto* cancel = new QPushButton("Cancel", client_);
  cancel->setGeometry(183, 4, 50, 20);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] {
    if (handlers_.command) handlers_.command(ui::IDC_CANCEL_CALL);
  });
  // Neither this button nor the "Calling" label below is hidden here, so both appear with the
  // window unless ShowControl hides them first.
  controls_[ui::IDC_CANCEL_CALL] = cancel;
  auto* calling = new QLabel("\nCalling.", client_);
  calling->setGeometry(100, 100, 80, 60);
  calling->setAlignment(Qt::AlignCenter);
  calling->setFrameStyle(QFrame::Box | QFrame::Plain);
  calling->setAutoFillBackground(true);
  controls_[ui::IDC_CALLING] = calling;

  auto* incoming = new QLabel("Incoming\ncall", client_);
  incoming->setGeometry(100, 100, 80, 60);
  incoming->setAlignment(Qt::AlignCenter);
  incoming->setAutoFillBackground(true);
  incoming->hide();
  // Kept outside controls_, so the calls that take an id cannot reach it; ShowIncomingCallAlert
  // alone shows and hides it.
  incomingAlert_ = incoming;

  const std::pair<QKeySequence, int> accelerators[] = {{QKeySequence(Qt::CTRL | Qt::Key_D), ui::IDM_DIAL},
                                                       {QKeySequence(Qt::CTRL | Qt::Key_Q), ui::IDM_EXIT}};
  for (const auto& [keys, command] : accelerators) {
    auto* shortcut = new QShortcut(keys, this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this, command = command] {
      if (handlers_.command) handlers_.command(command);
    });
  }
}

// The widgets made in the constructor have this window or the client as their parent, and Qt
// deletes children with their parent.
QtMainWindow::~QtMainWindow() = default;

// Replaces the whole set, so a handler missing from the new one is simply not called any more.
void QtMainWindow::SetHandlers(ui::MainWindowHandlers handlers) { handlers_ = std::move(handlers); }

// The handler is told first, while the window is still open; the base class then deals with the
// event as usual.
void QtMainWindow::closeEvent(QCloseEvent* event) {
  if (handlers_.closing) handlers_.closing();
  QWidget::closeEvent(event);
}

// The rectangle is in client coordinates, since the controls are children of the client. An
// unknown id is ignored, as in the other calls that take one.
void QtMainWindow::MoveControl(int id, const ui::Rect& rect) {
  auto it = controls_.find(id);
  if (it != controls_.end()) it->second->setGeometry(ToQRect(rect));
}

// The reverse of ToQRect: a control at 108, 104 sized 170 by 20 gives {108, 104, 278, 124}. An
// unknown id gives a default rectangle.
ui::Rect QtMainWindow::ControlRect(int id) const {
  auto it = controls_.find(id);
  if (it == controls_.end()) return {};
  const QRect g = it->second->geometry();
  return ui::Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

// Must be called before the control is hidden, as both callers do: afterwards isVisible() is false
// and nothing would be marked. A control that is not on screen has left no pixels to erase.
void QtMainWindow::Uncover(const QWidget* control) {
  if (control->isVisible()) client_->Uncover(control->geometry());
}

void QtMainWindow::ShowControl(int id, bool shown) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (!shown) Uncover(it->second);
  it->second->setVisible(shown);
}

// Asks for the control's own hidden flag and not isVisible(), which would also be false for a
// shown control while the window itself is not on screen.
bool QtMainWindow::ControlShown(int id) const {
  auto it = controls_.find(id);
  return it != controls_.end() && !it->second->isHidden();
}

// Works for labels, line edits and push buttons; for other kinds, such as the chat list, no cast
// succeeds and nothing changes.
void QtMainWindow::SetControlText(int id, const std::string& text) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  const QString value = QString::fromStdString(text);
  if (auto* label = qobject_cast<QLabel*>(it->second)) label->setText(value);
  if (auto* edit = qobject_cast<QLineEdit*>(it->second)) edit->setText(value);
  if (auto* button = qobject_cast<QPushButton*>(it->second)) button->setText(value);
}

std::string QtMainWindow::ControlText(int id) const {
  auto it = controls_.find(id);
  if (it == controls_.end()) return {};
  if (auto* label = qobject_cast<QLabel*>(it->second)) return label->text().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(it->second)) return edit->text().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(it->second)) return button->text().toStdString();
  return {};
}

// Positions run from 1 to the number of buttons in the table; the sign-mail button is not among
// them. The picture's number is stored beside the icon because ToolbarButtonPicture could not read
// it back from the icon.
void QtMainWindow::SetToolbarButtonPicture(int position, int picture) {
  if (position < 1 || position > static_cast<int>(toolbarButtons_.size())) return;
  toolbarButtons_[static_cast<size_t>(position - 1)]->setIcon(QIcon(QPixmap::fromImage(ToolbarPicture(picture))));
  toolbarPictures_[static_cast<size_t>(position - 1)] = picture;
}

// A negative count hides both button and badge, 0 shows the button alone, and 3 shows the button
// with "3" beside it.
void QtMainWindow::SetSignMailBadge(int count) {
  signMailBadge_ = count;
  signMailButton_->setVisible(count >= 0);
  QWidget* badge = controls_[ui::kSignMailBadgeControl];
  // The cast is unchecked and relies on the constructor having stored a QLabel under this id.
  static_cast<QLabel*>(badge)->setText(QString::number(count));
  badge->setVisible(count > 0);
}

// Returns -1 for a position outside the toolbar, so callers must not take that for a picture's
// number.
int QtMainWindow::ToolbarButtonPicture(int position) const {
  if (position < 1 || position > static_cast<int>(toolbarPictures_.size())) return -1;
  return toolbarPictures_[static_cast<size_t>(position - 1)];
}

void QtMainWindow::AppendListLine(int id, const std::string& line) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (auto* list = qobject_cast<QListWidget*>(it->second)) {
    // The line goes in at the end and the oldest ones are then dropped from the top until
    // kListLines remain. takeItem gives up ownership of the item, which is why it is deleted by
    // hand.
    list->addItem(QString::fromStdString(line));
    while (list->count() > ui::kListLines) delete list->takeItem(0);
    // The last line becomes the top visible line.
    list->scrollToItem(list->item(list->count() - 1), QAbstractItemView::PositionAtTop);
  }
}

void QtMainWindow::ClearList(int id) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (auto* list = qobject_cast<QListWidget*>(it->second)) list->clear();
}

// Lists the lines from top to bottom, oldest first. An unknown id and a control that is not a list
// both give an empty result, just like an empty list.
std::vector<std::string> QtMainWindow::ListLines(int id) const {
  std::vector<std::string> lines;
  auto it = controls_.find(id);
  if (it == controls_.end()) return lines;
  if (auto* list = qobject_cast<QListWidget*>(it->second)) {
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  }
  return lines;
}

void QtMainWindow::FocusControl(int id) {
  auto it = controls_.find(id);
  if (it != controls_.end()) it->second->setFocus();
}

// Flashes a control by swapping its style sheet on a timer and returns at once; the flashing needs
// the event loop to run.
void QtMainWindow::DrawAttention(int id) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  QWidget* control = it->second;
  // A flash that starts during another ends in the control's resting look, not in a flash's.
  const QVariant resting = control->property("restingStyle");
  // A control without the property goes back to the style it has at this moment.
  const QString restored = resting.isValid() ? resting.toString() : control->styleSheet();
  // The ring's colours, twice a second, for two seconds.
  static const char* kPhases[2] = {"QLabel { background: #ffd400; color: #000000; font-size: 18px; font-weight: bold; }",
                                   "QLabel { background: #1e64ff; color: #ffffff; font-size: 18px; font-weight: bold; }"};
  // As a child of the control the timer dies with it, so it cannot fire on a deleted widget.
  auto* timer = new QTimer(control);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, control, [control, timer, ticks, restored] {
    // The first colour is set below, before the timer starts; ticks 1 to 7 then alternate the two,
    // and tick 8 restores the look after 8 * 250 ms, two seconds.
    if (++*ticks >= 8) {
      control->setStyleSheet(restored);
      // The timer is still delivering its own signal here, so it is deleted later, from the event
      // loop.
      timer->deleteLater();
      return;
    }
    control->setStyleSheet(kPhases[*ticks % 2]);
  });
  control->setStyleSheet(kPhases[0]);
  timer->start(250);
  // The taskbar is alerted for two seconds only when the window is not the active one and the
  // flash could be missed.
  if (!isActiveWindow()) QApplication::alert(this, 2000);
}

// Does not blink by itself: the caller repeats the call with the other phase to swap blue and
// yellow.
void QtMainWindow::ShowIncomingCallAlert(bool active, bool phase) {
  incomingAlert_->setStyleSheet(phase ? "QLabel { background: #1e64ff; color: #ffffff; font-weight: bold; font-size: 15px; }"
                                      : "QLabel { background: #ffd400; color: #000000; font-weight: bold; font-size: 15px; }");
  // Marked before the label is hidden, for the reason given at the window's Uncover.
  if (!active) Uncover(incomingAlert_);
  incomingAlert_->setVisible(active);
  // Raised above its siblings at each call, so that a control shown or raised since does not cover
  // it.
  if (active) incomingAlert_->raise();
}

bool QtMainWindow::IncomingCallAlertShown() const { return !incomingAlert_->isHidden(); }

// The client widget's address as an opaque value, the same widget that ClientArea returns.
const void* QtMainWindow::Handle() const { return client_; }
QWidget* QtMainWindow::ClientArea() const { return client_; }

// Only queues a paint, and Qt merges several requests into one; RepaintNow below paints before it
// returns.
void QtMainWindow::InvalidateAll() { client_->update(); }
void QtMainWindow::RepaintNow() { client_->repaint(); }
void QtMainWindow::SetLargeView(bool on) {
  // A repeated call must stop here: a second switch on would overwrite normalPosition_ with the
  // full-screen position.
  if (on == largeView_) return;
  largeView_ = on;
  if (on) {
    normalPosition_ = pos();
    menuBar_->hide();
    // setFixedSize had set both the minimum and the maximum size; window and client need both
    // lifted, or neither could grow to the screen.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    client_->setMinimumSize(0, 0);
    client_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    showFullScreen();
    // Without a window manager nobody acts on the full-screen state: the window takes the screen.
    if (screen() != nullptr) setGeometry(screen()->geometry());
    return;
  }
  showNormal();
  menuBar_->show();
  // The menu bar is shown and the client's size fixed first, because the size hint on the next
  // line counts both. The move comes last, once the window has its normal size again.
  client_->setFixedSize(clientSize_);
  setFixedSize(sizeHint());
  move(normalPosition_);
}

// The current size, which in the large view differs from the one given to the constructor.
int QtMainWindow::ClientWidth() const { return client_->width(); }
int QtMainWindow::ClientHeight() const { return client_->height(); }

}  // namespace qt
