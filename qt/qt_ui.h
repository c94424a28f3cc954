// The Qt implementation of the main window's platform services.
//
// Created on the GUI thread after QApplication. Boxes asked for by the GUI thread with
// ShowMessageBox run in exec(); every other box is shown by the GUI thread without a nested loop,
// and its finished signal wakes the waiting worker or runs the poster's answer, so answering one
// box never waits for another. Posted work is queued to the GUI thread (through gui_handover.h);
// timers live on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "ui/ui.h"
#include "ui/ui_log.h"

class QMessageBox;

namespace qt {

class QtUi final : public QObject, public ui::Ui {
 public:
  explicit QtUi(ui::AutoAnswerRules autoAnswers);
  ~QtUi() override;

  // The window that owns every box, and the widget whose client rectangles Invalidate repaints;
  // GUI thread only.
  void SetOwnerWindow(QWidget* window, QWidget* paintTarget);

  ui::BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption,
                           ui::BoxButtons buttons) override;
  ui::BoxAnswer ShowIncomingCallPrompt(const std::string& text, const std::string& caption) override;
  void PostMessageBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                      ui::BoxAnswered answered) override;
  void Post(std::function<void()> work) override;
  // Shows or hides the main window's own "Incoming call" sign, in the ring's phase; GUI thread.
  void SetAttentionHandler(std::function<void(bool active, bool phase)> handler);
  void Beep(ui::BeepKind kind) override;
  bool IsTopLevelWindowVisible(const std::string& title) override;
  void CloseTopLevelWindow(const std::string& title) override;
  void SetTimer(int id, core::Milliseconds period) override;
  void KillTimer(int id) override;
  void Invalidate(const std::optional<ui::Rect>& rect) override;
  void SetTimerHandler(ui::TimerHandler handler) override;

 private:
  bool OnGuiThread() const;
  // Runs work on the GUI thread: at once when already there, else queued.
  void OnGui(std::function<void()> work);
  QMessageBox* CreateBox(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons);
  ui::BoxAnswer Show(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons, bool ring);
  // Counts the box open at once and shows it from the GUI thread without a nested loop; answered
  // runs there with the answer, after the UI log has it. Any thread.
  void ShowWithoutWaiting(const std::string& text, const std::optional<std::string>& caption, ui::BoxButtons buttons,
                          bool ring, ui::BoxAnswered answered);
  // The visual ring on an open prompt, until it closes; GUI thread.
  void StartVisualRing(QMessageBox* box);
  void ForgetBox(const std::string& title);

  const ui::AutoAnswerRules autoAnswers_;
  QPointer<QWidget> owner_;        // GUI thread only
  QPointer<QWidget> paintTarget_;  // GUI thread only

  core::Mutex openMutex_;
  std::multiset<std::string> openTitles_ GUARDED_BY(openMutex_);  // boxes asked for and not yet answered
  std::multimap<std::string, QPointer<QMessageBox>> shownBoxes_;  // GUI thread only

  std::function<void(bool, bool)> attentionHandler_;  // GUI thread only
  ui::TimerHandler timerHandler_;          // GUI thread only
  std::map<int, QTimer*> timers_;      // GUI thread only
};

}  // namespace qt
