// The network endpoints in this process over real loopback sockets: the UDP dispatch table, the
// control connections, the sender checks and the keyframe requests.
//
// Addresses: this phone 127.0.0.20 (UDP 8200, TCP 8100), the directory server 127.0.0.21, the peer
// 127.0.0.22, a stranger 127.0.0.23, and 127.0.0.24 as an address named inside a request.
#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/diagnostic_log.h"
#include "core/process_state.h"
#include "app/window_operations.h"
#include "net/call_flow.h"
#include "net/directory_client.h"
#include "platform/recording_ui.h"
#include "platform/tick.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"
#include "video/video_transport.h"

namespace {

using namespace std::chrono_literals;
using protocol::OutgoingMessage;
using platform::BoxAnswer;
using platform::RecordedBox;
using testing_support::TcpConnection;
using testing_support::UdpEndpoint;

const std::string kPhone = "127.0.0.20";
const std::string kDirectory = "127.0.0.21";
const std::string kPeer = "127.0.0.22";
const std::string kStranger = "127.0.0.23";
const std::string kNamedInRequest = "127.0.0.24";
constexpr uint16_t kDirectoryPort = 18238;

platform::RecordingUi g_ui;
platform::ManualTick g_tick;

std::vector<uint8_t> Bytes(const OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

std::vector<uint8_t> SetupRequest(uint8_t type, uint16_t value, const std::string& replyIp, uint16_t replyPort) {
  OutgoingMessage m(type, 106, value);
  m.PutText(6, 16, "5550001");
  m.PutText(22, 20, replyIp);
  m.PutU16(42, replyPort);
  m.PutText(44, 32, "Carol");
  m.PutU16(76, 1005);
  m.PutU16(78, 176);
  m.PutU16(80, 144);
  return Bytes(m);
}

std::vector<uint8_t> Probe(uint16_t word) {
  OutgoingMessage m(protocol::kProbeReq, 12, 0);
  m.PutU16(6, word);
  m.PutU16(8, 0xbeef);
  m.PutU16(10, 0xcafe);
  return Bytes(m);
}

std::vector<uint8_t> Plain(uint8_t type, uint16_t length) { return Bytes(OutgoingMessage(type, length, 1)); }
std::vector<uint8_t> PeerInfoNamingThePeer(bool initiator);

using testing_support::WaitFor;

class Endpoints : public ::testing::Test {
 protected:
  Endpoints() : peer_(kPeer, 8200), directory_(kDirectory, kDirectoryPort), stranger_(kStranger, 8200),
                named_(kNamedInRequest, 8300) {}

  void SetUp() override {
    ASSERT_TRUE(peer_.bound() && directory_.bound() && stranger_.bound() && named_.bound());
    core::ResetProcessState();
    g_peerIp.Set(kPeer);
    core::Put(g_peerPort, 8200);
    g_ui.Clear();
  }

  // Every datagram the peer sent before has been handled once the receive thread answers a probe.
  void SyncWithReceiveThread() {
    static uint16_t word = 1;
    ++word;
    peer_.SendTo(kPhone, 8200, Probe(word));
    for (;;) {
      auto reply = peer_.Receive(protocol::kProbeRsp, 3s);
      ASSERT_TRUE(reply.has_value()) << "the receive thread did not answer the probe";
      if (protocol::MessageView{reply->data(), reply->size()}.U16(6) == word) return;
    }
  }

  UdpEndpoint peer_;
  UdpEndpoint directory_;
  UdpEndpoint stranger_;
  UdpEndpoint named_;
};

TEST_F(Endpoints, ProbeReqFromThePeerIsAnsweredToThePeer) {
  peer_.SendTo(kPhone, 8200, Probe(0x4321));
  auto reply = peer_.Receive(protocol::kProbeRsp, 3s);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 12u);
  const protocol::MessageView v{reply->data(), reply->size()};
  EXPECT_EQ(v.Value(), 0x4321);
  EXPECT_EQ(v.U16(6), 0x4321);
  EXPECT_EQ(v.U16(8), 0xbeef);
  EXPECT_EQ(v.U16(10), 0xcafe);
}

TEST_F(Endpoints, SetupRequestsAreAnsweredAtTheAddressInsideThem) {
  struct Case {
    uint8_t request;
    uint8_t reply;
  } cases[] = {{protocol::kCallSetupReq, protocol::kCallSetupReqAck}, {protocol::kCallSetupDummyReq, protocol::kCallSetupDummyRsp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.request});
    peer_.SendTo(kPhone, 8200, SetupRequest(c.request, 777, kNamedInRequest, 8300));
    auto reply = named_.Receive(c.reply, 3s);
    ASSERT_TRUE(reply.has_value()) << "no reply at the address named inside the request";
    ASSERT_EQ(reply->size(), 106u);
    const protocol::MessageView v{reply->data(), reply->size()};
    EXPECT_EQ(v.Value(), 777);
    EXPECT_EQ(v.Text(6, 16), "5550001");
    EXPECT_EQ(v.Text(22, 20), kNamedInRequest);
    EXPECT_EQ(v.U16(42), 8300);
    EXPECT_EQ(v.Text(44, 32), "") << "the user name is not copied";
    EXPECT_FALSE(peer_.Receive(c.reply, 100ms).has_value()) << "nothing goes to the datagram's source";
  }
  const auto pending = g_pendingRequest.Load();
  EXPECT_EQ(pending[1], protocol::kCallSetupReq);
  EXPECT_EQ((protocol::MessageView{pending.data(), pending.size()}.Text(44, 32)), "Carol");
  // The request's prompt was answered Yes: a second later VideoHiddenState and CallAccept follow.
  ASSERT_TRUE(peer_.Receive(protocol::kVideoHiddenState, 3s).has_value());
  auto accept = peer_.Receive(protocol::kCallAccept, 3s);
  ASSERT_TRUE(accept.has_value());
  EXPECT_EQ(std::string(accept->begin() + 82, accept->begin() + 106), "welcome! enjoy the call!");
  ASSERT_TRUE(WaitFor([] {
    for (const auto& c : g_ui.Commands()) {
      if (c.first == net::kCallConnectedCommand) return true;
    }
    return false;
  }));
  bool prompted = false;
  for (const RecordedBox& box : g_ui.Boxes()) {
    prompted = prompted || (box.text == "Incoming call from 5550001 (Carol).\n\n Accept?" &&
                            box.caption == std::string("Connection") && box.buttons == platform::BoxButtons::YesNo);
  }
  EXPECT_TRUE(prompted);
}

