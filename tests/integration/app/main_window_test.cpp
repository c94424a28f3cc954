// The main window under Qt's offscreen platform: its initial state, the views, the chat panel,
// the status line, the calling indicator, painting, and a call brought up and released by a real
// call session (the GUI thread's loop and timers, the media graph with the test camera, real
// boxes) whose network is a recorder.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/call_services.h"
#include "app/dialogs.h"
#include "app/main_window_layout.h"
#include "call/live_ports.h"
#include "call/session_receiver.h"
#include "app/activity_detector.h"
#include "core/phone_state.h"
#include "media/test_scene.h"
#include "net/network.h"
#include "protocol/wire_protocol.h"
#include "qt/qt_dialogs.h"
#include "qt/qt_main_window.h"
#include "qt/qt_ui.h"
#include "qt/qt_video_surface.h"
#include "services/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/encoded_scene.h"
#include "tests/support/fake_call_ports.h"
#include "ui/ui_log.h"
#include "video/encoder_stage.h"
#include "video/media_graph.h"

namespace {

using namespace std::chrono_literals;

qt::QtMainWindow* g_window = nullptr;
qt::QtUi* g_ui = nullptr;
qt::QtDialogWindows* g_dialogs = nullptr;
std::string g_uiLog;
call::CallSession* g_session = nullptr;  // the current test's

void Pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until the condition holds, or for the timeout at most; whether it holds.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition() && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

// Paints the window over and over while the camera writes the preview, as a busy desktop would:
// a paint between the camera's lock and its copy shows the preview unguarded (the sanitizers
// catch it).
void PaintWhilePumping(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    g_window->ClientArea()->repaint();
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
}

QColor PixelAt(int x, int y) {
  g_window->ClientArea()->repaint();
  return g_window->ClientArea()->grab().toImage().pixelColor(x, y);
}

QPoint Centre(const ui::Rect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

const protocol::PeerInfoFields kBob{true, "12063331234", "Bob", 1, "198.51.100.9", 8200, "203.0.113.7", 8200};
// Where Bob's messages come from: the address and port his PeerInfo names.
const platform::Ipv4Endpoint kBobAt{(198u << 24) | (51u << 16) | (100u << 8) | 9u, 8200};
const call::Origin kFromBob{net::Transport::Udp, kBobAt, false};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    g_session = &session_;
    window_.Attach(g_window, &session_, &video_);
    Pump(50ms);
  }
  void TearDown() override {
    session_.Handle(call::ReleaseCommand{});
    Pump(100ms);
    g_session = nullptr;
  }
  // This side calls Bob, whose phone answers.
  void CallBob() {
    session_.Handle(call::PeerInfoArrived{kBob});
    session_.Handle(call::CallAcceptArrived{protocol::SetupBody{"12063331234", "198.51.100.9", 8200, "Bob", 1005, 176, 144}, kFromBob});
  }

  core::PhoneState phone_;
  call::LiveLoop loop_{*g_ui};
  testing_support::FakeTransport transport_;
  // The phone's network, not started: the dialogs' user list; its senders send nothing.
  net::Network network_{phone_, net::NetworkConfig{}};
  video::VideoService video_{false, call::NetworkPeerWays(network_)};
  call::LiveMedia media_{video_, network_};
  app::PhoneAlerts alerts_{*g_ui};
  testing_support::FakeJournal journal_;
  const std::string configDir_ = ::testing::TempDir() + "/orvane_main_window_config";
  app::Identity identity_{*g_ui, configDir_, phone_.own};
  app::Dialogs dialogs_{*g_ui, g_dialogs, phone_, identity_, network_.Directory(), ""};
  app::ActivityDetector detector_;
  app::MainWindow window_{*g_ui, g_dialogs, phone_, dialogs_, detector_};
  call::CallSession session_{phone_, call::Ports{&loop_, &transport_, &media_, &window_, &alerts_, &journal_}};
};

