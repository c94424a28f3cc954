// The call session with fake ports and a clock run by hand: the setup attempts and their reports,
// the incoming prompt and its answers, the caller's outcomes, the call coming up and ending, the
// log lines, and the mends (a late CallReject, the incoming no-answer timer, a repeated attempt
// value, the peer's picture size, ending the phone during a call).
#include "call/call_session.h"

#include <gtest/gtest.h>

#include "core/diagnostic_log.h"
#include "core/phone_state.h"
#include "tests/support/fake_call_ports.h"

namespace {

using call::CallSession;
using ui::BoxAnswer;
using testing_support::FakeCallPorts;

protocol::PeerInfoFields PeerInfo(bool initiator, uint16_t value = 31) {
  return protocol::PeerInfoFields{initiator, "12063335678", "Bob", value, "198.51.100.9", 40001, "203.0.113.7", 40000};
}

// Gives the setup request as raw bytes, the form SetupRequestArrived carries, so the session's own
// reading of the fields is tested too. The defaults name Carol, not the Bob of PeerInfo, which
// shows whether a name in the log came from the request or from the pairing.
std::array<uint8_t, protocol::setup::kLength> Request(uint16_t value, const std::string& number = "12063339999",
                                                      const std::string& name = "Carol", uint16_t width = 176,
                                                      uint16_t height = 144, uint16_t format = 1005) {
  // The fields lie end to end: the number takes 16 bytes from 6, so the address starts at 22; its
  // 20 bytes end at 42, where the two-byte port stands; the name takes 32 bytes from 44, and the
  // three picture fields follow at 76, 78 and 80. Changing one width moves everything after it.
  protocol::OutgoingMessage m(protocol::kCallSetupReq, protocol::setup::kLength, value);
  m.PutText(6, 16, number);
  m.PutText(22, 20, "198.51.100.9");
  m.PutU16(42, 40001);
  m.PutText(44, 32, name);
  m.PutU16(76, format);
  m.PutU16(78, width);
  m.PutU16(80, height);
  std::array<uint8_t, protocol::setup::kLength> bytes{};
  // Takes the first kLength bytes of the message, so m.bytes must hold at least that many; the
  // constructor above is given the same length.
  std::copy(m.bytes.begin(), m.bytes.begin() + bytes.size(), bytes.begin());
  return bytes;
}

// The callee's answer in its parsed form, unlike Request, which stays in bytes. Its address and
// port are those of PeerInfo, so FromPeer and the body agree.
protocol::SetupBody Accept(uint16_t width = 176, uint16_t height = 144, uint16_t format = 1005) {
  return protocol::SetupBody{"12063335678", "198.51.100.9", 40001, "Bob", format, width, height};
}

// Expects a well-formed dotted address: the result of ParseIpv4 is not looked at, and the address
// keeps its starting value 0 if nothing is written to it.
platform::Ipv4Endpoint At(const std::string& ip, uint16_t port) {
  uint32_t address = 0;
  platform::ParseIpv4(ip, &address);
  return platform::Ipv4Endpoint{address, port};
}

// Where the PeerInfo above names the peer, and the directory server that sent it.
const platform::Ipv4Endpoint kPeerAt = At("198.51.100.9", 40001);
// Differs from the peer in both address and port, so a message from the server cannot pass for one
// from the peer by its source.
const platform::Ipv4Endpoint kDirectoryAt = At("192.0.2.1", 8238);

// The three makers below differ in transport, source and the last flag, which is true for the
// directory server alone. The session judges a message by this origin and not by the names inside
// it, so tests can send a genuine-looking body from the wrong place.
call::Origin FromPeer(net::Transport transport = net::Transport::Udp) { return call::Origin{transport, kPeerAt, false}; }
call::Origin FromDirectory() { return call::Origin{net::Transport::Udp, kDirectoryAt, true}; }
// A UDP message from a chosen source, used for strangers and for near misses such as the peer's
// address with another port.
call::Origin From(const platform::Ipv4Endpoint& source) { return call::Origin{net::Transport::Udp, source, false}; }

// Alice's phone: a session over fakes, and the steps the tests take with it.
struct Phone {
  // These two values identify this side in what it sends: the number is expected again in each
  // CallSetupReq and in the CallReport.
  Phone() {
    ports_.phone.own.phoneNumber.Set("12063331234");
    ports_.phone.own.userName.Set("Alice");
  }
  // Delivers one event and then runs the work posted to the loop, so a test sees the finished
  // result. Tests that build their own CallSession call session.Handle directly and must run the
  // posted work themselves, or leave it pending on purpose.
  void Handle(const call::Event& e) {
    session_.Handle(e);
    ports_.loop.RunPosted();
  }
  // Moves the hand-run clock and hands the session the timers that fall due on the way. No real
  // time passes, so tests can stop one millisecond before a deadline.
  void Advance(int64_t ms) { ports_.loop.Advance(ms, session_); }
  // Bob calls and Alice's user says Yes: the call is up a second later.
  void IncomingCallAccepted() {
    // The PeerInfo has to come first: it names the peer, and a setup request from an address that
    // was not named is a stranger's and opens no prompt.
    Handle(call::PeerInfoArrived{PeerInfo(false)});
    Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
    ports_.alerts.AnswerPrompt(BoxAnswer::Yes);
    // Covers both the answer, which is still waiting on the loop, and the one-second pause between
    // Yes and the CallAccept.
    Advance(1000);
  }
  // Alice calls Bob; Bob's phone answers.
  void OutgoingCallAccepted() {
    // Leaves the clock where it is, so a test that uses this starts its own time count at the
    // moment the call came up.
    Handle(call::PlaceCall{"12063335678", "Bob"});
    Handle(call::PeerInfoArrived{PeerInfo(true)});
    Handle(call::SetupAcknowledged{FromPeer()});
    Handle(call::CallAcceptArrived{Accept(), FromPeer()});
  }

