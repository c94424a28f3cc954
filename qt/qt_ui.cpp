/*
 * Puts message boxes, timers and repaints on the GUI thread for callers on other threads. A box
 * request is first tried against the automatic answers; if none fits, its title enters openTitles_
 * at once, while CreateBox makes the box on the GUI thread and notes it in shownBoxes_, where
 * CloseTopLevelWindow finds it. However a box is shown, its end runs in one order: the title is
 * forgotten, the answer logged, then handed to the caller. The mutex guards openTitles_ alone; the
 * other changing state relies on being touched only by the GUI thread.
 */
#include "qt/qt_ui.h"

#include <QApplication>
#include <QMessageBox>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "core/mutex.h"
#include "qt/gui_handover.h"

namespace qt {
namespace {

// The caption a box without one of its own shows, as the platform's default error caption.
constexpr const char* kDefaultCaption = "Error";

// The ICCCM urgency hint on a top-level window, for desktops without a window manager's own
// attention state: the WM_HINTS property's flags with bit 8 set or cleared.
void SetUrgency(QWidget* window, bool urgent) {
  // Null when Qt runs on a platform other than X11; there is no such property there and the call
  // does nothing.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (window == nullptr || x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window->window()->winId());
  constexpr uint32_t kUrgencyHint = 1u << 8;
  // The nine 32-bit words are read before they are written so that the window's other hints
  // survive. At most 36 bytes are copied, and a missing property leaves the words zero. With flags
  // 0x43, setting the urgency writes 0x143 and clearing it gives 0x43 again.
  std::array<uint32_t, 9> hints{};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
  if (reply != nullptr) {
    const int length = xcb_get_property_value_length(reply);
    std::memcpy(hints.data(), xcb_get_property_value(reply), std::min<size_t>(static_cast<size_t>(std::max(length, 0)), sizeof hints));
    std::free(reply);
  }
  hints[0] = urgent ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints.data());
  // xcb only buffers the request; without the flush it could sit there until something else is
  // sent.
  xcb_flush(connection);
}

ui::BoxAnswer AnswerFromResult(int result) {
  switch (result) {
    case QMessageBox::Ok: return ui::BoxAnswer::Ok;
    case QMessageBox::Yes: return ui::BoxAnswer::Yes;
    case QMessageBox::No: return ui::BoxAnswer::No;
    // Also takes the -1 that CloseTopLevelWindow passes to done, which matches no button.
    default: return ui::BoxAnswer::Closed;
  }
}

std::string TitleOf(const std::optional<std::string>& caption) { return caption.value_or(kDefaultCaption); }

}  // namespace

QtUi::QtUi(ui::AutoAnswerRules autoAnswers) : autoAnswers_(std::move(autoAnswers)) { PrepareGuiHandover(); }

QtUi::~QtUi() {
  // SetTimer makes the timers without a parent, so no other object deletes them.
  for (auto& [id, timer] : timers_) delete timer;
}

void QtUi::SetOwnerWindow(QWidget* window, QWidget* paintTarget) {
  owner_ = window;
  paintTarget_ = paintTarget;
}

bool QtUi::OnGuiThread() const { return QThread::currentThread() == thread(); }

void QtUi::OnGui(std::function<void()> work) { RunOnGuiThread(this, std::move(work), GuiCall::DirectOnGuiThread); }

QMessageBox* QtUi::CreateBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons) {
  auto* box = new QMessageBox(owner_.data());
  box->setWindowTitle(QString::fromStdString(TitleOf(caption)));
  box->setText(QString::fromStdString(text));
  if (buttons == ui::BoxButtons::YesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setIcon(QMessageBox::Question);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  // Keyed by the same fallback title as openTitles_, so a box without a caption goes under "Error"
  // in both.
  shownBoxes_.emplace(TitleOf(caption), box);
  return box;
}

void QtUi::ForgetBox(const std::string& title) {
  core::MutexLock lock(openMutex_);
  auto it = openTitles_.find(title);
  // Erases one entry, not every entry of that title: with two "Error" boxes open, answering one
  // leaves a count of 1 and the title still counts as visible.
  if (it != openTitles_.end()) openTitles_.erase(it);
}

ui::BoxAnswer QtUi::ShowMessageBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons) {
  return Show(text, caption, buttons, false);
}

