#include "qt/gui_handover.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <deque>
#include <memory>

#include "core/mutex.h"

namespace qt {
namespace {

// A worker that waits for its work to have run.
struct Completion {
  core::Mutex mutex;
  core::CondVar done;
  bool finished GUARDED_BY(mutex) = false;

  void Finish() {
    core::MutexLock lock(mutex);
    finished = true;
    done.NotifyAll();
  }
  void Wait() {
    core::MutexLock lock(mutex);
    while (!finished) done.Wait(mutex);
  }
};

struct Handover {
  QPointer<QObject> context;
  std::function<void()> work;
  std::shared_ptr<Completion> completion;  // set for a blocking call
};

// Lives on the GUI thread; its slot runs what was handed over.
class HandoverQueue final : public QObject {
  Q_OBJECT

 public:
  // Any thread.
  void Add(Handover handover) {
    bool wake = false;
    {
      core::MutexLock lock(mutex_);
      waiting_.push_back(std::move(handover));
      // One wake-up at a time is enough: the slot takes everything that waits.
      wake = !wakePending_;
      wakePending_ = true;
    }
    if (wake) QMetaObject::invokeMethod(this, "RunWaiting", Qt::QueuedConnection);
  }

  Q_INVOKABLE void RunWaiting() {
    std::deque<Handover> ready;
    {
      core::MutexLock lock(mutex_);
      ready.swap(waiting_);
      wakePending_ = false;
    }
    for (Handover& h : ready) {
      if (h.context) h.work();
      if (h.completion) h.completion->Finish();
    }
  }

 private:
  core::Mutex mutex_;
  std::deque<Handover> waiting_ GUARDED_BY(mutex_);
  bool wakePending_ GUARDED_BY(mutex_) = false;
};

// Process-wide: the Qt application's one GUI thread. Made on first use, by the GUI thread through
// PrepareGuiHandover (moved to it should another
// thread come first); never destroyed, as workers may hand over work until the process is gone.
HandoverQueue& TheQueue() {
  static HandoverQueue* queue = [] {
    auto* q = new HandoverQueue();
    if (QCoreApplication* app = QCoreApplication::instance()) q->moveToThread(app->thread());
    return q;
  }();
  return *queue;
}

}  // namespace

void RunOnGuiThread(QObject* context, std::function<void()> work, GuiCall call) {
  if (context == nullptr) return;
  const bool onGuiThread = QThread::currentThread() == context->thread();
  if (onGuiThread && call != GuiCall::Queued) {
    work();
    return;
  }
  std::shared_ptr<Completion> completion = call == GuiCall::Blocking ? std::make_shared<Completion>() : nullptr;
  TheQueue().Add(Handover{QPointer<QObject>(context), std::move(work), completion});
  if (completion) completion->Wait();
}

void PrepareGuiHandover() { TheQueue(); }

}  // namespace qt

#include "gui_handover.moc"