  // Must stay above session_: members are built in the order they are declared, and session_ is
  // built from ports_. They are destroyed in reverse, so the session goes while its ports still
  // exist.
  FakeCallPorts ports_;
  CallSession session_{ports_.phone, ports_.Ports()};
};

// Inheriting Phone gives each test a new phone, lets its body call Handle and Advance directly,
// and lets a test pass *this where a case table takes a Phone&.
class Session : public ::testing::Test, public Phone {};

// Follows the caller's side from the lookup to the report when no answer of any kind comes. The
// requests run out long before the 30-second no-answer timer does, so the report is tied to the
// end of the requests and not to that timer.
TEST_F(Session, AnUnansweredCallerSendsElevenRequestsThenReports) {
  Handle(call::PlaceCall{"12063335678", "Bob"});
  EXPECT_EQ(ports_.transport.Of("LookupReq").at(0).number, "12063335678");
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  EXPECT_TRUE(ports_.display.indicator);
  EXPECT_TRUE(ports_.loop.Running(call::IDT_CALLING_ANIMATION));
  EXPECT_EQ(ports_.loop.Period(call::IDT_NO_ANSWER), 30000u);
  // The peer's address comes from the PeerInfo before the peer has sent anything, and the public
  // address is the one the same message gives for this phone.
  EXPECT_EQ(core::Get(ports_.phone.call.peerPort), 40001) << "the peer is published";
  EXPECT_EQ(ports_.phone.call.peerIp.Get(), "198.51.100.9");
  EXPECT_EQ(ports_.phone.own.publicIp.Get(), "203.0.113.7");
  // The first request goes out at once and ten repetitions follow one second apart, at 1 to 10 s,
  // which makes eleven. Twelve seconds also leaves room for the report after the last one.
  Advance(12000);
  const auto requests = ports_.transport.Of("CallSetupReq");
  ASSERT_EQ(requests.size(), 11u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.value, requests[0].value) << "every repetition carries the attempt's value";
    EXPECT_EQ(r.peer.ip, "198.51.100.9");
    EXPECT_EQ(r.peer.port, 40001);
    EXPECT_EQ(r.self.formatCode, 1005);
    EXPECT_EQ(r.self.phoneNumber, "12063331234");
  }
  const auto reports = ports_.transport.Of("CallReport");
  ASSERT_EQ(reports.size(), 1u);
  const protocol::CallReportFields& r = reports[0].report;
  // Without an acknowledgement the report carries 0 here and dialState 1; the next test shows 1
  // and 2 once one has arrived. The repetitions count leaves out the first request, so eleven
  // messages are reported as 10.
  EXPECT_EQ(r.acknowledged, 0);
  EXPECT_EQ(r.initiator, 1);
  EXPECT_EQ(r.dialState, 1);
  EXPECT_EQ(r.repetitions, 10);
  EXPECT_EQ(r.peerPhoneNumber, "12063335678");
  EXPECT_EQ(r.peerUserName, "Bob");
  // The value from PeerInfo, not the one this phone put into its own requests.
  EXPECT_EQ(r.peerValue, 31);
  EXPECT_EQ(r.peerIp, "198.51.100.9");
  EXPECT_EQ(r.ownPhoneNumber, "12063331234");
  // Already 1 at twelve seconds with the no-answer timer still running, so this step belongs to
  // the end of the requests.
  EXPECT_EQ(ports_.display.attemptsEnded, 1) << "the chosen contact's name is cleared";
  // Twelve texts for twelve seconds, four rounds of three: the animation goes on at 11 and 12 s
  // although the last request left at 10 s.
  EXPECT_EQ(ports_.display.callingTexts,
            (std::vector<std::string>{"\nCalling.", "\n Calling..", "\n  Calling...", "\nCalling.", "\n Calling..",
                                      "\n  Calling...", "\nCalling.", "\n Calling..", "\n  Calling...", "\nCalling.",
                                      "\n Calling..", "\n  Calling..."}))
      << "the animation cycles once a second";
}

// Runs the same series for both roles. An acknowledgement stops further messages and changes the
// report, and the report still goes out exactly once.
TEST_F(Session, AnAcknowledgementEndsTheRepetitionsAndTheReportSaysSo) {
  struct Case {
    const char* what;
    bool initiator;
    // Set between two sends so the count is not in doubt: at 3500 ms the messages of 0, 1, 2 and 3
    // s have gone, so four messages and three repetitions.
    int64_t acknowledgedAfterMs;  // -1: never
    size_t messages;
    uint16_t acknowledged, dialState, repetitions;
  } cases[] = {
      {"callee acknowledged at once", false, 500, 1, 1, 2, 0},
      {"caller acknowledged after three", true, 3500, 4, 1, 2, 3},
      {"callee never acknowledged", false, -1, 11, 0, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own ports and session, so counts of messages and reports start from zero.
    FakeCallPorts ports;
    CallSession session(ports.phone, ports.Ports());
    session.Handle(call::PeerInfoArrived{PeerInfo(c.initiator)});
    if (c.acknowledgedAfterMs >= 0) {
      ports.loop.Advance(c.acknowledgedAfterMs, session);
      session.Handle(call::SetupAcknowledged{FromPeer()});
    }
    // Longer than a whole series of eleven, so a message sent after the acknowledgement would be
    // counted.
    ports.loop.Advance(15000, session);
    // The role picks the message: the caller repeats CallSetupReq, the callee CallSetupDummyReq,
    // with the same timing and the same report at the end.
    EXPECT_EQ(ports.transport.Of(c.initiator ? "CallSetupReq" : "CallSetupDummyReq").size(), c.messages);
    const auto reports = ports.transport.Of("CallReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report.acknowledged, c.acknowledged);
    EXPECT_EQ(reports[0].report.initiator, c.initiator ? 1 : 0);
    EXPECT_EQ(reports[0].report.dialState, c.dialState);
    EXPECT_EQ(reports[0].report.repetitions, c.repetitions);
    EXPECT_EQ(ports.display.indicator, c.initiator) << "only the caller shows the calling indicator";
  }
}

// Walks the callee's side from prompt to running call and checks the steps in order: prompt,
// answer, one-second pause, hidden state, CallAccept, media.
TEST_F(Session, AnsweredYesTheCallComesUpASecondLater) {
  // Set before the call so that the VideoHiddenState sent when it is accepted has something to
  // report.
  core::Put(ports_.phone.localVideoHidden, true);
  Handle(call::PeerInfoArrived{PeerInfo(false)});
  Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
  ASSERT_EQ(ports_.alerts.boxes.size(), 1u);
  EXPECT_EQ(ports_.alerts.boxes[0].kind, "prompt");
  // Number and name are taken from the setup request, and the caption matters as well: another
  // open window called Connection keeps this prompt from opening.
  EXPECT_EQ(ports_.alerts.boxes[0].text, "Incoming call from 12063335678 (Bob).\n\n Accept?");
  EXPECT_EQ(ports_.alerts.boxes[0].caption, std::string("Connection"));
  EXPECT_EQ(ports_.alerts.beeps, std::vector<ui::BeepKind>{ui::BeepKind::Default});
  EXPECT_EQ(ports_.loop.Period(call::IDT_INCOMING_NO_ANSWER), 30000u);
  ports_.alerts.AnswerPrompt(BoxAnswer::Yes);
  // Runs the answer without moving the clock, which separates what Yes does at once (the no-answer
  // timer stops) from what waits a second (the CallAccept).
  ports_.loop.RunPosted();
  EXPECT_FALSE(ports_.loop.Running(call::IDT_INCOMING_NO_ANSWER));
  EXPECT_TRUE(ports_.transport.Of("CallAccept").empty()) << "not before a second has passed";
  Advance(1000);
  const auto kinds = ports_.transport.Kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(ports_.transport.Of("VideoHiddenState").at(0).hidden, true);
  const auto accept = ports_.transport.Of("CallAccept");
  ASSERT_EQ(accept.size(), 1u);
  EXPECT_EQ(accept[0].peer.ip, "198.51.100.9");
  // Compares the first position of each kind in the list of sent messages, so the hidden state
  // must go out before the CallAccept. The checks above have shown that both are present, so
  // neither search runs off the end.
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "VideoHiddenState") < std::find(kinds.begin(), kinds.end(), "CallAccept"),
            true);
  EXPECT_TRUE(session_.CallUp());
  EXPECT_TRUE(core::Get(ports_.phone.call.up)) << "published for the other threads";
  EXPECT_TRUE(session_.GraphRunning());
  // The callee shows the caller's number here, although the request also carried the name Bob.
  EXPECT_EQ(session_.PeerDisplayName(), "12063335678");
  EXPECT_EQ(ports_.media.builds, 1);
  // The width announced in the caller's request, passed through to the media graph.
  EXPECT_EQ(ports_.media.builtWidth, 176);
  EXPECT_EQ(ports_.display.cameUp, 1);
  EXPECT_TRUE(ports_.display.chat.empty());
  // The call clock counts from the moment the call came up, not from the prompt or the answer, so
  // three more seconds read as 3.
  Advance(3000);
  EXPECT_EQ(session_.CallSeconds(), 3);
  EXPECT_TRUE(ports_.journal.calls.empty()) << "calls that come about are not logged";
}

