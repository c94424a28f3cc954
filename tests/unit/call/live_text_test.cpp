// Text as it is typed: the sender's timing and redundancy, the receiver's view through lost,
// repeated and reordered datagrams, and the message's layout against a lying sender; then the
// call session that sends it only to a peer that takes it, and today's ChatText to any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "call/call_session.h"
#include "call/live_text.h"
#include "call/session_receiver.h"
#include "core/phone_state.h"
#include "core/wide_text.h"
#include "tests/support/fake_call_ports.h"
#include "video/video_session.h"

namespace {

using call::LiveTextReceiver;
using call::LiveTextSender;
using protocol::LiveTextFields;
using protocol::LiveTextRecord;

LiveTextFields Parsed(const protocol::OutgoingMessage& message) {
  const std::optional<LiveTextFields> fields = protocol::ParseLiveText(message.View());
  EXPECT_TRUE(fields.has_value());
  return fields.value_or(LiveTextFields{});
}

// A person types into the sender; what the receiver shows, through a channel that loses what the
// test says. Time advances 10 ms a step, as the session's timer would call.
struct Conversation {
  LiveTextSender sender;
  LiveTextReceiver receiver;
  int64_t now = 0;
  std::vector<std::string> finished;  // lost lines as "~"
  std::vector<int64_t> sentAt;
  std::function<bool(int)> lose = [](int) { return false; };
  int transmissions = 0;

