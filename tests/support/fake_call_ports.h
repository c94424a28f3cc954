// Fakes of the call session's ports: a loop whose posted work, timers and clock the test runs by
// hand, and recorders of what the session sent, showed, asked and logged. Boxes that need an
// answer wait until the test gives it; the answer comes back through the loop, as it would.
//
// One thread: the test's, which is the session's thread here.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call/call_ports.h"
#include "call/call_session.h"
#include "call/session_receiver.h"

namespace testing_support {

class FakeLoop final : public call::Loop {
 public:
  void Post(std::function<void()> work) override { posted_.push_back(std::move(work)); }
  void StartTimer(int id, core::Milliseconds period) override { timers_[id] = Timer{period.value, now_ + period.value}; }
  void StopTimer(int id) override { timers_.erase(id); }
  int64_t NowMs() const override { return now_; }

  // Runs what was posted, and what that posts, until nothing is left.
  void RunPosted() {
    while (!posted_.empty()) {
      std::function<void()> work = std::move(posted_.front());
      posted_.pop_front();
      work();
    }
  }
  bool Running(int id) const { return timers_.count(id) > 0; }
  std::optional<unsigned> Period(int id) const {
    auto it = timers_.find(id);
    return it == timers_.end() ? std::nullopt : std::optional<unsigned>(it->second.period);
  }
  // Moves the clock on, firing each timer as it comes due (repeating timers again and again),
  // and running what is posted on the way.
  void Advance(int64_t milliseconds, call::CallSession& session) {
    const int64_t end = now_ + milliseconds;
    for (;;) {
      RunPosted();
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (next == timers_.end() || next->second.due > end) break;
      now_ = next->second.due;
      const int id = next->first;
      next->second.due += next->second.period;
      session.Handle(call::TimerFired{id});
    }
    now_ = end;
    RunPosted();
  }

 private:
  struct Timer {
    unsigned period;
    int64_t due;
  };
  std::deque<std::function<void()>> posted_;
  std::map<int, Timer> timers_;
  int64_t now_ = 1'000'000;
};

struct Sent {
  std::string kind;  // "CallSetupReq", "CallSetupDummyReq", "CallAccept", "CallReject", ...
  call::PeerAddress peer;
  uint16_t value = 0;
  bool hidden = false;
  std::u16string text;
  std::string number;
  protocol::CallReportFields report;
  protocol::SetupFields self;
};

class FakeTransport final : public call::Transport {
 public:
  void SendCallSetupReq(const call::PeerAddress& peer, uint16_t value, const protocol::SetupFields& self) override {
    Record({"CallSetupReq", peer, value, false, {}, {}, {}, self});
  }
  void SendCallSetupDummyReq(const call::PeerAddress& peer, const protocol::SetupFields& self) override {
    Record({"CallSetupDummyReq", peer, 1, false, {}, {}, {}, self});
  }
  void SendCallAnswer(const call::PeerAddress& peer, bool accepted, const protocol::SetupFields& self) override {
    Record({accepted ? "CallAccept" : "CallReject", peer, 1, false, {}, {}, {}, self});
  }
  void SendVideoHiddenState(const call::PeerAddress& peer, bool hidden) override {
    Record({"VideoHiddenState", peer, 1, hidden, {}, {}, {}, {}});
  }
  void SendCallRelease(const call::PeerAddress& peer) override {
    Record({"CallRelease", peer, 1, false, {}, {}, {}, {}});
    releaseSealing.push_back(sealing);
  }
  bool SendChatText(const call::PeerAddress& peer, std::u16string_view text) override {
    Record({"ChatText", peer, 1, false, std::u16string(text), {}, {}, {}});
    return chatGoesOut;
  }
  void SendLiveText(const call::PeerAddress& peer, const protocol::OutgoingMessage& message) override {
    liveTextSent.push_back(message);
    liveTextTo = peer;
  }
  uint16_t SendLookupReq(const std::string& calledNumber, std::optional<uint16_t> repeatOf) override {
    const uint16_t value = repeatOf ? *repeatOf : nextLookupValue++;
    Record({"LookupReq", call::PeerAddress{}, value, false, {}, calledNumber, {}, {}});
    return value;
  }
  void SendCallReport(const protocol::CallReportFields& report) override {
    Record({"CallReport", call::PeerAddress{}, 0, false, {}, {}, report, {}});
  }
  void CloseControlConnection() override { ++controlClosed; }
  uint16_t nextLookupValue = 500;
  void ForgetControlConnection() override { ++controlForgotten; }
  void HearPeer(platform::Ipv4Endpoint peer) override { heard = peer; }
  void StopHearingPeer(platform::Ipv4Endpoint peer) override {
    if (peer.address == heard.address && peer.port == heard.port) heard = {};
  }
  void SendHandshakeMessage(const call::PeerAddress& peer, const protocol::OutgoingMessage& message) override {
    handshakeSent.push_back(message);
    handshakeTo = peer;
  }
  void HoldCallMessages(platform::Ipv4Endpoint peer) override {
    sealing = Sealing::Holding;
    sealingPeer = peer;
  }
  void SealCallMessages(platform::Ipv4Endpoint peer, uint16_t callValue, const secure::CallKey& sendKey,
                        const secure::CallKey& receiveKey) override {
    sealing = Sealing::Sealed;
    sealingPeer = peer;
    sealedValue = callValue;
    sealKeys = {sendKey, receiveKey};
  }
  void SendCallMessagesInClear() override { sealing = Sealing::Clear; }