TEST_F(Endpoints, IncomingCallsDeclinedAnsweredOnceOrRefusedDuringACall) {
  std::remove("calllog.txt");
  g_ui.AnswerCaption("Connection", BoxAnswer::No);
  const auto request = SetupRequest(protocol::kCallSetupReq, 900, kPeer, 8200);
  peer_.SendTo(kPhone, 8200, request);
  peer_.SendTo(kPhone, 8200, request);  // the same attempt repeated: handled once
  ASSERT_TRUE(peer_.Receive(protocol::kCallReject, 3s).has_value());
  EXPECT_FALSE(peer_.Receive(protocol::kCallReject, 1500ms).has_value());
  size_t prompts = 0;
  for (const RecordedBox& box : g_ui.Boxes()) prompts += box.caption == std::string("Connection") ? 1 : 0;
  EXPECT_EQ(prompts, 1u);
  EXPECT_NE(testing_support::ReadFile("calllog.txt").find(", incoming, rejected, "), std::string::npos);
  EXPECT_NE(testing_support::ReadFile("calllog.txt").find(", , Carol, "), std::string::npos);

  g_ui.Clear();
  core::Put(g_graphRunning, true);
  peer_.SendTo(kPhone, 8200, SetupRequest(protocol::kCallSetupReq, 901, kPeer, 8200));
  ASSERT_TRUE(peer_.Receive(protocol::kCallReject, 3s).has_value()) << "a call is running: declined without a prompt";
  EXPECT_TRUE(g_ui.Boxes().empty());
  core::Put(g_graphRunning, false);
  g_ui.AnswerCaption("Connection", BoxAnswer::Yes);
}