  void Run(int64_t ms) {
    for (int64_t end = now + ms; now < end; now += 10) {
      if (std::optional<protocol::OutgoingMessage> m = sender.Due(now)) {
        sentAt.push_back(now);
        if (!lose(transmissions++)) Take(*m);
      }
    }
  }
  void Take(const protocol::OutgoingMessage& m) {
    for (const call::LiveLine& line : receiver.Receive(Parsed(m)).finished) finished.push_back(line.lost ? "~" : line.text);
  }
  void Type(const std::u16string& text, int64_t msPerKey = 150) {
    std::u16string typed;
    for (char16_t c : text) {
      typed += c;
      sender.Edited(typed);
      Run(msPerKey);
    }
  }
};

TEST(LiveText, TypedTextArrivesAsItIsTypedAndAtMostTenTimesASecond) {
  Conversation c;
  c.Type(u"hello");
  EXPECT_EQ(c.receiver.Live(), "hello");
  // Keys 150 ms apart go out at once; a burst waits for the next 100 ms slot.
  for (size_t i = 1; i < c.sentAt.size(); ++i) EXPECT_GE(core::Between(c.sentAt[i - 1], c.sentAt[i]), call::kLiveTextIntervalMs);
  Conversation fast;
  fast.Type(u"abcdefghij", 20);
  fast.Run(100);
  EXPECT_EQ(fast.receiver.Live(), "abcdefghij");
  EXPECT_LE(fast.transmissions, 4) << "ten keys in 200 ms need three transmissions, and the repeat";
}

TEST(LiveText, CorrectionsArePartOfTheLine) {
  Conversation c;
  c.Type(u"helo");
  c.sender.Edited(u"hel");
  c.Run(150);
  EXPECT_EQ(c.receiver.Live(), "hel");
  c.sender.Edited(u"");  // a whole word erased
  c.Run(150);
  EXPECT_EQ(c.receiver.Live(), "");
  c.sender.Edited(u"pasted at once");
  c.Run(150);
  EXPECT_EQ(c.receiver.Live(), "pasted at once");
  EXPECT_EQ(c.sender.Finish(), u"pasted at once");
  c.Run(1000);
  EXPECT_EQ(c.finished, std::vector<std::string>{"pasted at once"});
  EXPECT_EQ(c.receiver.Live(), "");
  EXPECT_EQ(c.sender.Finish(), u"") << "Enter on an empty line finishes nothing";
}

TEST(LiveText, TheLastStateGoesThreeTimesSoTwoLossesLoseNothing) {
  // Each loss pattern of the transmissions after Enter: the line arrives whole, or is marked.
  const std::vector<std::pair<std::vector<int>, std::vector<std::string>>> cases = {
      {{}, {"one"}},
      {{0}, {"one"}},
      {{0, 1}, {"one"}},
      {{0, 1, 2}, {}},  // every copy lost: nothing arrives, until the next line shows the gap
  };
  for (const auto& [lost, expected] : cases) {
    Conversation c;
    c.sender.Edited(u"one");
    c.sender.Finish();
    int sent = 0;
    c.lose = [&lost = lost, &sent](int) { return std::find(lost.begin(), lost.end(), sent++) != lost.end(); };
    c.Run(2000);
    EXPECT_EQ(c.finished, expected) << lost.size() << " lost";
    EXPECT_EQ(c.transmissions, 1 + call::kLiveTextRepeats);
  }
}

TEST(LiveText, AWholeLineThatNeverCameIsMarked) {
  Conversation c;
  // "two", "three" and "four" are finished while every datagram is lost; "five" arrives.
  c.sender.Edited(u"one");
  c.sender.Finish();
  c.Run(2000);
  c.lose = [](int) { return true; };
  for (const char16_t* line : {u"two", u"three", u"four"}) {
    c.sender.Edited(line);
    c.sender.Finish();
    c.Run(2000);
  }
  c.lose = [](int) { return false; };
  c.sender.Edited(u"five");
  c.Run(200);
  // The last two finished lines come again with "five": only "two" is gone, marked where it was.
  EXPECT_EQ(c.finished, (std::vector<std::string>{"one", "~", "three", "four"}));
  EXPECT_EQ(c.receiver.Live(), "five");
}

TEST(LiveText, TwentyPercentLossLosesNothingOrMarksIt) {
  std::mt19937 random(7);
  Conversation c;
  c.lose = [&random](int) { return random() % 5 == 0; };
  std::vector<std::string> said;
  for (int line = 0; line < 200; ++line) {
    const std::u16string text = u"line " + core::Utf8ToUtf16(std::to_string(line));
    c.Type(text, 60);
    said.push_back(core::Utf16ToUtf8(text));
    c.sender.Finish();
    c.Run(400);
  }
  c.Run(2000);
  // Every line is there in its place, or a mark stands for it; nothing is out of order.
  size_t at = 0, marks = 0;
  for (const std::string& shown : c.finished) {
    if (shown == "~") {
      ++marks;
      continue;
    }
    while (at < said.size() && said[at] != shown) ++at;
    ASSERT_LT(at, said.size()) << shown << " is out of order or was never said";
  }
  EXPECT_GE(c.finished.size() - marks, 195u);
}

TEST(LiveText, OlderAndRepeatedTransmissionsChangeNothing) {
  LiveTextSender sender;
  sender.Edited(u"ab");
  const protocol::OutgoingMessage first = *sender.Due(0);
  sender.Edited(u"abc");
  const protocol::OutgoingMessage second = *sender.Due(100);
  LiveTextReceiver receiver;
  EXPECT_EQ(receiver.Receive(Parsed(second)).live, "abc");
  const call::LiveTextShown late = receiver.Receive(Parsed(first));
  EXPECT_FALSE(late.live.has_value());
  EXPECT_TRUE(receiver.Receive(Parsed(second)).finished.empty());
  EXPECT_EQ(receiver.Live(), "abc");
}

TEST(LiveText, ShownTextHasNoControlsAndStaysWithinALine) {
  EXPECT_EQ(call::ShownText("a\nb\rc\td\x7f"), "a b c d ");
  EXPECT_EQ(call::ShownText("caf\xc3\xa9 \xe6\x89\x8b"), "caf\xc3\xa9 \xe6\x89\x8b");
  EXPECT_EQ(core::Utf8ToUtf16(call::ShownText(std::string(600, 'x'))).size(), call::kLiveLineCharacters);
}

TEST(LiveTextLayout, RecordsThatRunPastTheMessageAreRefused) {
  LiveTextFields fields{7, {LiveTextRecord{3, false, "typing"}, LiveTextRecord{2, true, "done"}}};
  const protocol::OutgoingMessage m = protocol::BuildLiveText(fields);
  EXPECT_EQ(protocol::QualityKind(m.View()), protocol::quality::kLiveText);
  EXPECT_EQ(protocol::ParseLiveText(m.View()), fields);
  // A length one byte past the end, a count above three, a datagram cut short: all refused.
  protocol::OutgoingMessage longer = m;
  longer.PutU16(protocol::quality::kLiveRecords + protocol::quality::kRecordLength, 7);
  EXPECT_FALSE(protocol::ParseLiveText(longer.View()).has_value());
  protocol::OutgoingMessage many = m;
  many.bytes[protocol::quality::kLiveRecordCount] = 4;
  EXPECT_FALSE(protocol::ParseLiveText(many.View()).has_value());
  const protocol::MessageView cut{m.bytes.data(), static_cast<size_t>(m.length - 1)};
  EXPECT_FALSE(protocol::ParseLiveText(cut).has_value());
  // Lines too long to travel together: the newest fit, whole, and no more.
  const std::string line(400, 'y');
  const protocol::OutgoingMessage full =
      protocol::BuildLiveText({1, {LiveTextRecord{9, false, line}, LiveTextRecord{8, true, line}, LiveTextRecord{7, true, line}}});
  ASSERT_LE(full.length, protocol::kSmallMessageCapacity);
  EXPECT_EQ(protocol::ParseLiveText(full.View())->records.size(), 2u);
}

// The call session: live text with a peer that takes it, today's chat with any other.
struct LivePhone {
  LivePhone() {
    ports.phone.own.phoneNumber.Set("12063331234");
    ports.phone.own.userName.Set("Alice");
  }
  void Handle(const call::Event& e) {
    session.Handle(e);
    ports.loop.RunPosted();
  }
  void Connect() {
    Handle(call::PlaceCall{"12063335678", "Bob"});
    Handle(call::PeerInfoArrived{protocol::PeerInfoFields{true, "12063335678", "Bob", 7, "198.51.100.9", 40001,
                                                          "203.0.113.7", 40000}});
    Handle(call::SetupAcknowledged{peer});
    Handle(call::CallAcceptArrived{protocol::SetupBody{"12063335678", "198.51.100.9", 40001, "Bob", 1005, 176, 144}, peer});
  }
  call::Origin peer{net::Transport::Udp, platform::Ipv4Endpoint{0xc6336409, 40001}, false};
  testing_support::FakeCallPorts ports;
  call::CallSession session{ports.phone, ports.Ports()};
};

TEST(LiveTextSession, APeerThatTakesLiveTextGetsItAndEnterFinishesTheLine) {
  LivePhone alice;
  ASSERT_TRUE(platform::ParseIpv4("198.51.100.9", &alice.peer.source.address));
  alice.Connect();
  alice.Handle(call::PeerTakesLiveText{alice.peer});
  alice.Handle(call::ChatInputEdited{u"hi"});
  ASSERT_EQ(alice.ports.transport.liveTextSent.size(), 1u);
  EXPECT_EQ(alice.ports.transport.liveTextTo.ip, "198.51.100.9");
  EXPECT_EQ(Parsed(alice.ports.transport.liveTextSent[0]).records.at(0).text, "hi");
  alice.Handle(call::SendChatCommand{u"hi Bob"});
  EXPECT_EQ(alice.ports.display.chat, std::vector<std::string>{"Me> hi Bob"});
  EXPECT_TRUE(alice.ports.transport.Of("ChatText").empty()) << "the line went as live text, not twice";
  alice.ports.loop.Advance(1000, alice.session);
  const LiveTextFields last = Parsed(alice.ports.transport.liveTextSent.back());
  EXPECT_EQ(last.records.at(1), (LiveTextRecord{0, true, "hi Bob"}));
  // The peer's text, and a stranger's that changes nothing.
  LiveTextFields bobs{1, {LiveTextRecord{0, false, "hel"}}};
  alice.Handle(call::LiveTextArrived{bobs, alice.peer});
  EXPECT_EQ(alice.ports.display.peerLive, "hel");
  bobs = {2, {LiveTextRecord{0, false, "spoofed"}}};
  alice.Handle(call::LiveTextArrived{bobs, call::Origin{net::Transport::Udp, platform::Ipv4Endpoint{1, 40001}, false}});
  EXPECT_EQ(alice.ports.display.peerLive, "hel");
  bobs = {3, {LiveTextRecord{1, false, ""}, LiveTextRecord{0, true, "hello"}}};
  alice.Handle(call::LiveTextArrived{bobs, alice.peer});
  EXPECT_EQ(alice.ports.display.chat, (std::vector<std::string>{"Me> hi Bob", "You> hello"}));
  EXPECT_EQ(alice.ports.display.peerLive, "");
}

TEST(LiveTextSession, AnyOtherPeerGetsTodaysChatTextOnSendAndNothingWhileTyping) {
  LivePhone alice;
  ASSERT_TRUE(platform::ParseIpv4("198.51.100.9", &alice.peer.source.address));
  alice.Connect();
  alice.Handle(call::ChatInputEdited{u"hi"});
  alice.Handle(call::SendChatCommand{u"hi Bob"});
  alice.ports.loop.Advance(2000, alice.session);
  EXPECT_TRUE(alice.ports.transport.liveTextSent.empty());
  ASSERT_EQ(alice.ports.transport.Of("ChatText").size(), 1u);
  EXPECT_EQ(alice.ports.transport.Of("ChatText")[0].text, u"hi Bob");
  // A capable peer of another call does not carry over: the next call starts from ChatText.
  alice.Handle(call::PeerTakesLiveText{alice.peer});
  const size_t sentInFirstCall = alice.ports.transport.liveTextSent.size();
  alice.Handle(call::ReleaseCommand{});
  alice.ports.alerts.AnswerQuestion(ui::BoxAnswer::Yes);
  alice.ports.loop.RunPosted();
  alice.Connect();
  alice.Handle(call::ChatInputEdited{u"again"});
  alice.ports.loop.Advance(1000, alice.session);
  EXPECT_EQ(alice.ports.transport.liveTextSent.size(), sentInFirstCall);
}

// The receive thread's side: only the call's peer, from its exact endpoint, says that it takes live
// text and sends it; a flood from it is held to the budget; a past peer is a stranger.
TEST(LiveTextSession, TheReceiverTakesLiveTextOnlyFromThePeerAndHoldsAFloodToItsBudget) {
  LivePhone alice;
  ASSERT_TRUE(platform::ParseIpv4("198.51.100.9", &alice.peer.source.address));
  alice.Connect();
  video::VideoService video(true, video::PeerWays{});
  call::SessionReceiver receiver(alice.session, &video);
  const platform::Ipv4Endpoint peer = alice.peer.source;
  const platform::Ipv4Endpoint otherPort{peer.address, 40002}, otherAddress{peer.address + 1, peer.port};
  const protocol::OutgoingMessage takes = protocol::BuildCapabilities({352, 288, 25, false, true});
  for (const platform::Ipv4Endpoint& stranger : {otherPort, otherAddress}) receiver.OnProbeRsp(takes.View(), stranger);
  alice.ports.loop.RunPosted();
  alice.Handle(call::ChatInputEdited{u"a"});
  EXPECT_TRUE(alice.ports.transport.liveTextSent.empty()) << "a stranger's Capabilities make nothing go out";
  receiver.OnProbeRsp(takes.View(), peer);
  alice.ports.loop.RunPosted();
  EXPECT_EQ(alice.ports.transport.liveTextSent.size(), 1u);

  const auto send = [&](uint16_t sequence, platform::Ipv4Endpoint from) {
    const protocol::OutgoingMessage m = protocol::BuildLiveText({sequence, {LiveTextRecord{0, false, std::to_string(sequence)}}});
    receiver.OnProbeRsp(m.View(), from);
  };
  send(5, otherPort);
  send(6, otherAddress);
  alice.ports.loop.RunPosted();
  EXPECT_EQ(alice.ports.display.peerLive, "");
  for (uint16_t sequence = 100; sequence < 400; ++sequence) send(sequence, peer);
  alice.ports.loop.RunPosted();
  const int lastTaken = std::stoi(alice.ports.display.peerLive);
  EXPECT_GE(lastTaken, 100 + static_cast<int>(call::kLiveTextPostBurst) - 1);
  EXPECT_LE(lastTaken, 100 + static_cast<int>(call::kLiveTextPostBurst) + 1) << "a flood beyond the budget is dropped";

  alice.Handle(call::ReleaseCommand{});
  alice.ports.alerts.AnswerQuestion(ui::BoxAnswer::Yes);
  alice.ports.loop.RunPosted();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the budget has room again
  send(1000, peer);
  alice.ports.loop.RunPosted();
  EXPECT_EQ(std::stoi(alice.ports.display.peerLive), lastTaken) << "the peer of a call that ended is a stranger";
}

}  // namespace