// Three ways to turn a caller away that end in the same CallReject with the same timing. They
// differ in whether a prompt opens, whether the journal gets a line and which beeps sound.
TEST_F(Session, DeclinedRefusedOrBusyTheCallerGetsCallReject) {
  struct Case {
    const char* what;
    // Runs after PeerInfo(false) and before the request, to put the phone into the state the case
    // describes.
    std::function<void(FakeCallPorts&, CallSession&)> before;
    // Empty means that no prompt may open at all; the loop checks this before it tries to answer
    // one.
    std::optional<BoxAnswer> answer;  // the prompt's, when one opens
    // A refusal by the user is logged; being turned away by an open window or a running call is
    // not.
    size_t logLines;
    std::vector<ui::BeepKind> beeps;
  } cases[] = {
      {"the user says No", [](FakeCallPorts&, CallSession&) {}, BoxAnswer::No, 1,
       {ui::BeepKind::Default, ui::BeepKind::Question}},
      {"another Connection window is open", [](FakeCallPorts& p, CallSession&) { p.alerts.Open("Connection"); },
       std::nullopt, 0, {ui::BeepKind::Default, ui::BeepKind::Question}},
      {"a call is running",
       [](FakeCallPorts& p, CallSession& s) {
         // Carries the same value as the PeerInfo before it but the other role, so it counts as a
         // new attempt with this phone as the caller, and the CallAccept that follows can connect.
         s.Handle(call::PeerInfoArrived{PeerInfo(true)});
         s.Handle(call::CallAcceptArrived{Accept(), FromPeer()});
         p.loop.RunPosted();
         // Drops the sounds of setting the call up, so the list holds just what the second caller
         // causes: the Question beep, without the Default one.
         p.alerts.beeps.clear();
       },
       std::nullopt, 0, {ui::BeepKind::Question}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCallPorts ports;
    CallSession session(ports.phone, ports.Ports());
    session.Handle(call::PeerInfoArrived{PeerInfo(false)});
    c.before(ports, session);
    // The request names Carol while the pairing named Bob. It is taken because it comes from the
    // named address, and the log line then uses the name in the request.
    session.Handle(call::SetupRequestArrived{Request(4242), FromPeer()});
    EXPECT_EQ(ports.alerts.PromptOpen(), c.answer.has_value());
    if (c.answer) ports.alerts.AnswerPrompt(*c.answer);
    // Stopping at 999 ms and adding 1 ms fixes the pause before the CallReject at exactly one
    // second.
    ports.loop.Advance(999, session);
    EXPECT_TRUE(ports.transport.Of("CallReject").empty());
    ports.loop.Advance(1, session);
    EXPECT_EQ(ports.transport.Of("CallReject").size(), 1u);
    // The control connection is still open when the CallReject goes out, and closes 500 ms later.
    // Closing it together with the message would fail here.
    EXPECT_EQ(ports.transport.controlClosed, 0);
    ports.loop.Advance(500, session);
    EXPECT_EQ(ports.transport.controlClosed, 1) << "the control connection closes half a second later";
    ASSERT_EQ(ports.journal.calls.size(), c.logLines);
    if (c.logLines == 1) {
      EXPECT_EQ(ports.journal.calls[0].direction + ", " + ports.journal.calls[0].outcome + ", " + ports.journal.calls[0].name,
                "incoming, rejected, Carol");
    }
    EXPECT_EQ(ports.alerts.beeps, c.beeps);
  }
}

// A request is a repeat only when its value and its caller's number both match the last one
// handled, within 15 seconds; any other request is a new call and is answered.
TEST_F(Session, OnlyARealRepetitionOfARequestIsIgnored) {
  // Each case changes one thing about the second request: its value, its caller or its time. The
  // two times near the limit place it: 14.9 s is still a repeat, 15 s is a new call.
  struct Case {
    const char* what;
    uint16_t value;
    const char* caller;
    int64_t afterMs;  // after the first request
    bool handled;
  } cases[] = {
      {"the same attempt a second later", 700, "12063339999", 1000, false},
      {"the same attempt 14.9 s later", 700, "12063339999", 14900, false},
      {"another caller that drew the same value", 700, "12063338888", 1000, true},
      {"the same caller and value after 15 s", 700, "12063339999", 15000, true},
      {"another value", 701, "12063339999", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCallPorts ports;
    CallSession session(ports.phone, ports.Ports());
    session.Handle(call::PeerInfoArrived{PeerInfo(false)});
    session.Handle(call::SetupRequestArrived{Request(700), FromPeer()});
    ports.alerts.AnswerPrompt(BoxAnswer::No);
    // For the case at 14.9 s the PeerInfo sent next is more than ten seconds old news and starts a
    // new attempt, yet the request is still ignored. What the session remembers of the last
    // request must therefore survive a new attempt.
    ports.loop.Advance(c.afterMs, session);
    // Each attempt comes with its PeerInfo (the same one within ten seconds changes nothing).
    session.Handle(call::PeerInfoArrived{PeerInfo(false)});
    session.Handle(call::SetupRequestArrived{Request(c.value, c.caller), FromPeer()});
    // An ignored request opens no prompt, so there is nothing to answer; a handled one is declined
    // so that it shows up as a second CallReject.
    if (ports.alerts.PromptOpen()) ports.alerts.AnswerPrompt(BoxAnswer::No);
    // Leaves time for the one-second pause before a CallReject, so the count is final for both
    // outcomes.
    ports.loop.Advance(2000, session);
    EXPECT_EQ(ports.transport.Of("CallReject").size(), c.handled ? 2u : 1u);
  }
  // A phone's first request may carry the value 0: it is a call like any other.
  FakeCallPorts ports;
  CallSession session(ports.phone, ports.Ports());
  session.Handle(call::PeerInfoArrived{PeerInfo(false)});
  // Sent to a new session on purpose: if 0 also stood for no request handled yet, this first call
  // would be taken for a repeat and dropped.
  session.Handle(call::SetupRequestArrived{Request(0), FromPeer()});
  EXPECT_TRUE(ports.alerts.PromptOpen());
}

// Nobody answers the prompt: the callee logs the missed call and closes the prompt, and sends no
// CallReject; the caller's own no-answer timer ends the attempt there.
TEST_F(Session, AnUnansweredPromptIsMissedWithoutACallReject) {
  Handle(call::PeerInfoArrived{PeerInfo(false)});
  Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
  // Equals the period of the incoming no-answer timer, which starts when the prompt opens.
  Advance(30000);
  EXPECT_FALSE(ports_.alerts.PromptOpen()) << "the prompt closes";
  ASSERT_EQ(ports_.journal.calls.size(), 1u);
  EXPECT_EQ(ports_.journal.calls[0].direction, "incoming");
  EXPECT_EQ(ports_.journal.calls[0].outcome, "missed");
  EXPECT_EQ(ports_.journal.calls[0].name, "Bob");
  // An incoming call is written as IN*, then name and number from the request; the outgoing form
  // in the tests below starts with OU*.
  EXPECT_EQ(ports_.journal.history, std::vector<std::string>{"IN* Bob, 12063335678"});
  // A CallReject normally follows a refusal after one second, so an immediate check would miss one
  // that was merely on its way.
  Advance(5000);
  EXPECT_TRUE(ports_.transport.Of("CallReject").empty());
  EXPECT_TRUE(ports_.transport.Of("CallAccept").empty());
  EXPECT_GE(ports_.transport.controlClosed, 1);
}

// Names in any script reach the history whole in both directions (the file writes each wide
// character back as a byte: the UTF-8 bytes of the name), cut by characters at their limits.
TEST_F(Session, TheHistoryKeepsNamesInAnyScriptBothWays) {
  Handle(call::PeerInfoArrived{PeerInfo(false)});
  Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Анна"), FromPeer()});
  Advance(30000);
  Advance(5000);
  // The name has 36 characters: 5 and a space, 8 and a hyphen, 6 and a hyphen, 6 and a hyphen make
  // 29, and the last part has 7. A limit of 31 keeps two letters of it. Cyrillic letters take two
  // bytes each in UTF-8, so a cut at 31 bytes would instead split a letter in the second part.
  Handle(call::PlaceCall{"12063335678", "Борис Кузнецов-Иванов-Петров-Сидоров"});
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  // Ends the repetitions but not the wait for an answer, so the attempt runs on until the
  // no-answer timer writes its history entry.
  Handle(call::SetupAcknowledged{FromPeer()});
  Advance(30000);
  EXPECT_EQ(ports_.journal.history, (std::vector<std::string>{"IN* Анна, 12063335678",
                                                               "OU* Борис Кузнецов-Иванов-Петров-Си, 12063335678"}))
      << "31 characters of the callee's name";
}

// The caller's no-answer timer ends the attempt as missed: one log line, one box, then the
// history entry; a CallReject that a phone still sends for it changes nothing.
TEST_F(Session, AMissedCallIsLoggedOnceEvenWhenACallRejectFollows) {
  // Bobby is the dialled contact's name and Bob the name in the PeerInfo. The log line's name and
  // the history use the first, while the peer details in the same log line keep the second.
  Handle(call::PlaceCall{"12063335678", "Bobby"});
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  Handle(call::SetupAcknowledged{FromPeer()});
  Advance(30000);
  EXPECT_FALSE(ports_.display.indicator);
  ASSERT_EQ(ports_.journal.calls.size(), 1u);
  EXPECT_EQ(ports_.journal.calls[0].outcome, "missed");
  EXPECT_EQ(ports_.journal.calls[0].name, "Bobby");
  EXPECT_EQ(ports_.journal.calls[0].peer.phoneNumber, "12063335678");
  EXPECT_EQ(ports_.journal.calls[0].peer.ip, "198.51.100.9");
  EXPECT_EQ(ports_.journal.calls[0].peer.userName, "Bob");
  EXPECT_EQ(ports_.alerts.Count("User is not available. Please try again later."), 1u);
  EXPECT_EQ(ports_.alerts.boxes.back().caption, std::string("Dial"));
  EXPECT_EQ(ports_.journal.history, std::vector<std::string>{"OU* Bobby, 12063335678"});
  EXPECT_EQ(ports_.transport.controlClosed, 1);

  // The attempt is already over, so this must not write a second line or open a second box,
  // although it comes from the right address.
  Handle(call::CallRejectArrived{"Bob", FromPeer()});
  EXPECT_EQ(ports_.journal.calls.size(), 1u) << "no \"outgoing, rejected\" line";
  EXPECT_EQ(ports_.alerts.Count("User is not available. Please try again later."), 1u) << "no second box";

  // The next attempt's CallReject counts again.
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  Handle(call::CallRejectArrived{"Bob", FromPeer()});
  ASSERT_EQ(ports_.journal.calls.size(), 2u);
  EXPECT_EQ(ports_.journal.calls[1].outcome, "rejected");
}

// Gives each possible answer to a phone that is calling and checks everything the user or another
// thread can see of it: state, box, beep, log line, indicator and timer.
TEST_F(Session, TheCallersOutcomes) {
  struct Case {
    const char* what;
    call::Event answer;
    std::optional<std::string> box;
    std::optional<std::string> caption;
    std::optional<std::string> logged;  // "direction, outcome, name"
    // True when the calling indicator and the no-answer timer are both off afterwards. It is kept
    // apart from the state because the two can differ: a CallAccept over TCP connects the call and
    // this is still false, and a CallReject over TCP shows its box while the state stays Calling.
    bool endsTheAttempt;
    call::CallState after;
  } cases[] = {
      {"CallReject", call::CallRejectArrived{"Rita", FromPeer()}, "User is not available. Please try again later.",
       "UDP Connection", "outgoing, rejected, Rita", true, call::CallState::Idle},
      {"CallReject over TCP", call::CallRejectArrived{"Rita", FromPeer(net::Transport::Tcp)},
       "User is not available. Please try again later.", "TCP Connection", std::nullopt, false, call::CallState::Calling},
      {"CallBusy", call::CallBusyArrived{"Bert", FromDirectory()}, "The line is busy. Please try again later.", "UDP Connection",
       "outgoing, busy, Bert", true, call::CallState::Idle},
      {"CalleeUnavailable", call::CalleeUnavailableArrived{FromDirectory()}, "User is not available. Please try again later.",
       "UDP Connection", std::nullopt, true, call::CallState::Idle},
      {"CallAccept", call::CallAcceptArrived{Accept(), FromPeer()}, std::nullopt, std::nullopt, std::nullopt, true,
       call::CallState::Connected},
      {"CallAccept over TCP", call::CallAcceptArrived{Accept(), FromPeer(net::Transport::Tcp)}, std::nullopt, std::nullopt,
       std::nullopt, false, call::CallState::Connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCallPorts ports;
    CallSession session(ports.phone, ports.Ports());
    // Dialling first matters for the answers that come from the directory server: they count as a
    // reply to this phone's LookupReq.
    session.Handle(call::PlaceCall{"12063335678", "Bob"});
    session.Handle(call::PeerInfoArrived{PeerInfo(true)});
    ASSERT_EQ(session.State(), call::CallState::Calling);
    // Clears the changes made while the attempt was set up, so the search below can find only what
    // the answer caused.
    core::ClearDiagnosticLog();
    session.Handle(c.answer);
    ports.loop.RunPosted();
    EXPECT_EQ(session.State(), c.after);
    EXPECT_EQ(core::Get(ports.phone.call.up), c.after == call::CallState::Connected) << "published for the other threads";
    if (c.after != call::CallState::Calling) {
      // Builds the line from the name of the expected state, for example calling -> followed by
      // the name of Connected. The case that stays in Calling has no change to look for.
      const std::string change = std::string("[call] calling -> ") + call::CallStateName(c.after);
      EXPECT_NE(core::DiagnosticLogText().find(change), std::string::npos) << "the change is named";
    }
    if (c.box) {
      // Stops this case when there is no box, because the next lines read the first one.
      ASSERT_EQ(ports.alerts.boxes.size(), 1u);
      EXPECT_EQ(ports.alerts.boxes[0].text, *c.box);
      EXPECT_EQ(ports.alerts.boxes[0].caption, c.caption);
      EXPECT_EQ(ports.alerts.beeps, std::vector<ui::BeepKind>{ui::BeepKind::Exclamation});
    }
    ASSERT_EQ(ports.journal.calls.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      const auto& l = ports.journal.calls[0];
      EXPECT_EQ(l.direction + ", " + l.outcome + ", " + l.name, *c.logged);
    }
    EXPECT_EQ(!ports.display.indicator && !ports.loop.Running(call::IDT_NO_ANSWER), c.endsTheAttempt);
  }
}

// The same CallCancel is logged as outgoing after this user's own Cancel and as incoming
// otherwise, and adds no line once the no-answer timer has ended the attempt. The logged name is
// the one in the message, Cleo, not the caller's in the request.
TEST_F(Session, CallCancelClosesThePromptAndLogsByWhoGaveUp) {
  struct Case {
    const char* what;
    std::function<void(CallSession&, FakeCallPorts&)> before;
    std::optional<std::string> logged;
  } cases[] = {
      {"after this side's Cancel", [](CallSession& s, FakeCallPorts&) { s.Handle(call::CancelCommand{}); },
       "outgoing, cancelled, Cleo"},
      {"from the caller", [](CallSession&, FakeCallPorts&) {}, "incoming, cancelled, Cleo"},
      {"after the no-answer timer", [](CallSession& s, FakeCallPorts& p) { p.loop.Advance(30000, s); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCallPorts ports;
    CallSession session(ports.phone, ports.Ports());
    session.Handle(call::PeerInfoArrived{PeerInfo(true)});
    c.before(session, ports);
    // Counted after the preparation, because the no-answer timer may log a missed call of its own;
    // the check below is about lines added by the CallCancel.
    const size_t before = ports.journal.calls.size();
    session.Handle(call::SetupRequestArrived{Request(9), FromPeer()});
    session.Handle(call::CallCancelArrived{"Cleo", FromDirectory()});
    ports.loop.RunPosted();
    EXPECT_FALSE(ports.alerts.PromptOpen()) << "the prompt is closed without an answer";
    // The control connection is forgotten in each of the three cases, also in the one that logs
    // nothing.
    EXPECT_EQ(ports.transport.controlForgotten, 1);
    ASSERT_EQ(ports.journal.calls.size(), before + (c.logged ? 1 : 0));
    if (c.logged) {
      const auto& l = ports.journal.calls.back();
      EXPECT_EQ(l.direction + ", " + l.outcome + ", " + l.name, *c.logged);
    }
  }
}

// Cancel acts on what the user sees and not on the attempt underneath: indicator, animation and
// no-answer timer stop, while the requests continue and the callee can still accept. A CallReject
// is different, since a CallAccept after it starts nothing.
TEST_F(Session, CancelStopsTheDisplayButNotTheRepetitionsAndALateAcceptStillConnects) {
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  Handle(call::CancelCommand{});
  EXPECT_FALSE(ports_.display.indicator);
  EXPECT_FALSE(ports_.loop.Running(call::IDT_NO_ANSWER));
  EXPECT_FALSE(ports_.loop.Running(call::IDT_CALLING_ANIMATION));
  EXPECT_TRUE(ports_.transport.Of("CallSetupReq").size() == 1u);
  // One request went out with the PeerInfo and three more follow in three seconds, which gives
  // four.
  Advance(3000);
  EXPECT_EQ(ports_.transport.Of("CallSetupReq").size(), 4u) << "nothing is sent for Cancel, and the repetitions go on";
  Handle(call::CallAcceptArrived{Accept(), FromPeer()});
  EXPECT_TRUE(session_.CallUp());
}

TEST_F(Session, ARemoteReleaseEndsTheCallAtOnceWhileItsBoxIsOpen) {
  // The transport of the CallRelease changes just the caption of the box; the call ends the same
  // way over both.
  for (net::Transport transport : {net::Transport::Udp, net::Transport::Tcp}) {
    FakeCallPorts ports;
    CallSession session(ports.phone, ports.Ports());
    session.Handle(call::PeerInfoArrived{PeerInfo(true)});
    session.Handle(call::CallAcceptArrived{Accept(), FromPeer()});
    ASSERT_TRUE(session.CallUp());
    // Handled without running the posted work and without closing the box, so the checks below
    // hold only if the call ends inside this one event.
    session.Handle(call::CallReleaseArrived{FromPeer(transport)});
    ASSERT_EQ(ports.alerts.boxes.size(), 1u);
    EXPECT_EQ(ports.alerts.boxes[0].text, "Call is disconnected by remote.");
    EXPECT_EQ(ports.alerts.boxes[0].caption, std::string(transport == net::Transport::Udp ? "UDP Connection" : "TCP Connection"));
    EXPECT_FALSE(session.CallUp()) << "the call does not wait for somebody to close the box";
    EXPECT_FALSE(core::Get(ports.phone.call.up));
    EXPECT_FALSE(session.GraphRunning());
    // One stop and one release: the graph must be taken down once, not again when the box is
    // closed later.
    EXPECT_EQ(ports.media.stops, 1);
    EXPECT_EQ(ports.media.releases, 1);
    EXPECT_EQ(ports.display.ended, 1);
    EXPECT_FALSE(ports.loop.Running(call::IDT_CALL_CLOCK));
    // And a new call rings at once.
    session.Handle(call::SetupRequestArrived{Request(77), FromPeer()});
    EXPECT_TRUE(ports.alerts.PromptOpen());
  }
}

TEST_F(Session, ReleasingAsksOnlyDuringACall) {
  Handle(call::ReleaseCommand{});
  EXPECT_TRUE(ports_.alerts.boxes.empty()) << "no call: ends at once, without the question";
  // The media is released even though no call was up, so a release without a call is not simply
  // ignored.
  EXPECT_EQ(ports_.media.releases, 1);
  EXPECT_TRUE(ports_.transport.Of("CallRelease").empty());

  OutgoingCallAccepted();
  Handle(call::ReleaseCommand{});
  // The question is a box of kind ask, apart from the prompt of an incoming call, and has its own
  // way of being answered.
  ASSERT_EQ(ports_.alerts.boxes.back().kind, "ask");
  EXPECT_EQ(ports_.alerts.boxes.back().text, "Do you want to release the call?");
  ports_.alerts.AnswerQuestion(BoxAnswer::No);
  // The answer takes effect through work posted to the loop, so the state is read after that has
  // run. No must leave the call as it was.
  ports_.loop.RunPosted();
  EXPECT_TRUE(session_.CallUp());
  Handle(call::ReleaseCommand{});
  ports_.alerts.AnswerQuestion(BoxAnswer::Yes);
  ports_.loop.RunPosted();
  // Just one CallRelease for two release commands: the one answered with No told the peer nothing.
  EXPECT_EQ(ports_.transport.Of("CallRelease").size(), 1u);
  EXPECT_FALSE(session_.CallUp());
}

TEST_F(Session, EndingThePhoneDuringACallTellsThePeer) {
  Handle(call::ExitCommand{});
  EXPECT_TRUE(ports_.transport.Of("CallRelease").empty()) << "no call, nothing to tell";
  // The session still takes a call after the first ExitCommand, which lets one phone serve both
  // halves of the test.
  IncomingCallAccepted();
  Handle(call::ExitCommand{});
  const auto release = ports_.transport.Of("CallRelease");
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(release[0].peer.ip, "198.51.100.9");
  EXPECT_EQ(release[0].peer.port, 40001);
}

// The peer's picture size comes from its setup message; only the sizes the design knows are
// taken, anything else is QCIF (with a diagnostic line).
TEST_F(Session, OnlyKnownPictureSizesAreTaken) {
  // The size is checked as a pair: 88x144 is refused although 144 is a known height. Format 0
  // ignores the announced numbers, so 4000x4000 gives 96x80 and no note, while format 1005 with
  // the same numbers falls back to 176x144 and is noted.
  struct Case {
    uint16_t format, width, height, takenWidth, takenHeight;
    bool noted;
  } cases[] = {
      {1005, 176, 144, 176, 144, false}, {1005, 96, 80, 96, 80, false},   {1005, 4000, 4000, 176, 144, true},
      {1005, 88, 144, 176, 144, true},   {1005, 0, 0, 176, 144, true},    {0, 4000, 4000, 96, 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Both setup messages announce a size, the callee's CallAccept and the caller's request, and
    // both must go through the same check.
    for (bool byAccept : {true, false}) {
      // Needed in each round, or the note of an earlier size would be found again below.
      core::ClearDiagnosticLog();
      FakeCallPorts ports;
      CallSession session(ports.phone, ports.Ports());
      if (byAccept) {
        session.Handle(call::PeerInfoArrived{PeerInfo(true)});
        session.Handle(call::CallAcceptArrived{Accept(c.width, c.height, c.format), FromPeer()});
        // The size the graph was built with can be checked only on this path: a CallAccept starts
        // the media at once, while a request merely opens a prompt.
        EXPECT_EQ(ports.media.builtWidth, c.takenWidth);
        EXPECT_EQ(ports.media.builtHeight, c.takenHeight);
      } else {
        session.Handle(call::PeerInfoArrived{PeerInfo(false)});
        session.Handle(call::SetupRequestArrived{Request(5, "1", "x", c.width, c.height, c.format), FromPeer()});
      }
      EXPECT_EQ(session.PeerVideoWidth(), c.takenWidth);
      EXPECT_EQ(session.PeerVideoHeight(), c.takenHeight);
      EXPECT_EQ(core::DiagnosticLogText().find("the peer announced a picture of") != std::string::npos, c.noted);
    }
  }
}

// The callee's CallAccept crosses the network once; when it is lost the callee's pictures still
// come, and they bring the call up on the calling side, once.
TEST_F(Session, ThePeersPicturesStandInForALostCallAccept) {
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  // True from the PeerInfo until something answers the attempt. It is what allows the peer's
  // pictures to bring the call up.
  EXPECT_TRUE(session_.AwaitingAnswer());
  Handle(call::PeerPicturesArrived{});
  EXPECT_TRUE(session_.CallUp());
  EXPECT_FALSE(session_.AwaitingAnswer());
  EXPECT_FALSE(ports_.display.indicator);
  EXPECT_FALSE(ports_.loop.Running(call::IDT_NO_ANSWER));
  // No message has told the peer's size yet, so the session falls back to a width of 176.
  EXPECT_EQ(session_.PeerVideoWidth(), 176);
  Handle(call::PeerPicturesArrived{});
  Handle(call::CallAcceptArrived{Accept(), FromPeer()});
  EXPECT_EQ(ports_.media.builds, 1) << "neither more pictures nor a late CallAccept bring it up again";

  // Pictures while no attempt is shown (given up with Cancel, or the callee's side) change nothing.
  FakeCallPorts ports;
  CallSession cancelled(ports.phone, ports.Ports());
  cancelled.Handle(call::PeerInfoArrived{PeerInfo(true)});
  // After Cancel pictures no longer bring the call up, whereas a late CallAccept still does.
  cancelled.Handle(call::CancelCommand{});
  EXPECT_FALSE(cancelled.AwaitingAnswer());
  cancelled.Handle(call::PeerPicturesArrived{});
  // The same session is now the one being called, where pictures must not take the place of the
  // user's Yes.
  cancelled.Handle(call::PeerInfoArrived{PeerInfo(false)});
  cancelled.Handle(call::PeerPicturesArrived{});
  EXPECT_EQ(ports.media.builds, 0);
}

TEST_F(Session, APeerInfoDuringACallEndsItFirst) {
  OutgoingCallAccepted();
  ASSERT_TRUE(session_.GraphRunning());
  // The value is the same as in the running call but the role is reversed, so this is a new
  // pairing and not a repeat. The old graph is stopped and released before the new attempt sends
  // its first message.
  Handle(call::PeerInfoArrived{PeerInfo(false)});
  EXPECT_FALSE(session_.GraphRunning());
  EXPECT_FALSE(session_.CallUp());
  EXPECT_EQ(ports_.media.stops, 1);
  EXPECT_EQ(ports_.media.releases, 1);
  EXPECT_EQ(ports_.transport.Of("CallSetupDummyReq").size(), 1u) << "the new attempt goes on";
}

// A PeerInfo alone does not stop the lookups, because it does not show that the callee's phone was
// reached. An acknowledgement, a refusal or the user's Cancel does.
TEST_F(Session, ALookupIsAskedAgainUntilTheCallIsAnswered) {
  struct Case {
    const char* what;
    std::function<void(Phone&)> during;  // between the first repeat and the second
    size_t lookups;
  };
  // The first LookupReq plus its repeats.
  constexpr size_t kEveryLookup = 1 + call::kLookupRepeats;
  const Case cases[] = {
      {"no answer at all", [](Phone&) {}, kEveryLookup},
      {"PeerInfo, but the callee's phone never acknowledges",
       [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(true)}); }, kEveryLookup},
      {"the callee's phone acknowledges",
       [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(true)});
         t.Handle(call::SetupAcknowledged{FromPeer()});
       },
       2},
      {"the callee is unavailable", [](Phone& t) { t.Handle(call::CalleeUnavailableArrived{FromDirectory()}); }, 2},
      {"the line is busy", [](Phone& t) { t.Handle(call::CallBusyArrived{"Bob", FromDirectory()}); }, 2},
      {"the user gives up", [](Phone& t) { t.Handle(call::CancelCommand{}); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one phone, unlike those of most tables here, so what earlier cases sent has
    // to go before counting.
    ports_.transport.sent.clear();
    Handle(call::PlaceCall{"12063335678", "Bob"});
    // One and a half periods: the first repeat has gone out and the second is due at two periods.
    // A case that stops the lookups here therefore ends with 2.
    Advance(call::kLookupRepeat.period.value * 3 / 2);
    c.during(*this);
    Advance(10000);
    const auto lookups = ports_.transport.Of("LookupReq");
    ASSERT_EQ(lookups.size(), c.lookups);
    for (const auto& l : lookups) {
      EXPECT_EQ(l.value, lookups[0].value) << "a repeat carries the value of the LookupReq it repeats";
      EXPECT_EQ(l.number, "12063335678");
    }
    // Role and value both differ from the attempt of the case, so this counts as a new pairing and
    // replaces it. The acknowledgement after it ends the new series, which leaves the phone quiet
    // for the next case.
    Handle(call::PeerInfoArrived{PeerInfo(false, 90)});  // another attempt's, to end this one
    Handle(call::SetupAcknowledged{FromPeer()});
  }
  ports_.transport.sent.clear();
  Handle(call::PlaceCall{"12063335678", "Bob"});
  EXPECT_NE(ports_.transport.Of("LookupReq").at(0).value, 500) << "a new dial is a new LookupReq";
}

// A repeated PeerInfo must not restart anything on either side. The first half looks at the
// caller's requests and report, the second at the callee's prompt and running call.
TEST_F(Session, APeerInfoThatRepeatsTheAttemptChangesNothing) {
  // The caller: one attempt, one value, one report, however often the PeerInfo comes.
  Handle(call::PlaceCall{"12063335678", "Bob"});
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  Advance(1000);
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  Advance(1000);
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  // Fourteen seconds in all since the first PeerInfo. Had either repeat started the series again,
  // there would be more than eleven requests, or a second value or report among them.
  Advance(12000);
  const auto requests = ports_.transport.Of("CallSetupReq");
  ASSERT_EQ(requests.size(), 11u);
  for (const auto& r : requests) EXPECT_EQ(r.value, requests[0].value);
  EXPECT_EQ(ports_.transport.Of("CallReport").size(), 1u);
  EXPECT_EQ(ports_.display.attemptsEnded, 1);

  // The callee: the repeat during the prompt and after the call came up leaves both alone.
  FakeCallPorts ports;
  CallSession callee(ports.phone, ports.Ports());
  // Does for this second session what Phone::Handle does for the fixture's own.
  auto handle = [&](const call::Event& e) {
    callee.Handle(e);
    ports.loop.RunPosted();
  };
  handle(call::PeerInfoArrived{PeerInfo(false)});
  // Stops the callee's series after its first message, which makes the later count of 1 a clear
  // sign that no repeat began another.
  handle(call::SetupAcknowledged{FromPeer()});
  handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
  ports.loop.Advance(1000, callee);
  handle(call::PeerInfoArrived{PeerInfo(false)});
  EXPECT_EQ(ports.alerts.boxes.size(), 1u) << "one prompt";
  ports.alerts.AnswerPrompt(BoxAnswer::Yes);
  ports.loop.Advance(1000, callee);
  ASSERT_TRUE(callee.GraphRunning());
  handle(call::PeerInfoArrived{PeerInfo(false)});
  EXPECT_TRUE(callee.GraphRunning()) << "the call stays up";
  EXPECT_EQ(ports.media.builds, 1);
  // Brings the gap since the last PeerInfo to twelve seconds, past the ten during which the same
  // one counts as a repeat.
  ports.loop.Advance(12000, callee);
  EXPECT_EQ(ports.transport.Of("CallSetupDummyReq").size(), 1u) << "no second series";
  EXPECT_EQ(ports.alerts.boxes.size(), 1u);

  // Later, or for another pairing, a PeerInfo is a new attempt again.
  handle(call::PeerInfoArrived{PeerInfo(false)});
  EXPECT_FALSE(callee.GraphRunning()) << "ten seconds on, the same PeerInfo is a new attempt";
  // Another value needs no waiting: it is a new attempt even straight after the last PeerInfo.
  handle(call::PeerInfoArrived{PeerInfo(false, 32)});
  // One message from the first attempt and one from each of the two new ones; the clock does not
  // move in between, so no repetition adds to them.
  EXPECT_EQ(ports.transport.Of("CallSetupDummyReq").size(), 3u);
}

// The graph is built but fails to start. The call must then not be shown as up to this thread or
// to others, and its clock must not run.
TEST_F(Session, AGraphThatDoesNotStartLeavesTheCallDown) {
  ports_.media.starts_ = false;
  Handle(call::PeerInfoArrived{PeerInfo(true)});
  Handle(call::CallAcceptArrived{Accept(), FromPeer()});
  EXPECT_EQ(ports_.media.builds, 1);
  EXPECT_FALSE(session_.CallUp());
  EXPECT_FALSE(core::Get(ports_.phone.call.up));
  EXPECT_FALSE(ports_.loop.Running(call::IDT_CALL_CLOCK));
}

TEST_F(Session, ChatLinesFlowOnlyDuringACall) {
  // Without a call the user's own line is answered with a notice on the screen, while a line from
  // the peer is dropped without a trace.
  Handle(call::SendChatCommand{u"hello"});
  Handle(call::ChatTextArrived{u"early", FromPeer()});
  EXPECT_EQ(ports_.display.chat, std::vector<std::string>{"--No connection established--"});
  EXPECT_TRUE(ports_.transport.Of("ChatText").empty());
  OutgoingCallAccepted();
  EXPECT_TRUE(ports_.display.chat.empty()) << "a call starts with an empty history";
  // The text is UTF-16 on the way in and on the wire and UTF-8 on the screen: the single unit 00e9
  // appears as the two bytes c3 a9.
  Handle(call::SendChatCommand{u"hi \u00e9"});
  // Makes the next send fail. The notice then takes the place of the user's line, so the history
  // never shows text as sent that did not leave.
  ports_.transport.chatGoesOut = false;
  Handle(call::SendChatCommand{u"lost"});
  Handle(call::ChatTextArrived{u"You there?", FromPeer()});
  EXPECT_EQ(ports_.display.chat,
            (std::vector<std::string>{"Me> hi \xc3\xa9", "--Message could not be sent--", "You> You there?"}));
  EXPECT_EQ(ports_.transport.Of("ChatText").at(0).text, u"hi \u00e9");
}

TEST_F(Session, VideoHiddenStateRepaints) {
  Handle(call::PeerInfoArrived{PeerInfo(false)});
  Handle(call::VideoHiddenStateArrived{From(At("198.51.100.66", 8200))});
  EXPECT_EQ(ports_.display.repaints, 0) << "a stranger's changes nothing";
  // The peer's message already has its effect during the attempt, before any call is up.
  Handle(call::VideoHiddenStateArrived{FromPeer()});
  EXPECT_EQ(ports_.display.repaints, 1);
}

// A CallAccept starts the camera only on the calling side, while it waits for the answer, and only
// from the exact address and port of the peer it called.
TEST_F(Session, ACallAcceptNobodyAskedForStartsNothing) {
  // Nearly all cases start nothing; the last two show that the right peer does get through, so the
  // refusals are not caused by a broken setup.
  struct Case {
    const char* what;
    std::function<void(Phone&)> before;
    // Over UDP both address and port must match the peer. Over TCP the address is enough: the last
    // case connects from port 51234 although the peer was named with 40001.
    call::Origin from;
    bool connects;
  } cases[] = {
      {"no attempt at all", [](Phone&) {}, FromPeer(), false},
      {"this side is the one called", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(false)}); }, FromPeer(), false},
      {"the called side has a prompt open",
       [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(false)});
         t.Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
       },
       FromPeer(), false},
      {"from another port of the peer's address", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(true)}); },
       From(At("198.51.100.9", 40002)), false},
      {"from another address", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(true)}); },
       From(At("198.51.100.66", 40001)), false},
      {"after the callee declined",
       [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(true)});
         t.Handle(call::CallRejectArrived{"Bob", FromPeer()});
       },
       FromPeer(), false},
      {"after the no-answer timer",
       [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(true)});
         // The no-answer timer runs out at exactly this time. Unlike after a Cancel, a late
         // CallAccept no longer connects.
         t.Advance(30'000);
       },
       FromPeer(), false},
      {"from a past peer, after the call ended",
       [](Phone& t) {
         t.OutgoingCallAccepted();
         t.Advance(3000);
         t.Handle(call::CallReleaseArrived{FromPeer()});
         t.Advance(15'000);
       },
       FromPeer(), false},
      {"the peer this side calls, while it waits", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(true)}); },
       FromPeer(), true},
      {"over the peer's control connection", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(true)}); },
       call::Origin{net::Transport::Tcp, At("198.51.100.9", 51234), false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A phone of its own for each case instead of the fixture's, since calls and timers of one
    // case would change the next.
    Phone t;
    c.before(t);
    // The case with a past call has already built a graph, so the check compares the difference
    // and not the total.
    const int builds = t.ports_.media.builds;
    t.Handle(call::CallAcceptArrived{Accept(), c.from});
    EXPECT_EQ(t.ports_.media.builds - builds, c.connects ? 1 : 0);
    EXPECT_EQ(t.session_.GraphRunning(), c.connects);
    // Zero stands for nobody. Either that or the named peer is acceptable here, depending on the
    // case, but not the address the CallAccept came from when it was another one.
    const uint64_t media = t.session_.MediaPeer();
    EXPECT_TRUE(media == 0 || media == net::PackEndpoint(kPeerAt)) << "never a stranger's pictures";
  }
}