  std::vector<Sent> Of(const std::string& kind) const {
    std::vector<Sent> found;
    for (const Sent& s : sent) {
      if (s.kind == kind) found.push_back(s);
    }
    return found;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Sent& s : sent) kinds.push_back(s.kind);
    return kinds;
  }

  std::vector<Sent> sent;
  // The private call: its handshake messages, and what becomes of the call's messages.
  enum class Sealing { Clear, Holding, Sealed };
  std::vector<protocol::OutgoingMessage> handshakeSent;
  call::PeerAddress handshakeTo;
  std::vector<protocol::OutgoingMessage> liveTextSent;
  call::PeerAddress liveTextTo;
  Sealing sealing = Sealing::Clear;
  std::vector<Sealing> releaseSealing;  // the mode each CallRelease was sent in
  platform::Ipv4Endpoint sealingPeer;
  uint16_t sealedValue = 0;
  std::pair<secure::CallKey, secure::CallKey> sealKeys{};
  bool chatGoesOut = true;
  int controlClosed = 0;
  int controlForgotten = 0;
  platform::Ipv4Endpoint heard;  // the peer whose datagrams the network would let through

 private:
  void Record(Sent s) { sent.push_back(std::move(s)); }
};

class FakeMedia final : public call::Media {
 public:
  void Build(uint16_t peerWidth, uint16_t peerHeight) override {
    ++builds;
    builtWidth = peerWidth;
    builtHeight = peerHeight;
  }
  bool Start() override {
    ++starts;
    return starts_;
  }
  void Stop() override { ++stops; }
  void Release() override { ++releases; }

  int builds = 0, starts = 0, stops = 0, releases = 0;
  uint16_t builtWidth = 0, builtHeight = 0;
  bool starts_ = true;
};

class FakeDisplay final : public call::Display {
 public:
  void ShowCallingIndicator(bool shown) override { indicator = shown; }
  void SetCallingText(const std::string& text) override { callingTexts.push_back(text); }
  void ClearChatHistory() override { chat.clear(); }
  void AppendChatLine(const std::string& line) override { chat.push_back(line); }
  void ShowLiveLine(bool peers, const std::string& text) override { (peers ? peerLive : ownLive) = text; }
  void StatusChanged() override { ++statusChanges; }
  void CallCameUp() override { ++cameUp; }
  void CallEnded() override { ++ended; }
  void Repaint() override { ++repaints; }
  void SetupAttemptEnded() override { ++attemptsEnded; }
  void PrivacyChanged() override { ++privacyChanges; }

  bool indicator = false;
  std::vector<std::string> callingTexts;
  std::vector<std::string> chat;
  std::string peerLive, ownLive;
  int statusChanges = 0, cameUp = 0, ended = 0, repaints = 0, attemptsEnded = 0, privacyChanges = 0;
};

struct Box {
  std::string kind;  // "inform", "ask" or "prompt"
  std::string text;
  std::optional<std::string> caption;
};

class FakeAlerts final : public call::Alerts {
 public:
  explicit FakeAlerts(call::Loop& loop) : loop_(loop) {}