ui::BoxAnswer QtUi::ShowIncomingCallPrompt(const std::string& text, const std::string& caption) {
  return Show(text, caption, ui::BoxButtons::YesNo, true);
}

void QtUi::SetAttentionHandler(std::function<void(bool, bool)> handler) { attentionHandler_ = std::move(handler); }

void QtUi::StartVisualRing(QMessageBox* box) {
  // A wide high-contrast band around the text, flashing twice a second, the caller large.
  static const char* kPhases[2] = {
      "QMessageBox { background: #000000; border: 14px solid #ffd400; } QLabel { color: #ffffff; font-size: 22px; font-weight: bold; }",
      "QMessageBox { background: #000000; border: 14px solid #1e64ff; } QLabel { color: #ffffff; font-size: 22px; font-weight: bold; }"};
  box->setStyleSheet(kPhases[0]);
  box->raise();
  box->activateWindow();
  auto* timer = new QTimer(box);
  // Shared because the tick outlives this call; it starts at 0 to match the style set above and
  // the (true, false) sent to the handler below.
  auto phase = std::make_shared<int>(0);
  auto tick = [this, box, phase] {
    *phase ^= 1;
    box->setStyleSheet(kPhases[*phase]);
    if (owner_) SetUrgency(owner_, true);
    if (attentionHandler_) attentionHandler_(true, *phase == 1);
  };
  QObject::connect(timer, &QTimer::timeout, box, tick);
  // The flashing stops with the answer: a tick still due while the box waits to be deleted would
  // ask for attention again, and nothing would withdraw it.
  QObject::connect(box, &QMessageBox::finished, this, [this, timer] {
    timer->stop();
    if (owner_) SetUrgency(owner_, false);
    if (attentionHandler_) attentionHandler_(false, false);
  });
  // Each tick swaps the style, so yellow and blue together take 500 ms.
  timer->start(250);
  // The desktop's own attention state where a window manager offers one, and the urgency hint.
  if (owner_) QApplication::alert(owner_, 0);
  if (owner_) SetUrgency(owner_, true);
  if (attentionHandler_) attentionHandler_(true, false);
}

ui::BoxAnswer QtUi::Show(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons, bool ring) {
  if (auto automatic = autoAnswers_.AnswerFor(caption, buttons)) {
    ui::ProcessUiLog().AppendBox(caption, text, *automatic);
    return *automatic;
  }
  if (!OnGuiThread()) {
    struct Waiter {
      core::Mutex mutex;
      core::CondVar done;
      bool answered GUARDED_BY(mutex) = false;
      ui::BoxAnswer answer GUARDED_BY(mutex) = ui::BoxAnswer::Closed;
    };
    // Held by both the worker and the callback: the worker may return while the GUI thread is
    // still releasing the mutex, which must exist until then.
    auto waiter = std::make_shared<Waiter>();
    ShowWithoutWaiting(text, caption, buttons, ring, [waiter](ui::BoxAnswer answer) {
      core::MutexLock lock(waiter->mutex);
      waiter->answer = answer;
      waiter->answered = true;
      waiter->done.NotifyAll();
    });
    // The flag is tested before the first wait, so an answer that came earlier is not missed, and
    // again after each wake-up. The worker sleeps until the box is answered, so it must not hold a
    // lock the GUI thread needs. The callback's path has already logged the answer.
    core::MutexLock lock(waiter->mutex);
    while (!waiter->answered) waiter->done.Wait(waiter->mutex);
    return waiter->answer;
  }
  const std::string title = TitleOf(caption);
  {
    core::MutexLock lock(openMutex_);
    openTitles_.insert(title);
  }
  QMessageBox* box = CreateBox(text, caption, buttons);
  // Other work runs inside exec, and the owner window may be destroyed there and take its child
  // box along. The guard is then null and the delete does nothing.
  QPointer<QMessageBox> guard(box);
  if (ring) StartVisualRing(box);
  const ui::BoxAnswer answer = AnswerFromResult(box->exec());
  delete guard.data();
  ForgetBox(title);
  ui::ProcessUiLog().AppendBox(caption, text, answer);
  return answer;
}