TEST_F(Endpoints, BoxesOfTheUdpTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::string text;
    std::string caption;
  } cases[] = {
      {"bad first byte", {0x12, 0x00, 0xab, 0x07, 0xff, 0x01}, "[18] 12 00 ab 07 ff", "UDP Socket"},
      {"short bad first byte", {0xfe}, "[254] fe 00 00 00 00", "UDP Socket"},
      {"type 53", Plain(53, 6), "Undefined Message Type", "UDP Socket"},
      {"KeepAlive", Plain(protocol::kKeepAlive, 124), "Undefined Message Type", "UDP Socket"},
      {"CallReject", SetupRequest(protocol::kCallReject, 1, kPeer, 8200), "User is not available. Please try again later.",
       "UDP Connection"},
      {"CallBusy", Plain(protocol::kCallBusy, 76), "The line is busy. Please try again later.", "UDP Connection"},
      {"CalleeUnavailable", Plain(protocol::kCalleeUnavailable, 6), "User is not available. Please try again later.",
       "UDP Connection"},
      {"CallRelease", Plain(protocol::kCallRelease, 106), "Call is disconnected by remote.", "UDP Connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ui.Clear();
    peer_.SendTo(kPhone, 8200, c.datagram);
    SyncWithReceiveThread();
    const auto boxes = g_ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, c.caption);
  }
}

TEST_F(Endpoints, AnswersEndTheOutgoingAttemptsNoAnswerTimer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool ends;
    bool warns;
  } cases[] = {
      {"CallAccept", SetupRequest(protocol::kCallAccept, 1, kPeer, 8200), true, false},
      {"CallReject", SetupRequest(protocol::kCallReject, 1, kPeer, 8200), true, true},
      {"CallBusy", Plain(protocol::kCallBusy, 76), true, true},
      {"CalleeUnavailable", Plain(protocol::kCalleeUnavailable, 6), true, true},
      {"CallRelease", Plain(protocol::kCallRelease, 106), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ui.Clear();
    platform::SetTimer(net::IDT_NO_ANSWER, 30000);
    peer_.SendTo(kPhone, 8200, c.datagram);
    SyncWithReceiveThread();
    EXPECT_EQ(g_ui.ActiveTimers().count(net::IDT_NO_ANSWER) == 0, c.ends);
    EXPECT_EQ(g_ui.Beeps() == std::vector<platform::BeepKind>{platform::BeepKind::Exclamation}, c.warns);
    platform::KillTimer(net::IDT_NO_ANSWER);
  }
}

std::string CallLog() { return testing_support::ReadFile("calllog.txt"); }

TEST_F(Endpoints, RefusalsAndCancelsWriteTheCallLog) {
  std::remove("calllog.txt");
  auto withName = [](uint8_t type, const std::string& name) {
    OutgoingMessage m(type, 106, 1);
    m.PutText(44, 32, name);
    return Bytes(m);
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::vector<uint8_t> datagram;
    std::string logged;  // direction, outcome and name, or empty when nothing is logged
  } cases[] = {
      {"CallReject", [] {}, withName(protocol::kCallReject, "Rita"), "outgoing, rejected, "},
      {"CallBusy", [] {}, withName(protocol::kCallBusy, "Bert"), "outgoing, busy, "},
      {"CallCancel after Cancel", [] { core::Put(g_cancelledByMe, true); }, withName(protocol::kCallCancel, "Cleo"),
       "outgoing, cancelled, "},
      {"CallCancel from the caller", [] {}, withName(protocol::kCallCancel, "Ivan"), "incoming, cancelled, "},
      {"CallCancel after the no-answer timer", [] { core::Put(g_outgoingMissed, true); }, withName(protocol::kCallCancel, "Mia"),
       ""},
  };
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    peer_.SendTo(kPhone, 8200, c.datagram);
    SyncWithReceiveThread();
    const std::string log = CallLog();
    const size_t now = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    if (c.logged.empty()) {
      EXPECT_EQ(now, lines);
    } else {
      ASSERT_EQ(now, lines + 1);
      EXPECT_NE(log.rfind(c.logged), std::string::npos) << log;
    }
    lines = now;
  }
  EXPECT_NE(CallLog().find(", , Rita, "), std::string::npos) << "the name in the message is field 9";
  EXPECT_FALSE(core::Get(g_cancelledByMe));
  EXPECT_FALSE(core::Get(g_outgoingMissed));
}