TEST_F(MainWindow, StartsInViewOneWithTheIdlePicture) {
  const app::MainWindowState s = window_.CurrentState();
  EXPECT_EQ(s.view, 1);
  EXPECT_EQ(s.chatPanelMode, 0);
  EXPECT_TRUE(s.statusLineShown);
  EXPECT_EQ(g_window->ControlText(ui::IDC_STATUS), "Disconnected, 0:00");
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_STATUS));
  for (int id : {ui::IDC_CHAT_LIST, ui::IDC_CHAT_EDIT, ui::IDC_CHAT_SEND, ui::IDC_CHAT_EXPAND, ui::IDC_CHAT_SHRINK,
                 ui::IDC_CALLING, ui::IDC_CANCEL_CALL}) {
    EXPECT_FALSE(g_window->ControlShown(id)) << id;
  }
  EXPECT_EQ(g_window->ToolbarButtonPicture(5), 6);
  EXPECT_EQ(s.videoRect.right - s.videoRect.left, 176);
  EXPECT_EQ(s.previewRect.right - s.previewRect.left, 88);
  // Outside the two boxes the background; inside, the drawn signer.
  EXPECT_EQ(PixelAt(5, 40), QColor(50, 50, 50));
  EXPECT_NE(PixelAt(Centre(s.videoRect).x(), Centre(s.videoRect).y()), QColor(50, 50, 50));
  EXPECT_NE(PixelAt(Centre(s.previewRect).x(), Centre(s.previewRect).y()), QColor(50, 50, 50));
  EXPECT_EQ(g_window->ClientWidth(), app::kClientWidth);
  EXPECT_EQ(g_window->ClientHeight(), app::kClientHeight);
}

TEST_F(MainWindow, CommandsSwitchViewsPanelsAndTheStatusLine) {
  std::vector<int> pictures;
  for (int i = 0; i < 4; ++i) {
    window_.HandleCommand(ui::IDM_NEXT_VIEW);
    pictures.push_back(g_window->ToolbarButtonPicture(5));
  }
  EXPECT_EQ(pictures, (std::vector<int>{7, 7, 5, 6}));
  EXPECT_EQ(window_.CurrentState().view, 1);

  window_.HandleCommand(ui::IDM_NEXT_VIEW);  // view 2: the preview stays 144 high at the bottom
  const int bottom = window_.CurrentState().videoRect.bottom;
  window_.HandleCommand(ui::IDM_TOGGLE_STATUS);
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_STATUS));
  EXPECT_EQ(window_.CurrentState().videoRect.bottom, bottom + 15);
  EXPECT_EQ(window_.CurrentState().previewRect.bottom - window_.CurrentState().previewRect.top, 144);
  window_.HandleCommand(ui::IDM_TOGGLE_STATUS);

  window_.HandleCommand(ui::IDM_TOGGLE_CHAT);
  EXPECT_EQ(window_.CurrentState().chatPanelMode, 1);
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_CHAT_LIST));
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_CHAT_EXPAND));
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_CHAT_SHRINK));
  window_.HandleCommand(ui::IDC_CHAT_EXPAND);
  EXPECT_EQ(window_.CurrentState().chatPanelMode, 2);
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_CHAT_SHRINK));
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_CHAT_EXPAND));
  window_.HandleCommand(ui::IDC_CHAT_SHRINK);
  EXPECT_EQ(window_.CurrentState().chatPanelMode, 1);
  window_.HandleCommand(ui::IDM_TOGGLE_CHAT);
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_CHAT_LIST));
  window_.SetView(1);
}

TEST_F(MainWindow, AHiddenLocalPictureIsAGreyBox) {
  window_.HandleCommand(ui::IDM_TOGGLE_LOCAL_VIDEO);
  EXPECT_TRUE(core::Get(phone_.localVideoHidden));
  const QPoint c = Centre(window_.CurrentState().previewRect);
  EXPECT_EQ(PixelAt(c.x(), c.y()), QColor(100, 100, 100));
  window_.HandleCommand(ui::IDM_TOGGLE_LOCAL_VIDEO);
  EXPECT_NE(PixelAt(c.x(), c.y()), QColor(100, 100, 100));
}