void QtUi::ShowWithoutWaiting(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                              bool ring, ui::BoxAnswered answered) {
  const std::string title = TitleOf(caption);
  {
    core::MutexLock lock(openMutex_);
    // Counted on the calling thread, before the box exists, so that IsTopLevelWindowVisible is
    // true as soon as this call returns.
    openTitles_.insert(title);
  }
  RunOnGuiThread(
      this,
      [this, text, caption, buttons, ring, title, answered = std::move(answered)] {
        QMessageBox* box = CreateBox(text, caption, buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (ring) StartVisualRing(box);
        QObject::connect(box, &QMessageBox::finished, this, [this, text, caption, title, answered](int result) {
          const ui::BoxAnswer answer = AnswerFromResult(result);
          // Before the answer is handed on, so that a caller who then asks for this title no
          // longer finds this box.
          ForgetBox(title);
          ui::ProcessUiLog().AppendBox(caption, text, answer);
          if (answered) answered(answer);
        });
        box->show();
      });
}

void QtUi::PostMessageBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                          ui::BoxAnswered answered) {
  if (auto automatic = autoAnswers_.AnswerFor(caption, buttons)) {
    const ui::BoxAnswer answer = *automatic;
    // Queued rather than answered here, so the poster's callback runs on the GUI thread, as it
    // does for a box the user answers.
    Post([caption, text, answer, answered = std::move(answered)] {
      ui::ProcessUiLog().AppendBox(caption, text, answer);
      if (answered) answered(answer);
    });
    return;
  }
  ShowWithoutWaiting(text, caption, buttons, false, std::move(answered));
}

void QtUi::Post(std::function<void()> work) { RunOnGuiThread(this, std::move(work)); }

void QtUi::Beep(ui::BeepKind) {
  OnGui([] { QApplication::beep(); });
}

bool QtUi::IsTopLevelWindowVisible(const std::string& title) {
  core::MutexLock lock(openMutex_);
  // Knows only boxes, from the request to the answer; other windows are not looked up.
  return openTitles_.count(title) > 0;
}

void QtUi::CloseTopLevelWindow(const std::string& title) {
  // Always queued: a box a worker asked for is created by a call already queued before this one.
  RunOnGuiThread(this, [this, title] {
    auto [first, last] = shownBoxes_.equal_range(title);
    // done runs the finished handlers at once, and these may open or close boxes. The entries are
    // therefore copied out and erased before the first box is closed. A pointer is null if its box
    // was answered and deleted earlier.
    std::vector<QPointer<QMessageBox>> boxes;
    for (auto it = first; it != last; ++it) boxes.push_back(it->second);
    shownBoxes_.erase(first, last);
    for (auto& box : boxes) {
      if (box) box->done(-1);
    }
  });
}

void QtUi::SetTimer(int id, core::Milliseconds period) {
  OnGui([this, id, period] {
    // A reference to the map's slot, so the new timer is stored by the assignment. An id keeps one
    // timer and one connection: SetTimer(7) with 1000 ms and then 200 ms leaves a single timer
    // firing every 200 ms.
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
      timer = new QTimer();
      QObject::connect(timer, &QTimer::timeout, this, [this, id] { if (timerHandler_) timerHandler_(id); });
    }
    timer->start(static_cast<int>(period.value));
  });
}

void QtUi::KillTimer(int id) {
  OnGui([this, id] {
    auto it = timers_.find(id);
    // Stopped but kept for the next SetTimer. A worker's call is queued, so a tick may still come
    // after it returns.
    if (it != timers_.end()) it->second->stop();
  });
}

void QtUi::Invalidate(const std::optional<ui::Rect>& rect) {
  OnGui([this, rect] {
    if (!paintTarget_) return;
    if (rect) {
      // ui::Rect ends before right and bottom, while QRect's corner points are both inside: left
      // 10 and right 20 become columns 10 to 19.
      paintTarget_->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
    } else {
      paintTarget_->update();
    }
  });
}

void QtUi::SetTimerHandler(ui::TimerHandler handler) { timerHandler_ = std::move(handler); }

}  // namespace qt