TEST_F(Endpoints, CallCancelClosesTheIncomingPrompt) {
  g_ui.HoldCaption("Connection");
  std::thread prompt([] { platform::ShowMessageBox("Incoming call", std::string("Connection"), platform::BoxButtons::YesNo); });
  ASSERT_TRUE(WaitFor([] { return platform::IsTopLevelWindowVisible("Connection"); }));
  core::Put(g_controlSocket, 77);
  peer_.SendTo(kPhone, 8200, Plain(protocol::kCallCancel, 76));
  prompt.join();
  g_ui.StopHolding("Connection");
  EXPECT_EQ(g_ui.Boxes().back().answer, platform::BoxAnswer::Closed);
  EXPECT_EQ(core::Get(g_controlSocket), -1);
}

TEST_F(Endpoints, AnAnswerEndsTheCallingDisplay) {
  app::ShowCallingIndicator(true);
  platform::SetTimer(net::IDT_CALLING_ANIMATION, 1000);
  peer_.SendTo(kPhone, 8200, Plain(protocol::kCalleeUnavailable, 6));
  SyncWithReceiveThread();
  EXPECT_FALSE(app::CallingIndicatorShown());
  EXPECT_EQ(g_ui.ActiveTimers().count(net::IDT_CALLING_ANIMATION), 0u);
}

TEST_F(Endpoints, CallAcceptGivesThePeersPictureSize) {
  auto accept = SetupRequest(protocol::kCallAccept, 1, kPeer, 8200);
  accept[78] = 88;  // width 88
  peer_.SendTo(kPhone, 8200, accept);
  SyncWithReceiveThread();
  EXPECT_EQ(core::Get(g_peerVideoWidth), 88);
  EXPECT_EQ(core::Get(g_peerVideoHeight), 144);
  accept[76] = 0;  // no format code: the old default size
  peer_.SendTo(kPhone, 8200, accept);
  SyncWithReceiveThread();
  EXPECT_EQ(core::Get(g_peerVideoWidth), 96);
  EXPECT_EQ(core::Get(g_peerVideoHeight), 80);
}

size_t CommandsSent(int id) {
  size_t n = 0;
  for (const auto& c : g_ui.Commands()) n += c.first == id ? 1 : 0;
  return n;
}

std::vector<uint8_t> VideoData(uint16_t sequence) {
  const uint8_t frame[] = {0, 0, 0, 4, 0, 0, 0, 1};
  std::vector<uint8_t> message(64);
  message.resize(protocol::BuildVideoData(message.data(), message.size(), frame, sequence, sizeof frame));
  return message;
}