  void Beep(ui::BeepKind kind) override { beeps.push_back(kind); }
  void Inform(const std::string& text, const std::optional<std::string>& caption,
              std::function<void()> afterAnswer) override {
    boxes.push_back({"inform", text, caption});
    // Answered at once, as a person would, through the loop.
    if (afterAnswer) loop_.Post(std::move(afterAnswer));
  }
  void Ask(const std::string& text, const std::string& caption,
           std::function<void(ui::BoxAnswer)> answered) override {
    boxes.push_back({"ask", text, caption});
    question_ = std::move(answered);
    open_.insert(caption);
  }
  void Prompt(const std::string& text, const std::string& caption,
              std::function<void(ui::BoxAnswer)> answered) override {
    boxes.push_back({"prompt", text, caption});
    prompt_ = std::move(answered);
    open_.insert(caption);
  }
  bool WindowOpen(const std::string& title) override { return open_.count(title) > 0; }
  void CloseWindow(const std::string& title) override {
    if (title != "Connection") return;
    if (prompt_) AnswerPrompt(ui::BoxAnswer::Closed);
    if (question_) AnswerQuestion(ui::BoxAnswer::Closed);
  }

  bool PromptOpen() const { return static_cast<bool>(prompt_); }
  void AnswerPrompt(ui::BoxAnswer answer) {
    auto answered = std::move(prompt_);
    prompt_ = nullptr;
    open_.erase("Connection");
    loop_.Post([answered, answer] { answered(answer); });
  }
  void AnswerQuestion(ui::BoxAnswer answer) {
    auto answered = std::move(question_);
    question_ = nullptr;
    open_.erase("Connection");
    loop_.Post([answered, answer] { answered(answer); });
  }
  // A window of this title opened by someone else (another box, say).
  void Open(const std::string& title) { open_.insert(title); }
  size_t Count(const std::string& text) const {
    return static_cast<size_t>(std::count_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.text == text; }));
  }

  std::vector<Box> boxes;
  std::vector<ui::BeepKind> beeps;

 private:
  call::Loop& loop_;
  std::function<void(ui::BoxAnswer)> prompt_;
  std::function<void(ui::BoxAnswer)> question_;
  std::multiset<std::string> open_;
};

struct LogLine {
  std::string direction, outcome, name;
  call::CallLogPeer peer;
};

class FakeJournal final : public call::Journal {
 public:
  void WriteCallLog(const std::string& direction, const std::string& outcome, const std::string& name,
                    const call::CallLogPeer& peer) override {
    calls.push_back({direction, outcome, name, peer});
  }
  void WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) override {
    history.push_back(marker + " " + std::string(name.begin(), name.end()) + ", " + std::string(number.begin(), number.end()));
  }
  void CallConnected(const std::string& direction, const call::CallLogPeer& peer) override {
    connected.push_back({direction, "connected", peer.userName, peer});
  }
  std::vector<LogLine> calls;
  std::vector<std::string> history;
  std::vector<LogLine> connected;
};

// All of them, wired, with the phone state the session publishes in and reads its identity from.
struct FakeCallPorts {
  core::PhoneState phone;
  FakeLoop loop;
  FakeTransport transport;
  FakeMedia media;
  FakeDisplay display;
  FakeAlerts alerts{loop};
  FakeJournal journal;
  call::PrivateCalls* privateCalls = nullptr;  // set for a phone that makes private calls
  call::Ports Ports() { return call::Ports{&loop, &transport, &media, &display, &alerts, &journal, privateCalls}; }
};

// A call session on the given loop and transport with recorders for the rest, and the receiver
// that the network endpoints hand its messages to: a phone's call core without its window. The
// phone state, loop and transport are the caller's and outlive it.
struct SessionOverFakes {
  SessionOverFakes(core::PhoneState& phoneState, call::Loop& sessionLoop, call::Transport& transport,
                   net::DirectoryServer directory = {})
      : phone(phoneState),
        loop(sessionLoop),
        alerts(sessionLoop),
        session(phoneState, call::Ports{&sessionLoop, &transport, &media, &display, &alerts, &journal}),
        receiver(session, nullptr, std::move(directory)) {}
  core::PhoneState& phone;
  call::Loop& loop;
  FakeMedia media;
  FakeDisplay display;
  FakeAlerts alerts;
  FakeJournal journal;
  call::CallSession session;
  call::SessionReceiver receiver;
};

}  // namespace testing_support
