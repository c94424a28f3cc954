// The boxes of the notices that the network and the call's media post: their texts and captions,
// and a poster that never waits for a box, however long it stays open.
#include "app/notices.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tick.h"
#include "standins/recording_ui.h"

namespace {

using core::NoticeKind;

TEST(Notices, EachKindHasItsBox) {
  struct Case {
    core::Notice notice;
    std::string text;
    std::optional<std::string> caption;
  } cases[] = {
      {{NoticeKind::UdpBindFailed, ""}, "UDP Binding Error", std::nullopt},
      {{NoticeKind::UnknownFirstByte, "[18] 12 00 ab 07 ff"}, "[18] 12 00 ab 07 ff", "UDP Socket"},
      {{NoticeKind::UndefinedUdpMessageType, ""}, "Undefined Message Type", "UDP Socket"},
      {{NoticeKind::UndefinedTcpMessageType, ""}, "Undefined Message Type", "TCP Socket"},
      {{NoticeKind::UndefinedReceivingData, ""}, "Undefined Receiving Data", "TCP Socket"},
      {{NoticeKind::KeepAliveSendFailed, ""}, "KeepAlive Sending Error", "KEEPALIVE"},
      {{NoticeKind::SetupMessageSendFailed, "CallSetupReqAck"}, "CallSetupReqAck Sending Error", "ERROR"},
      {{NoticeKind::GraphAlreadyBuilt, ""}, "why?????", std::nullopt},
      {{NoticeKind::GraphDebugCode, "code=0x80004005 in GetUnconnectedPin"}, "code=0x80004005 in GetUnconnectedPin",
       "DEBUGGING"},
      {{NoticeKind::VideoDataLengthMismatch, "(32758,39996)"}, "[Rx] Data Length Error (32758,39996)", std::nullopt},
      {{NoticeKind::EncoderParametersUndefined, ""}, "Undefined Encoder Parameters", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::NoticeName(c.notice.kind));
    const app::NoticeBox box = app::BoxFor(c.notice);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, c.caption);
  }
  // No kind is left without its own text.
  for (int k = 0; k <= static_cast<int>(NoticeKind::VideoDataLengthMismatch); ++k) {
    const auto kind = static_cast<NoticeKind>(k);
    EXPECT_NE(app::BoxFor(core::Notice{kind, "x"}).text, core::NoticeName(kind));
  }
}

// A box open on the screen (nobody has closed it) holds no thread that posts: fifty reports from a
// receive thread return at once, and the same report is not stacked in a second box.
TEST(Notices, AnOpenBoxHoldsNoPoster) {
  standins::RecordingUi ui;
  platform::ManualTick tick;
  ui::InstallUi(&ui);
  platform::InstallTickSource(&tick);
  core::InstallNoticeHandler(app::InformOfNotice);
  ui.HoldCaption("UDP Socket");
  std::thread receiver([] {
    for (int i = 0; i < 50; ++i) core::PostNotice(NoticeKind::UnknownFirstByte, "[18] 12 01 02 03 04");
  });
  receiver.join();
  ui.Drain();
  ASSERT_EQ(ui.Boxes().size(), 1u) << "fifty reports, one box";
  EXPECT_EQ(ui.Boxes()[0].text, "[18] 12 01 02 03 04");
  EXPECT_TRUE(ui.Boxes()[0].posted);
  ui.AnswerHeld("UDP Socket", ui::BoxAnswer::Ok);
  ui.StopHolding("UDP Socket");
  ui.Drain();
  core::InstallNoticeHandler(nullptr);
  platform::InstallTickSource(nullptr);
  ui::InstallUi(nullptr);
}

}  // namespace