// The callee's CallAccept crosses the network once; when it is lost the callee's pictures still
// come, and they bring the call up on the calling side, once.
TEST_F(Endpoints, ThePeersPicturesStandInForALostCallAccept) {
  core::Put(g_initiator, true);
  app::ShowCallingIndicator(true);
  platform::SetTimer(net::IDT_NO_ANSWER, 30000);
  peer_.SendTo(kPhone, 8200, VideoData(1));
  SyncWithReceiveThread();
  EXPECT_EQ(CommandsSent(net::kCallConnectedCommand), 1u);
  EXPECT_FALSE(app::CallingIndicatorShown());
  EXPECT_EQ(g_ui.ActiveTimers().count(net::IDT_NO_ANSWER), 0u);
  EXPECT_EQ(core::Get(g_peerVideoWidth), 176);

  // Once the call runs (the recording UI runs no graph), neither more pictures nor a late
  // CallAccept bring it up again.
  core::Put(g_graphRunning, true);
  peer_.SendTo(kPhone, 8200, VideoData(2));
  peer_.SendTo(kPhone, 8200, SetupRequest(protocol::kCallAccept, 1, kPeer, 8200));
  SyncWithReceiveThread();
  EXPECT_EQ(CommandsSent(net::kCallConnectedCommand), 1u);

  // Pictures while no attempt is shown (given up with Cancel, or the callee's side) change nothing.
  core::Put(g_graphRunning, false);
  peer_.SendTo(kPhone, 8200, VideoData(3));
  app::ShowCallingIndicator(true);
  core::Put(g_initiator, false);
  peer_.SendTo(kPhone, 8200, VideoData(4));
  SyncWithReceiveThread();
  EXPECT_EQ(CommandsSent(net::kCallConnectedCommand), 1u);
  app::ShowCallingIndicator(false);
}

// A PeerInfo abandons a running call: its media graph stops and is released before the next call.
TEST_F(Endpoints, APeerInfoDuringACallEndsIt) {
  core::Put(g_graphRunning, true);
  core::Put(g_callUp, true);
  directory_.SendTo(kPhone, 8200, PeerInfoNamingThePeer(false));
  SyncWithReceiveThread();
  EXPECT_EQ(CommandsSent(net::kCallReleasedCommand), 1u);
  EXPECT_FALSE(core::Get(g_graphRunning));
  EXPECT_FALSE(core::Get(g_callUp));
  ASSERT_TRUE(peer_.Receive(protocol::kCallSetupDummyReq, 3s).has_value()) << "the new attempt goes on";
  // An acknowledgement ends the attempt, so that its CallReport does not reach a later test.
  core::Put(g_dialState, 2);
  EXPECT_TRUE(directory_.Receive(protocol::kCallReport, 3s).has_value());
}

TEST_F(Endpoints, AcknowledgementsSetTheDialState) {
  for (uint8_t type : {protocol::kCallSetupReqAck, protocol::kCallSetupDummyRsp}) {
    core::Put(g_dialState, 1);
    peer_.SendTo(kPhone, 8200, Plain(type, 106));
    SyncWithReceiveThread();
    EXPECT_EQ(core::Get(g_dialState), 2) << int{type};
  }
}

// Each break the peer reports asks for one IDR picture; reports about a break that an IDR picture
// sent since already mends, and repeats of them, ask for nothing.
TEST_F(Endpoints, EachReportedBreakAsksForOneKeyframe) {
  struct Case {
    int idrSentAs;      // sequence number of the last IDR picture sent, -1 for none
    uint16_t received;  // the report's received sequence number
    bool asks;
  };
  const Case cases[] = {
      {-1, 9, true},        // nothing sent yet
      {10, 9, false},       // the break lies before the IDR picture sent as 10
      {10, 10, false},
      {10, 12, true},       // a later break
      {65535, 2, true},     // after the sequence numbers wrapped
      {3, 65530, false},    // before the wrap
  };
  for (const Case& c : cases) {
    if (c.idrSentAs < 0) {
      video::ForgetIdrSent();
    } else {
      video::NoteIdrSent(static_cast<uint16_t>(c.idrSentAs));
    }
    core::Put(g_keyframeRequest, 0);
    peer_.SendTo(kPhone, 8200, Bytes(protocol::BuildSeqMismatchReport(c.received, static_cast<uint16_t>(c.received - 1))));
    SyncWithReceiveThread();
    EXPECT_EQ(core::Get(g_keyframeRequest), c.asks ? 1 : 0) << c.idrSentAs << " " << c.received;
  }
  video::ForgetIdrSent();
}