TEST_F(MainWindow, CallingIndicatorAnimationAndDialGuard) {
  session_.Handle(call::PeerInfoArrived{kBob});
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_CALLING));
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_CANCEL_CALL));
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    session_.Handle(call::TimerFired{call::IDT_CALLING_ANIMATION});
    texts.push_back(g_window->ControlText(ui::IDC_CALLING));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"\nCalling.", "\n Calling..", "\n  Calling...", "\nCalling."}));
  window_.HandleCommand(ui::IDM_DIAL);
  Pump(100ms);
  EXPECT_EQ(testing_support::ReadFile(g_uiLog).find("Connection is active!"), std::string::npos)
      << "Dial does nothing while the calling indicator is visible";
  window_.HandleCommand(ui::IDC_CANCEL_CALL);
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_CALLING));
  CallBob();
  ASSERT_TRUE(session_.CallUp()) << "an answer after Cancel still brings the call up";
  window_.HandleCommand(ui::IDM_DIAL);
  EXPECT_NE(testing_support::ReadFile(g_uiLog).find("Connection is active! Please disconnect first."), std::string::npos);
}

// What the window shows on the screen: its backing store, not a fresh paint of every pixel.
QColor ShownPixelAt(int x, int y) {
  const QPoint at = g_window->ClientArea()->mapTo(g_window, QPoint(x, y));
  return g_window->screen()->grabWindow(g_window->winId()).toImage().pixelColor(at);
}

TEST_F(MainWindow, ACallComesUpCountsAndIsReleased) {
  setenv("ORVANE_CAMERA", "test", 1);
  // The caller's indicator goes once the call is up; its place must not keep its pixels although
  // a running call's paint only refreshes the preview.
  session_.Handle(call::PeerInfoArrived{kBob});
  Pump(200ms);
  const ui::Rect indicator = g_window->ControlRect(ui::IDC_CALLING);
  EXPECT_NE(ShownPixelAt(indicator.left + 2, indicator.top + 30), QColor(50, 50, 50));
  session_.Handle(call::CallAcceptArrived{protocol::SetupBody{"12063331234", "198.51.100.9", 8200, "Bob", 1005, 176, 144}, kFromBob});
  Pump(200ms);
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_CALLING));
  EXPECT_EQ(ShownPixelAt(indicator.left + 2, indicator.top + 30), QColor(50, 50, 50));
  EXPECT_TRUE(core::Get(phone_.call.up));
  EXPECT_TRUE(session_.GraphRunning());
  EXPECT_EQ(g_window->ControlText(ui::IDC_STATUS), "Connected to 12063331234, 0:00");
  for (int i = 0; i < 65; ++i) session_.Handle(call::TimerFired{call::IDT_CALL_CLOCK});
  EXPECT_EQ(g_window->ControlText(ui::IDC_STATUS), "Connected to 12063331234, 1:05");
  PaintWhilePumping(1500ms);
  // The preview shows the camera: the local scene's counter reads back from the window.
  const ui::Rect preview = window_.CurrentState().previewRect;
  EXPECT_NE(PixelAt(Centre(preview).x(), Centre(preview).y()), QColor(50, 50, 50));
  EXPECT_NE(video_.Graph().renderer, nullptr);
  EXPECT_EQ(video_.Graph().renderer->Received(), 1) << "black until the peer's first picture, whatever the camera does";

  // The release question is answered Yes by the automatic answers.
  const std::string lasted = app::StatusLineText(session_.CallSeconds(), "");
  window_.HandleCommand(ui::IDM_RELEASE);
  Pump(200ms);
  EXPECT_FALSE(session_.CallUp());
  EXPECT_EQ(transport_.Of("CallRelease").size(), 1u);
  EXPECT_EQ(video_.Graph().graph, nullptr);
  EXPECT_EQ(g_window->ControlText(ui::IDC_STATUS), lasted) << "the last call's duration stays";
}

