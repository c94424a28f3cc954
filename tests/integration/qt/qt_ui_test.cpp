// The Qt message boxes, commands and timers, under the offscreen platform: boxes asked for by
// worker threads close in any order, commands run on the GUI thread while the sender waits.
#include "qt/qt_ui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ui::BoxAnswer;
using ui::BoxButtons;

// Runs the GUI event loop until the condition holds or the time runs out.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  // The condition is tested before the deadline, so one that already holds succeeds without
  // handling any event. processEvents does not wait for new events here, so the loop polls.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Gives null when no visible box has the title; hidden boxes are passed over. It touches widgets,
// so it is called on the GUI thread only.
QMessageBox* OpenBox(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr && box->isVisible() && box->windowTitle() == title) return box;
  }
  return nullptr;
}

// The box must have the button asked for, since button() gives null for one it lacks.
void Click(QMessageBox* box, QMessageBox::StandardButton which) { box->button(which)->click(); }

TEST(QtUi, WorkerBoxesCloseInAnyOrder) {
  qt::QtUi ui(ui::AutoAnswerRules{});
  auto first = std::async(std::launch::async, [&] {
    return ui.ShowMessageBox("Incoming call from 1 (A).\n\n Accept?", std::string("First"), BoxButtons::YesNo);
  });
  auto second = std::async(std::launch::async, [&] { return ui.ShowMessageBox("Second text", std::string("Second"), BoxButtons::Ok); });
  // Both workers are blocked in ShowMessageBox, and their boxes appear only while this thread
  // handles events.
  ASSERT_TRUE(PumpUntil([] { return OpenBox("First") && OpenBox("Second"); }));
  EXPECT_TRUE(ui.IsTopLevelWindowVisible("First"));
  EXPECT_EQ(OpenBox("Second")->text(), "Second text");

  // The box opened first is answered last: the second worker is free before it.
  Click(OpenBox("Second"), QMessageBox::Ok);
  // A wait of zero only polls the future; a blocking get() here would stop the event loop that has
  // to release the worker.
  ASSERT_TRUE(PumpUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(second.get(), BoxAnswer::Ok);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  Click(OpenBox("First"), QMessageBox::No);
  ASSERT_TRUE(PumpUntil([&] { return first.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(first.get(), BoxAnswer::No);
  EXPECT_FALSE(ui.IsTopLevelWindowVisible("First"));
}

TEST(QtUi, ClosingAWindowByTitleAnswersClosed) {
  qt::QtUi ui(ui::AutoAnswerRules{});
  auto prompt = std::async(std::launch::async, [&] {
    return ui.ShowMessageBox("Incoming call", std::string("Connection"), BoxButtons::YesNo);
  });
  ASSERT_TRUE(PumpUntil([] { return OpenBox("Connection") != nullptr; }));
  EXPECT_TRUE(ui.IsTopLevelWindowVisible("Connection"));
  // The join holds up the GUI thread, so CloseTopLevelWindow has to return without waiting for
  // that thread's event loop.
  std::thread([&] { ui.CloseTopLevelWindow("Connection"); }).join();
  ASSERT_TRUE(PumpUntil([&] { return prompt.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(prompt.get(), BoxAnswer::Closed);
  EXPECT_FALSE(ui.IsTopLevelWindowVisible("Connection"));
}

TEST(QtUi, ABoxOfTheGuiThreadRunsItsOwnLoop) {
  qt::QtUi ui(ui::AutoAnswerRules{});
  // Set before the box is shown, because ShowMessageBox does not return until it is answered; the
  // box's own loop fires this timer. A box without a caption is found under the title "Error".
  QTimer::singleShot(50, [] {
    if (QMessageBox* box = OpenBox("Error")) Click(box, QMessageBox::Ok);
  });
  EXPECT_EQ(ui.ShowMessageBox("TCP Binding Error", std::nullopt, BoxButtons::Ok), BoxAnswer::Ok);
}

TEST(QtUi, TimersSetFromAWorkerFireOnTheGuiThreadUntilKilled) {
  qt::QtUi ui(ui::AutoAnswerRules{});
  std::atomic<int> expiries{0};
  std::atomic<bool> onGui{true};
  ui.SetTimerHandler([&](int id) {
    if (id == 123) ++expiries;
    // Once false it stays false, so a single expiry on another thread is enough to fail the test.
    onGui = onGui && QThread::currentThread() == QApplication::instance()->thread();
  });
  std::thread([&] { ui.SetTimer(123, core::Milliseconds{10}); }).join();
  // Three expiries from one SetTimer show that the timer repeats.
  ASSERT_TRUE(PumpUntil([&] { return expiries >= 3; }));
  EXPECT_TRUE(onGui);
  std::thread([&] { ui.KillTimer(123); }).join();
  // Lets whatever was already queued for this thread run before the count is taken.
  QApplication::processEvents();
  const int stoppedAt = expiries;
  // The condition never holds, so this handles events for the full 100 ms, about ten periods of
  // the killed timer.
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(expiries, stoppedAt);
}

TEST(QtUi, AutomaticAnswersAreLoggedWithoutShowingABox) {
  const std::string path = ::testing::TempDir() + "/orvane_qt_ui_log.jsonl";
  // Removes what an earlier run left, so that the first two lines read below come from this one.
  std::remove(path.c_str());
  ui::ProcessUiLog().Open(path);
  // The caption "Connection" is answered no, and the box without a caption falls to the * rule,
  // ok.
  qt::QtUi ui(ui::AutoAnswerRules::Parse("Connection=no,*=ok"));
  auto answer = std::async(std::launch::async, [&] {
    return ui.ShowMessageBox("Incoming call", std::string("Connection"), BoxButtons::YesNo);
  });
  // This blocks the GUI thread without handling events, so it returns only if the automatic answer
  // needs nothing from that thread. It also puts the worker's line first in the log.
  EXPECT_EQ(answer.get(), BoxAnswer::No);
  EXPECT_EQ(ui.ShowMessageBox("UDP Binding Error", std::nullopt, BoxButtons::Ok), BoxAnswer::Ok);
  EXPECT_EQ(OpenBox("Connection"), nullptr);
  ui::ProcessUiLog().Open("");
  std::ifstream in(path);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, R"({"kind":"box","caption":"Connection","text":"Incoming call","answer":"no"})");
  // A missing caption is logged as null, not as the title a shown box would bear.
  EXPECT_EQ(second, R"({"kind":"box","caption":null,"text":"UDP Binding Error","answer":"ok"})");
}

}  // namespace

// The tests need their own main: widgets require a QApplication, and the thread that makes it is
// the GUI thread, on which the test bodies then run.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