// The named peer is heard from its PeerInfo until its attempt or call is over (and at least the
// time the caller's requests may take); then its datagrams are a stranger's.
TEST_F(Session, ThePeerIsHeardOnlyWhileItsAttemptOrCallLasts) {
  // Each case stops at the last moment the peer must still be heard, then takes the one step that
  // ends it, so a limit that is too early or too late both fail.
  struct Case {
    const char* what;
    std::function<void(Phone&)> during;  // the peer is heard all along
    std::function<void(Phone&)> end;     // and not once this has happened and the hold is over
  } cases[] = {
      {"called, and no request comes", [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(false)});
         // With no request the hold time alone decides: one millisecond before its end the peer is
         // heard, at its end it is not.
         t.Advance(call::kPeerInfoHoldMs.value - 1);
       },
       [](Phone& t) { t.Advance(1); }},
      {"called, and the prompt is declined after 20 seconds",
       [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(false)});
         t.Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
         t.Advance(20'000);
         t.ports_.alerts.AnswerPrompt(BoxAnswer::No);
         // The hold after the PeerInfo is over by now, so the pending CallReject keeps the peer
         // heard: No comes at 20 s, the CallReject a second later, and the peer is let go at 21 s.
         t.Advance(999);
       },
       [](Phone& t) { t.Advance(1); }},
      {"calling, and nobody answers",
       [](Phone& t) {
         t.Handle(call::PeerInfoArrived{PeerInfo(true)});
         // For the caller the limit is the 30-second no-answer timer, well past the last of its
         // requests at 10 s.
         t.Advance(29'999);
       },
       [](Phone& t) { t.Advance(1); }},
      {"a call of a minute",
       [](Phone& t) {
         t.OutgoingCallAccepted();
         // Outlasts the hold time, so the CallRelease ends the hearing at once instead of leaving
         // a remainder of it.
         t.Advance(60'000);
       },
       [](Phone& t) { t.Handle(call::CallReleaseArrived{FromPeer()}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phone t;
    c.during(t);
    EXPECT_EQ(t.ports_.transport.heard.address, kPeerAt.address) << "still heard";
    EXPECT_EQ(t.ports_.transport.heard.port, kPeerAt.port);
    c.end(t);
    EXPECT_EQ(t.ports_.transport.heard.address, 0u) << "a stranger again";
    // Its messages change nothing now.
    t.Handle(call::SetupRequestArrived{Request(777, "12063335678", "Bob"), FromPeer()});
    t.Handle(call::CallAcceptArrived{Accept(), FromPeer()});
    EXPECT_FALSE(t.ports_.alerts.PromptOpen());
    EXPECT_FALSE(t.session_.GraphRunning());
  }
}

// The peer's pictures count only while this side calls, has said Yes, or is in the call.
TEST_F(Session, PicturesCountOnlyFromThePeerOfACallThisSideWants) {
  // Zero means that no one's pictures are taken.
  EXPECT_EQ(session_.MediaPeer(), 0u);
  Handle(call::PeerInfoArrived{PeerInfo(false)});
  Handle(call::SetupRequestArrived{Request(4242, "12063335678", "Bob"), FromPeer()});
  EXPECT_EQ(session_.MediaPeer(), 0u) << "the prompt is open: nothing is shown yet";
  ports_.alerts.AnswerPrompt(BoxAnswer::Yes);
  Advance(1000);
  EXPECT_EQ(session_.MediaPeer(), net::PackEndpoint(kPeerAt));
  Handle(call::CallReleaseArrived{FromPeer()});
  EXPECT_EQ(session_.MediaPeer(), 0u);

  // The new role and value make this a new attempt even though the last PeerInfo is only about a
  // second old.
  Handle(call::PeerInfoArrived{PeerInfo(true, 44)});
  EXPECT_EQ(session_.MediaPeer(), net::PackEndpoint(kPeerAt)) << "the caller takes pictures for a lost CallAccept";
  Handle(call::CancelCommand{});
  // Cancel leaves the requests running up to 10 s, and a late CallAccept can connect during that
  // time, so the peer is checked once the series is over.
  Advance(11'000);
  EXPECT_EQ(session_.MediaPeer(), 0u) << "given up, and the requests are over";
}

// CallBusy and CalleeUnavailable answer this side's LookupReq (from the directory server, within
// ten seconds) or its call (from the peer it calls); from anyone else, or at any other time, they
// change nothing.
TEST_F(Session, BusyAndUnavailableCountOnlyAsAnAnswer) {
  // Each case varies who answers or when; whether a box opens tells if the answer was taken.
  struct Case {
    const char* what;
    std::function<void(Phone&)> before;
    call::Event answer;
    bool counts;
  } cases[] = {
      {"the server's busy with no LookupReq", [](Phone&) {}, call::CallBusyArrived{"Bob", FromDirectory()}, false},
      {"the server's busy 10 s after the LookupReq",
       [](Phone& t) {
         t.Handle(call::PlaceCall{"12063335678", "Bob"});
         // The time allowed counts from the last repeat of the lookup and not from the dialling:
         // the repeats end after kLookupRepeats periods, ten seconds follow, and one more
         // millisecond is just too late.
         t.Advance(call::kLookupRepeats * call::kLookupRepeat.period.value + 10'001);
       },
       call::CallBusyArrived{"Bob", FromDirectory()}, false},
      {"a stranger's busy after a LookupReq", [](Phone& t) { t.Handle(call::PlaceCall{"12063335678", "Bob"}); },
       call::CallBusyArrived{"Bob", From(At("198.51.100.66", 8238))}, false},
      {"the server's busy after a LookupReq", [](Phone& t) { t.Handle(call::PlaceCall{"12063335678", "Bob"}); },
       call::CallBusyArrived{"Bob", FromDirectory()}, true},
      {"the server's unavailable after a LookupReq",
       [](Phone& t) { t.Handle(call::PlaceCall{"12063335678", "Bob"}); }, call::CalleeUnavailableArrived{FromDirectory()},
       true},
      {"the called peer's busy while calling", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(true)}); },
       call::CallBusyArrived{"Bob", FromPeer()}, true},
      {"the peer's busy while being called", [](Phone& t) { t.Handle(call::PeerInfoArrived{PeerInfo(false)}); },
       call::CallBusyArrived{"Bob", FromPeer()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phone t;
    c.before(t);
    t.Handle(c.answer);
    EXPECT_EQ(t.ports_.alerts.boxes.size(), c.counts ? 1u : 0u);
  }
}

// Other call messages act only from the named peer, too.
TEST_F(Session, AStrangersCallMessagesChangeNothing) {
  OutgoingCallAccepted();
  // Each one is close to the real peer: the right address with a wrong port, the right port with a
  // wrong address, and the wrong address over TCP, where the port would not be compared.
  const call::Origin strangers[] = {From(At("198.51.100.9", 40002)), From(At("198.51.100.66", 40001)),
                                    call::Origin{net::Transport::Tcp, At("198.51.100.66", 40001), false}};
  for (const call::Origin& stranger : strangers) {
    Handle(call::ChatTextArrived{u"forged", stranger});
    Handle(call::CallReleaseArrived{stranger});
    Handle(call::SetupAcknowledged{stranger});
    // Value, number and name are all new, so it cannot be dropped as a repeat of an earlier
    // request; its origin has to be the reason it has no effect.
    Handle(call::SetupRequestArrived{Request(31337, "12063339999", "Mallory"), stranger});
  }
  EXPECT_TRUE(session_.CallUp()) << "no forged CallRelease ends the call";
  EXPECT_TRUE(ports_.display.chat.empty());
  EXPECT_TRUE(ports_.alerts.boxes.empty()) << "no prompt, no box";
  EXPECT_TRUE(ports_.transport.Of("CallReject").empty());
}

}  // namespace