std::vector<uint8_t> ChatText(const std::u16string& text) {
  const protocol::OutgoingMessage m = protocol::BuildChatText(text, 1);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

// A chat line arriving on a receive thread reaches the list through the main thread.
void Receive(const std::vector<uint8_t>& message) {
  call::SessionReceiver receiver(*g_session);
  std::thread receiveThread([&] { receiver.OnCallMessage(protocol::MessageView{message.data(), message.size()}, net::Transport::Udp, kBobAt);
  });
  receiveThread.join();
  Pump(50ms);
}

TEST_F(MainWindow, ChatLinesGoOutAndComeIn) {
  g_window->SetControlText(ui::IDC_CHAT_EDIT, "kept");
  window_.HandleCommand(ui::IDC_CHAT_SEND_COMMAND);
  EXPECT_EQ(g_window->ControlText(ui::IDC_CHAT_EDIT), "kept") << "with the panel hidden Send does nothing";
  window_.HandleCommand(ui::IDM_TOGGLE_CHAT);
  window_.HandleCommand(ui::IDC_CHAT_SEND_COMMAND);
  EXPECT_EQ(g_window->ControlText(ui::IDC_CHAT_EDIT), "");
  const std::vector<std::string> beforeTheCall = g_window->ListLines(ui::IDC_CHAT_LIST);
  EXPECT_EQ(beforeTheCall, std::vector<std::string>{"--No connection established--"});
  CallBob();
  transport_.chatGoesOut = false;
  g_window->SetControlText(ui::IDC_CHAT_EDIT, "hello there");
  window_.HandleCommand(ui::IDC_CHAT_SEND_COMMAND);
  transport_.chatGoesOut = true;
  g_window->SetControlText(ui::IDC_CHAT_EDIT, "again");
  window_.HandleCommand(ui::IDC_CHAT_SEND_COMMAND);
  Receive(ChatText(u"gr\u00fc\u00df dich"));
  Receive(ChatText(u""));
  Receive({0x11, 50, 6, 0, 1, 0});  // no text at all: nothing shown
  session_.Handle(call::ReleaseCommand{});
  Pump(200ms);
  ASSERT_FALSE(session_.CallUp());
  Receive(ChatText(u"after the call"));
  EXPECT_EQ(g_window->ListLines(ui::IDC_CHAT_LIST),
            (std::vector<std::string>{"--Message could not be sent--", "Me> again", "You> gr\u00fc\u00df dich", "You> "}))
      << "the history starts empty with the call";
  EXPECT_EQ(transport_.Of("ChatText").at(1).text, u"again");
  const std::string log = testing_support::ReadFile(g_uiLog);
  EXPECT_NE(log.find(R"({"kind":"chat","text":"You> )"), std::string::npos);
  window_.HandleCommand(ui::IDM_TOGGLE_CHAT);
}

// With a peer that takes text as it is typed: the peer's line opens the closed panel and grows in
// its own line above the input; what this side types goes out as it is typed, and Send finishes it.
TEST_F(MainWindow, ThePeersLiveLineOpensThePanelAndTypingGoesOutAsItIsTyped) {
  CallBob();
  session_.Handle(call::PeerTakesLiveText{kFromBob});
  ASSERT_FALSE(g_window->ControlShown(ui::IDC_CHAT_LIST));
  session_.Handle(call::LiveTextArrived{protocol::LiveTextFields{1, {protocol::LiveTextRecord{0, false, "hel"}}}, kFromBob});
  Pump(50ms);
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_CHAT_LIST)) << "the panel opened by itself";
  EXPECT_TRUE(g_window->ControlShown(ui::IDC_LIVE_LINE));
  EXPECT_EQ(g_window->ControlText(ui::IDC_LIVE_LINE), "You> hel");
  EXPECT_EQ(g_window->ControlRect(ui::IDC_LIVE_LINE).top, g_window->ControlRect(ui::IDC_CHAT_LIST).bottom);
  EXPECT_EQ(g_window->ControlRect(ui::IDC_LIVE_LINE).bottom, g_window->ControlRect(ui::IDC_CHAT_EDIT).top);
  EXPECT_NE(testing_support::ReadFile(g_uiLog).find(R"({"kind":"live","who":"peer","text":"hel"})"), std::string::npos);

  g_window->SetControlText(ui::IDC_CHAT_EDIT, "on my way");
  ASSERT_FALSE(transport_.liveTextSent.empty());
  EXPECT_EQ(protocol::ParseLiveText(transport_.liveTextSent.back().View())->records.at(0).text, "on my way");
  window_.HandleCommand(ui::IDC_CHAT_SEND_COMMAND);
  EXPECT_EQ(g_window->ControlText(ui::IDC_CHAT_EDIT), "");
  EXPECT_EQ(g_window->ListLines(ui::IDC_CHAT_LIST), std::vector<std::string>{"Me> on my way"});
  EXPECT_TRUE(transport_.Of("ChatText").empty());

  session_.Handle(call::ReleaseCommand{});
  Pump(200ms);
  EXPECT_FALSE(g_window->ControlShown(ui::IDC_LIVE_LINE)) << "the next call starts without a live line";
  window_.HandleCommand(ui::IDM_TOGGLE_CHAT);
}

