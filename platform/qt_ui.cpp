#include "platform/qt_ui.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <set>

namespace platform {
namespace {

// The caption a box without one of its own shows, as the platform's default error caption.
constexpr const char* kDefaultCaption = "Error";

BoxAnswer AnswerFromResult(int result) {
  switch (result) {
    case QMessageBox::Ok: return BoxAnswer::Ok;
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    default: return BoxAnswer::Closed;
  }
}

std::string TitleOf(const std::optional<std::string>& caption) { return caption.value_or(kDefaultCaption); }

}  // namespace

QtUi::QtUi(AutoAnswerRules autoAnswers) : autoAnswers_(std::move(autoAnswers)) {}

QtUi::~QtUi() {
  for (auto& [id, timer] : timers_) delete timer;
}

void QtUi::SetOwnerWindow(QWidget* window, QWidget* paintTarget) {
  owner_ = window;
  paintTarget_ = paintTarget;
}

bool QtUi::OnGuiThread() const { return QThread::currentThread() == thread(); }

void QtUi::OnGui(std::function<void()> work) {
  if (OnGuiThread()) {
    work();
  } else {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  }
}

QMessageBox* QtUi::CreateBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons) {
  auto* box = new QMessageBox(owner_.data());
  box->setWindowTitle(QString::fromStdString(TitleOf(caption)));
  box->setText(QString::fromStdString(text));
  if (buttons == BoxButtons::YesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setIcon(QMessageBox::Question);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  shownBoxes_.emplace(TitleOf(caption), box);
  return box;
}

void QtUi::ForgetBox(const std::string& title) {
  std::lock_guard<std::mutex> lock(openMutex_);
  auto it = openTitles_.find(title);
  if (it != openTitles_.end()) openTitles_.erase(it);
}

BoxAnswer QtUi::ShowMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons) {
  if (auto automatic = autoAnswers_.AnswerFor(caption, buttons)) {
    ProcessUiLog().AppendBox(caption, text, *automatic);
    return *automatic;
  }
  const std::string title = TitleOf(caption);
  {
    std::lock_guard<std::mutex> lock(openMutex_);
    openTitles_.insert(title);
  }
  BoxAnswer answer = BoxAnswer::Closed;
  if (OnGuiThread()) {
    QMessageBox* box = CreateBox(text, caption, buttons);
    QPointer<QMessageBox> guard(box);
    answer = AnswerFromResult(box->exec());
    delete guard.data();
  } else {
    struct Waiter {
      std::mutex mutex;
      std::condition_variable done;
      bool answered = false;
      BoxAnswer answer = BoxAnswer::Closed;
    };
    auto waiter = std::make_shared<Waiter>();
    QMetaObject::invokeMethod(
        this,
        [this, waiter, text, caption, buttons] {
          QMessageBox* box = CreateBox(text, caption, buttons);
          box->setAttribute(Qt::WA_DeleteOnClose);
          QObject::connect(box, &QMessageBox::finished, box, [waiter](int result) {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->answer = AnswerFromResult(result);
            waiter->answered = true;
            waiter->done.notify_all();
          });
          box->show();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->done.wait(lock, [&] { return waiter->answered; });
    answer = waiter->answer;
  }
  ForgetBox(title);
  ProcessUiLog().AppendBox(caption, text, answer);
  return answer;
}

void QtUi::Beep(BeepKind) {
  OnGui([] { QApplication::beep(); });
}

bool QtUi::IsTopLevelWindowVisible(const std::string& title) {
  std::lock_guard<std::mutex> lock(openMutex_);
  return openTitles_.count(title) > 0;
}

void QtUi::CloseTopLevelWindow(const std::string& title) {
  // Always queued: a box a worker asked for is created by a call already queued before this one.
  QMetaObject::invokeMethod(
      this,
      [this, title] {
        auto [first, last] = shownBoxes_.equal_range(title);
        std::vector<QPointer<QMessageBox>> boxes;
        for (auto it = first; it != last; ++it) boxes.push_back(it->second);
        shownBoxes_.erase(first, last);
        for (auto& box : boxes) {
          if (box) box->done(-1);
        }
      },
      Qt::QueuedConnection);
}

void QtUi::SendCommand(int id, intptr_t param) {
  if (OnGuiThread()) {
    if (commandHandler_) commandHandler_(id, param);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, id, param] { if (commandHandler_) commandHandler_(id, param); }, Qt::BlockingQueuedConnection);
}

void QtUi::SetTimer(int id, unsigned milliseconds) {
  OnGui([this, id, milliseconds] {
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
      timer = new QTimer();
      QObject::connect(timer, &QTimer::timeout, this, [this, id] { if (timerHandler_) timerHandler_(id); });
    }
    timer->start(static_cast<int>(milliseconds));
  });
}

void QtUi::KillTimer(int id) {
  OnGui([this, id] {
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second->stop();
  });
}

void QtUi::Invalidate(const std::optional<Rect>& rect) {
  OnGui([this, rect] {
    if (!paintTarget_) return;
    if (rect) {
      paintTarget_->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
    } else {
      paintTarget_->update();
    }
  });
}

void QtUi::SetCommandHandler(CommandHandler handler) { commandHandler_ = std::move(handler); }
void QtUi::SetTimerHandler(TimerHandler handler) { timerHandler_ = std::move(handler); }

}  // namespace platform