TEST_F(Endpoints, DatagramsFromAStrangerChangeNothing) {
  core::ClearDiagnosticLog();
  core::Put(g_dialState, 1);
  g_tick.Advance(5000);
  OutgoingMessage info(protocol::kPeerInfo, 90, 0);
  info.PutText(46, 20, kStranger);
  for (const auto& datagram : {Plain(protocol::kCallSetupReqAck, 106), std::vector<uint8_t>{0x12, 1, 2, 3, 4},
                               Bytes(protocol::BuildSeqMismatchReport(1, 2)), Bytes(info), Probe(5),
                               SetupRequest(protocol::kCallSetupReq, 55, kNamedInRequest, 8300)}) {
    stranger_.SendTo(kPhone, 8200, datagram);
  }
  // Directory messages count only from the directory server, not from the peer either.
  peer_.SendTo(kPhone, 8200, Bytes(info));
  SyncWithReceiveThread();

  EXPECT_EQ(core::Get(g_dialState), 1);
  EXPECT_EQ(core::Get(g_keyframeRequest), 0);
  EXPECT_EQ(g_peerIp.Get(), kPeer);
  EXPECT_TRUE(g_ui.Boxes().empty());
  EXPECT_FALSE(stranger_.Receive(-1, 100ms).has_value()) << "a stranger gets no answer";
  EXPECT_FALSE(named_.Receive(-1, 100ms).has_value());
  const std::string log = core::DiagnosticLogText();
  const size_t first = log.find("dropped a datagram from 127.0.0.23");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("dropped", first + 1), std::string::npos) << "one line a second: " << log;
}

std::vector<uint8_t> PeerInfoNamingThePeer(bool initiator) {
  OutgoingMessage info(protocol::kPeerInfo, 90, 0);
  info.PutU16(6, initiator ? 1 : 0);
  info.PutText(8, 16, "5557777");
  info.PutText(24, 20, "Peer");
  info.PutU16(44, 31);
  info.PutText(46, 20, kPeer);
  info.PutU16(66, 8200);
  info.PutText(68, 20, kPhone);
  info.PutU16(88, 8200);
  return Bytes(info);
}

TEST_F(Endpoints, AnUnansweredCallerSendsElevenRequestsThenReports) {
  g_peerIp.Clear();  // the PeerInfo names the peer
  directory_.SendTo(kPhone, 8200, PeerInfoNamingThePeer(true));
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  uint16_t value = 0;
  while (auto request = peer_.Receive(protocol::kCallSetupReq, 2500ms)) {
    const protocol::MessageView v{request->data(), request->size()};
    if (arrivals.empty()) value = v.Value();
    EXPECT_EQ(v.Value(), value) << "every repetition carries the attempt's value";
    arrivals.push_back(std::chrono::steady_clock::now());
  }
  ASSERT_EQ(arrivals.size(), 11u);
  for (size_t i = 1; i < arrivals.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]).count();
    EXPECT_GE(gap, 900);
    EXPECT_LE(gap, 1500);
  }
  auto report = directory_.Receive(protocol::kCallReport, 3s);
  ASSERT_TRUE(report.has_value());
  const protocol::MessageView r{report->data(), report->size()};
  EXPECT_EQ(report->size(), 134u);
  EXPECT_EQ(r.U16(6), 0) << "not acknowledged";
  EXPECT_EQ(r.U16(8), 1) << "initiator";
  EXPECT_EQ(r.U16(10), 1) << "dial state";
  EXPECT_EQ(r.U16(12), 10) << "repetitions";
  EXPECT_EQ(r.Text(14, 16), "5557777");
  EXPECT_EQ(r.U16(50), 31);
  EXPECT_EQ(r.Text(52, 20), kPeer);
  EXPECT_TRUE(app::CallingIndicatorShown());
  EXPECT_EQ(g_ui.ActiveTimers().count(net::IDT_CALLING_ANIMATION), 1u);
  EXPECT_EQ(g_ui.ActiveTimers().count(net::IDT_NO_ANSWER), 1u);
  platform::KillTimer(net::IDT_CALLING_ANIMATION);
  platform::KillTimer(net::IDT_NO_ANSWER);
  app::ShowCallingIndicator(false);
}