TEST_F(MainWindow, ReleasingAsksOnlyDuringACall) {
  const std::string question =
      R"({"kind":"box","caption":"Connection","text":"Do you want to release the call?","answer":"yes"})";
  const size_t asked = testing_support::Count(testing_support::ReadFile(g_uiLog), question);
  window_.HandleCommand(ui::IDM_RELEASE);
  Pump(100ms);
  EXPECT_EQ(testing_support::Count(testing_support::ReadFile(g_uiLog), question), asked) << "no call: no question";
  CallBob();
  for (int i = 0; i < 61; ++i) session_.Handle(call::TimerFired{call::IDT_CALL_CLOCK});
  window_.HandleCommand(ui::IDM_RELEASE);
  PumpUntil([&] { return testing_support::Count(testing_support::ReadFile(g_uiLog), question) == asked + 1 && !core::Get(phone_.call.up); });
  EXPECT_EQ(testing_support::Count(testing_support::ReadFile(g_uiLog), question), asked + 1);
  EXPECT_FALSE(core::Get(phone_.call.up));
  EXPECT_EQ(g_window->ControlText(ui::IDC_STATUS).rfind("Disconnected, 1:0", 0), 0u) << "the last call's duration stays";
}

TEST_F(MainWindow, AnIncomingPromptRingsVisuallyUntilItCloses) {
  // A UI without automatic answers, so that the prompt stays open.
  qt::QtUi ui(ui::AutoAnswerRules{});
  ui.SetOwnerWindow(g_window, g_window->ClientArea());
  ui.SetAttentionHandler([](bool active, bool phase) { g_window->ShowIncomingCallAlert(active, phase); });
  std::atomic<bool> answered{false};
  std::thread incoming([&] {
    ui.ShowIncomingCallPrompt("Incoming call from 12063330097 (Peter).\n\n Accept?", "Connection");
    answered = true;
  });
  Pump(300ms);
  EXPECT_TRUE(ui.IsTopLevelWindowVisible("Connection")) << "the Connection window test still finds it";
  EXPECT_TRUE(g_window->IncomingCallAlertShown());
  QString styles;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Connection" && w->isVisible()) styles += w->styleSheet();
  }
  EXPECT_TRUE(styles.contains("border: 14px solid")) << styles.toStdString();
  ui.CloseTopLevelWindow("Connection");
  while (!answered) QApplication::processEvents(QEventLoop::AllEvents, 5);
  incoming.join();
  Pump(50ms);
  EXPECT_FALSE(g_window->IncomingCallAlertShown()) << "the sign goes with the prompt";
}

TEST_F(MainWindow, TheSettingsDialogShowsAndSetsTheEncoderParameters) {
  const int bitrate = video_.Settings().Get("BITRATE");
  std::string shown;
  QTimer::singleShot(200, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Settings");
    auto edits = dialog->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    shown = edits[0]->text().toStdString();
    edits[0]->setText("48");
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == "OK") button->click();
    }
  });
  window_.HandleCommand(ui::IDM_SETTINGS);
  EXPECT_EQ(shown, std::to_string(bitrate));
  EXPECT_EQ(video_.Settings().Get("BITRATE"), 48);
  video_.Settings().Set("BITRATE", bitrate);
}

// Acts on the modal dialog titled title once it has opened (the dialogs run their own loops).
void WhenDialogOpens(const QString& title, std::function<void(QDialog*)> act) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [=] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog->windowTitle() != title) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start(20);
}

QPushButton* ButtonOf(QDialog* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// The real Contacts dialog: Sign calls the chosen contact; Escape and the close box afterwards
// back out as Cancel does, and call nobody (before, they called the last chosen contact again).
TEST_F(MainWindow, EscapeAndTheCloseBoxInContactsCallNobody) {
  ASSERT_TRUE(network_.Directory().AllocateOnlineDb());
  net::OnlineDb* db = network_.Directory().Users();
  db->entries[0].phoneNumber.Set("12063331234");
  db->entries[0].userName.Set("Bob");
  core::Put(db->entries[0].status, 1);
  core::Put(db->count, 1);

  WhenDialogOpens("Contacts", [](QDialog* d) { ButtonOf(d, "Sign")->click(); });
  EXPECT_TRUE(dialogs_.DialContacts());
  ASSERT_EQ(transport_.Of("LookupReq").size(), 1u) << "Sign calls Bob";
  session_.Handle(call::CancelCommand{});
  Pump(100ms);

  const std::pair<const char*, std::function<void(QDialog*)>> ways[] = {
      {"Escape", [](QDialog* d) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d, &escape);
       }},
      {"the close box", [](QDialog* d) { d->close(); }},
      {"Cancel", [](QDialog* d) { ButtonOf(d, "Cancel")->click(); }},
  };
  for (const auto& [way, act] : ways) {
    SCOPED_TRACE(way);
    WhenDialogOpens("Contacts", act);
    EXPECT_FALSE(dialogs_.DialContacts());
    Pump(100ms);
    EXPECT_EQ(transport_.Of("LookupReq").size(), 1u) << "no call";
    // The dial dialog backs out the same ways, with a number typed.
    bool dialOpened = false;
    WhenDialogOpens("IP Address", [act = act, &dialOpened](QDialog* d) {
      dialOpened = true;
      d->findChild<QLineEdit*>()->setText("2063331234");
      act(d);
    });
    dialogs_.BeginDial();
    Pump(100ms);
    EXPECT_TRUE(dialOpened);
    EXPECT_EQ(transport_.Of("LookupReq").size(), 1u) << "no call from the dial dialog";
  }
}

// The real Settings dialog with values beyond what the encoder takes: they are held to its ranges,
// the dialog shows them so when it opens again, and an encoder still opens and codes with them.
TEST_F(MainWindow, SettingsBeyondTheEncodersRangesAreHeldToThem) {
  const int bitRate = video_.Settings().Get("BITRATE");
  const int maxGop = video_.Settings().Get("MAXGOP");
  struct Case {
    const char* bitRate;
    const char* maxGop;
    int heldBitRate, heldMaxGop;
  } cases[] = {{"2147483648", "0", 2000, 1}, {"0", "4294967326", 1, 9999}, {"9999999999999999999", "30", 2000, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitRate);
    WhenDialogOpens("Settings", [&c](QDialog* d) {
      const QList<QLineEdit*> fields = d->findChildren<QLineEdit*>();
      fields[0]->setText(c.bitRate);
      fields[1]->setText(c.maxGop);
      ButtonOf(d, "OK")->click();
    });
    dialogs_.RunSettingsDialog();
    EXPECT_EQ(video_.Settings().Get("BITRATE"), c.heldBitRate);
    EXPECT_EQ(video_.Settings().Get("MAXGOP"), c.heldMaxGop);
    QStringList shown;
    WhenDialogOpens("Settings", [&shown](QDialog* d) {
      for (QLineEdit* field : d->findChildren<QLineEdit*>()) shown << field->text();
      ButtonOf(d, "Cancel")->click();
    });
    dialogs_.RunSettingsDialog();
    EXPECT_EQ(shown, (QStringList{QString::number(c.heldBitRate), QString::number(c.heldMaxGop)}));

    video::EncoderStage stage;
    stage.inputFormat.bmiHeader.biWidth = 176;
    stage.inputFormat.bmiHeader.biHeight = 144;
    ASSERT_EQ(video::OpenEncoder(stage, video_.Settings()), 0) << "the next call's encoder opens";
    video::CloseEncoder(stage);
  }
  video_.Settings().Set("BITRATE", bitRate);
  video_.Settings().Set("MAXGOP", maxGop);
}