TEST_F(Endpoints, AnAcknowledgedCalleeReportsNoRepetitions) {
  g_peerIp.Clear();
  directory_.SendTo(kPhone, 8200, PeerInfoNamingThePeer(false));
  auto request = peer_.Receive(protocol::kCallSetupDummyReq, 3s);
  ASSERT_TRUE(request.has_value());
  const protocol::MessageView v{request->data(), request->size()};
  EXPECT_EQ(v.Value(), 1);
  // The peer answers at the address inside, as a phone does.
  peer_.SendTo(v.Text(22, 20), v.U16(42), Bytes(protocol::BuildSetupReply(protocol::kCallSetupDummyRsp, v)));
  auto report = directory_.Receive(protocol::kCallReport, 3s);
  ASSERT_TRUE(report.has_value());
  const protocol::MessageView r{report->data(), report->size()};
  EXPECT_EQ(r.U16(6), 1);
  EXPECT_EQ(r.U16(8), 0);
  EXPECT_EQ(r.U16(10), 2);
  EXPECT_EQ(r.U16(12), 0);
  EXPECT_FALSE(peer_.Receive(protocol::kCallSetupDummyReq, 200ms).has_value()) << "one setup message only";
  EXPECT_FALSE(app::CallingIndicatorShown()) << "the called side shows no calling indicator";
}

TEST_F(Endpoints, KeepAlivePassesCountAndReportTheCall) {
  while (directory_.Receive(protocol::kKeepAlive, 50ms)) {
  }
  g_ownPhoneNumber.Set("5550020");
  core::Put(g_keepAliveSeq, 65535);
  net::KeepAlivePass();
  core::Put(g_callUp, true);
  net::KeepAlivePass();
  core::Put(g_callUp, false);
  auto first = directory_.Receive(protocol::kKeepAlive, 3s);
  auto second = directory_.Receive(protocol::kKeepAlive, 3s);
  ASSERT_TRUE(first && second);
  const protocol::MessageView a{first->data(), first->size()};
  const protocol::MessageView b{second->data(), second->size()};
  EXPECT_EQ(a.Value(), 65535);
  EXPECT_EQ(b.Value(), 0) << "the counter wraps";
  EXPECT_EQ(a.U16(114), 1);
  EXPECT_EQ(b.U16(114), 2);
  EXPECT_EQ(a.Text(6, 16), "5550020");
  EXPECT_EQ(a.Text(22, 20), net::DiscoverOwnAddress());
  EXPECT_EQ(g_ownLocalIp.Get(), net::DiscoverOwnAddress());
  EXPECT_EQ(core::Get(g_ownLocalPort), 8200);
  uint32_t parsed = 0;
  EXPECT_TRUE(platform::ParseIpv4(net::DiscoverOwnAddress(), &parsed));

  // A KeepAlive that cannot be sent shows its box.
  const int socket = core::Get(g_udpSocket);
  core::Put(g_udpSocket, -1);
  net::KeepAlivePass();
  core::Put(g_udpSocket, socket);
  const auto boxes = g_ui.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "KeepAlive Sending Error");
  EXPECT_EQ(boxes[0].caption, std::string("KEEPALIVE"));
}

TEST_F(Endpoints, ControlConnectionsFromThePeerOnly) {
  TcpConnection fromStranger(kStranger, kPhone, 8100);
  ASSERT_TRUE(fromStranger.connected());
  EXPECT_TRUE(fromStranger.ClosedByPeer(3s)) << "a stranger's connection is closed at once";

  TcpConnection first(kPeer, kPhone, 8100);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(WaitFor([] { return core::Get(g_controlSocket) != -1; }));
  const int firstSocket = core::Get(g_controlSocket);
  TcpConnection second(kPeer, kPhone, 8100);
  ASSERT_TRUE(WaitFor([&] { return core::Get(g_controlSocket) != firstSocket; }));

  // The first connection stays open and is still read.
  first.Send(Bytes(protocol::BuildSeqMismatchReport(3, 2)));
  EXPECT_TRUE(WaitFor([] { return core::Get(g_keyframeRequest) == 1; }));
  core::Put(g_keyframeRequest, 0);
  second.Send(Bytes(protocol::BuildSeqMismatchReport(3, 2)));
  EXPECT_TRUE(WaitFor([] { return core::Get(g_keyframeRequest) == 1; }));
}