// The real User Name dialog: a name in Cyrillic letters goes through OK whole and reads back.
TEST_F(MainWindow, ANonLatinNameGoesThroughTheUserNameDialogWhole) {
  const std::string& folder = configDir_;
  std::filesystem::remove_all(folder);
  const QString name = QString::fromUtf8("Анна-Мария Кузнецова-Лин");
  WhenDialogOpens("User Name", [&name](QDialog* d) {
    d->findChild<QLineEdit*>()->setText(name);
    ButtonOf(d, "OK")->click();
  });
  dialogs_.RunUserNameDialog();
  EXPECT_EQ(phone_.own.userName.Get(), name.toStdString());
  QString shown;
  WhenDialogOpens("User Name", [&shown](QDialog* d) {
    shown = d->findChild<QLineEdit*>()->text();
    ButtonOf(d, "OK")->click();  // OK again stores what it shows: the whole name
  });
  dialogs_.RunUserNameDialog();
  EXPECT_EQ(shown, name);
  EXPECT_EQ(services::RegistryKey::OpenOrCreate(folder)->ReadText("UserName"), name.toStdString());
}

// The test scene's picture number in a rectangle of a shown picture, brought to 176 by 144.
int CounterIn(const QImage& shown, const QRect& rect) {
  const QImage qcif = shown.copy(rect).scaled(176, 144, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_BGR888).mirrored(false, true);
  std::vector<uint8_t> bgr(176 * 144 * 3);
  for (int row = 0; row < 144; ++row) std::memcpy(bgr.data() + row * 176 * 3, qcif.constScanLine(row), 176 * 3);
  return media::ReadTestSceneCounter(bgr.data(), 176, 144);
}

QRect ToQRect(const ui::Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The large view during a call: the peer's picture fills the screen in its proportions and reads
// back there, the own picture sits in the corner, and the window returns exactly as it was; a
// double click on the peer's picture goes there and back as the command does.
// Sign mail's parts of the window: the toolbar's badge (hidden until sign mail is on, a count
// only above zero, flashed and back to its look), and the window beside the main window, whose
// buttons run their rules and whose closing by the person, not by the phone, is reported.
TEST_F(MainWindow, TheSignMailBadgeAndWindowDoWhatTheySay) {
  EXPECT_EQ(g_window->SignMailBadge(), -1);
  EXPECT_FALSE(g_window->ControlShown(ui::kSignMailBadgeControl));
  g_window->SetSignMailBadge(0);
  EXPECT_FALSE(g_window->ControlShown(ui::kSignMailBadgeControl)) << "no count at zero";
  g_window->SetSignMailBadge(3);
  EXPECT_TRUE(g_window->ControlShown(ui::kSignMailBadgeControl));
  EXPECT_EQ(g_window->ControlText(ui::kSignMailBadgeControl), "3");
  g_window->DrawAttention(ui::kSignMailBadgeControl);
  Pump(2500ms);
  EXPECT_TRUE(g_window->ControlShown(ui::kSignMailBadgeControl));
  EXPECT_EQ(g_window->ControlText(ui::kSignMailBadgeControl), "3");
  g_window->SetSignMailBadge(-1);

  int paused = 0, closed = 0;
  ui::SignMailWindowRules rules;
  rules.title = "From 12063331234";
  rules.buttons = {{"Pause", [&] { ++paused; }}, {"Close", nullptr}};
  rules.closed = [&] { ++closed; };
  const auto window = [] () -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == "Sign Mail") return w;
    }
    return nullptr;
  };
  ui::DialogWindows* dialogs = g_dialogs;
  dialogs->ShowSignMail(rules);
  Pump(50ms);
  ASSERT_NE(window(), nullptr);
  QList<QPushButton*> buttons = window()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  buttons[0]->click();
  EXPECT_EQ(paused, 1);
  dialogs->SetSignMailButton(0, "Play", false);
  dialogs->SetSignMailText("0:04 of 0:10");
  EXPECT_EQ(buttons[0]->text(), "Play");
  EXPECT_FALSE(buttons[0]->isEnabled());
  EXPECT_EQ(window()->findChild<QLabel*>()->text(), "0:04 of 0:10");
  // Closed by the phone: no rule; by the person: the rule.
  dialogs->CloseSignMail();
  Pump(50ms);
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(closed, 0);
  dialogs->ShowSignMail(rules);
  Pump(50ms);
  ASSERT_NE(window(), nullptr);
  window()->findChildren<QPushButton*>()[1]->click();
  Pump(50ms);
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(closed, 1);
}

TEST_F(MainWindow, TheLargeViewShowsThePeerLargeAndReturnsExactly) {
  setenv("ORVANE_CAMERA", "test", 1);
  const std::vector<std::vector<uint8_t>> peerFrames = testing_support::EncodeScene(8);
  std::vector<uint8_t> ringBuffer(video::kReceiveRingBytes);
  CallBob();
  ASSERT_NE(video_.Current(), nullptr);
  video::ReceiveRing& ring = video_.Current()->Ring();
  ring.buffer = ringBuffer.data();
  Pump(200ms);
  for (const auto& frame : peerFrames) {
    testing_support::StoreAsPeerVideoData(ring, frame);
    Pump(40ms);
  }
  Pump(300ms);
  const QRect before = g_window->geometry();
  const app::MainWindowState normal = window_.CurrentState();

  window_.HandleCommand(ui::kLargeViewCommand);
  PumpUntil([&] { return g_window->isFullScreen() && window_.CurrentState().videoRect.right > 2 * 176; });
  EXPECT_TRUE(window_.LargeView());
  EXPECT_TRUE(g_window->isFullScreen());
  const app::MainWindowState large = window_.CurrentState();
  const QRect video = ToQRect(large.videoRect);
  EXPECT_GT(video.width(), 2 * 176) << "the peer's picture is large";
  EXPECT_NEAR(static_cast<double>(video.width()) / video.height(), 176.0 / 144.0, 0.02) << "in its proportions";
  EXPECT_FALSE(video.intersects(ToQRect(large.previewRect))) << "the own picture beside it";
  qt::QtVideoSurface* surface = nullptr;
  for (QObject* child : g_window->ClientArea()->children()) {
    if (auto* found = dynamic_cast<qt::QtVideoSurface*>(child)) surface = found;
  }
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->geometry(), video);
  g_window->ClientArea()->repaint();
  EXPECT_EQ(CounterIn(g_window->ClientArea()->grab().toImage(), video), 7) << "the peer's last picture, scaled";

  window_.HandleCommand(ui::kLargeViewCommand);
  PumpUntil([&] { return !g_window->isFullScreen() && g_window->geometry() == before; });
  EXPECT_FALSE(g_window->isFullScreen());
  EXPECT_EQ(g_window->geometry(), before) << "the window as it was";
  EXPECT_EQ(g_window->ClientArea()->size(), QSize(app::kClientWidth, app::kClientHeight));
  EXPECT_EQ(ToQRect(window_.CurrentState().videoRect), ToQRect(normal.videoRect));
  EXPECT_EQ(surface->geometry(), ToQRect(normal.videoRect));

  // A double click on the peer's picture, there and back.
  const auto doubleClick = [this, surface, before] {
    const bool wantLarge = !window_.LargeView();
    const QPointF centre(surface->width() / 2.0, surface->height() / 2.0);
    QMouseEvent click(QEvent::MouseButtonDblClick, centre, surface->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(surface, &click);
    PumpUntil([&] { return g_window->isFullScreen() == wantLarge && (wantLarge || g_window->geometry() == before); });
  };
  doubleClick();
  EXPECT_TRUE(window_.LargeView());
  doubleClick();
  EXPECT_FALSE(window_.LargeView());
  EXPECT_EQ(g_window->geometry(), before);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const std::filesystem::path work = std::filesystem::path(::testing::TempDir()) / "orvane_main_window";
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  g_uiLog = (work / "ui.jsonl").string();
  std::remove(g_uiLog.c_str());
  ui::ProcessUiLog().Open(g_uiLog);
  qt::QtMainWindow window("Orvane_PC", app::kClientWidth, app::kClientHeight);
  window.show();
  g_window = &window;
  qt::QtUi ui(ui::AutoAnswerRules::Parse("*=ok"));
  g_ui = &ui;
  ui.SetOwnerWindow(&window, window.ClientArea());
  ui.SetTimerHandler([](int id) {
    if (g_session != nullptr) g_session->Handle(call::TimerFired{id});
  });
  ui::InstallUi(&ui);
  qt::InstallQtVideoSurfaces(window.ClientArea());
  qt::QtDialogWindows dialogs(&window);
  g_dialogs = &dialogs;
  const int result = RUN_ALL_TESTS();
  ui::InstallUi(nullptr);
  return result;
}