TEST_F(Endpoints, TheControlTable) {
  TcpConnection control(kPeer, kPhone, 8100);
  ASSERT_TRUE(control.connected());
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    std::optional<std::string> text;  // the box it shows, if any
    std::string caption;
  } cases[] = {
      {"type 53", Plain(53, 6), std::nullopt, ""},
      {"VideoHiddenState", Plain(protocol::kVideoHiddenState, 7), std::nullopt, ""},
      {"CallCancel", Plain(protocol::kCallCancel, 76), std::nullopt, ""},
      {"bad first byte", {0x12, 1, 2, 3, 4, 5}, "Undefined Receiving Data", "TCP Socket"},
      {"ProbeReq", Probe(3), "Undefined Message Type", "TCP Socket"},
      {"CallSetupReqAck", Plain(protocol::kCallSetupReqAck, 106), "Undefined Message Type", "TCP Socket"},
      {"CallReject", SetupRequest(protocol::kCallReject, 1, kPeer, 8200), "User is not available. Please try again later.",
       "TCP Connection"},
      {"CallRelease", Plain(protocol::kCallRelease, 106), "Call is disconnected by remote.", "TCP Connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ui.Clear();
    control.Send(c.message);
    // A marker behind each message: its box tells that the message before it was handled.
    std::this_thread::sleep_for(50ms);
    control.Send(Plain(99, 6));
    const size_t expected = c.text ? 2 : 1;
    ASSERT_TRUE(g_ui.WaitForBoxes(
        [expected](const std::vector<RecordedBox>& boxes) {
          return boxes.size() >= expected && boxes.back().text == "Undefined Message Type" &&
                 boxes.back().caption == std::string("TCP Socket");
        },
        3s));
    const auto boxes = g_ui.Boxes();
    if (c.text) {
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[0].text, *c.text);
      EXPECT_EQ(boxes[0].caption, c.caption);
    } else {
      EXPECT_EQ(boxes.size(), 1u) << "nothing but the marker's box";
    }
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(Endpoints, CallSetupReqOverTcpIsNotAcknowledged) {
  TcpConnection control(kPeer, kPhone, 8100);
  ASSERT_TRUE(control.connected());
  control.Send(SetupRequest(protocol::kCallSetupReq, 4711, kNamedInRequest, 8300));
  EXPECT_TRUE(WaitFor([] { return protocol::MessageView{g_pendingRequest.Load().data(), 106}.Value() == 4711; }));
  EXPECT_FALSE(named_.Receive(-1, 300ms).has_value());
  // The request's own thread answers the peer a second later; the test waits for it to finish.
  EXPECT_TRUE(peer_.Receive(protocol::kCallAccept, 3s).has_value());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("ORVANE_BIND_ADDRESS", kPhone.c_str(), 1);
  setenv("ORVANE_DIRECTORY_ADDRESS", kDirectory.c_str(), 1);
  setenv("ORVANE_DIRECTORY_PORT", std::to_string(kDirectoryPort).c_str(), 1);
  platform::InstallUi(&g_ui);
  platform::InstallTickSource(&g_tick);
  // The call log lands in the working directory.
  const std::string work = ::testing::TempDir() + "/orvane_endpoints_work";
  std::system(("mkdir -p '" + work + "'").c_str());
  if (chdir(work.c_str()) != 0) return 1;
  core::AllocateOnlineDb();
  if (!net::StartNetwork(8100, 8200)) {
    std::fprintf(stderr, "the network did not come up\n");
    return 1;
  }
  if (!g_ui.Boxes().empty()) {
    std::fprintf(stderr, "start-up showed: %s\n", g_ui.Boxes()[0].text.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
