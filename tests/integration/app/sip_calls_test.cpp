// The phone's standard calls over recording ports and a real SIP agent, called by the tests' own
// text phone on loopback: a call rings the prompt with the caller's address and name, No declines
// it (the caller hears 486) and logs it, a prompt nobody answers ends as a missed call in the log
// and the history, a call while another rings is declined without a prompt, and the agent's
// events that are still on their way when the calls' owner goes find it gone.
#include "app/sip_calls.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "tests/support/fake_call_ports.h"
#include "tests/support/text_phone.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TextPhone;

constexpr const char* kOwnAddress = "127.0.0.186";
constexpr const char* kCallerAddress = "127.0.0.187";

// The GUI thread's queue as the SIP thread posts to it: locked, run by the test's thread.
class LockedLoop final : public call::Loop {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
  }
  void StartTimer(int id, core::Milliseconds) override { timers.insert(id); }
  void StopTimer(int id) override { timers.erase(id); }
  int64_t NowMs() const override { return 0; }
  // Runs what waits now and what that posts.
  void RunPosted() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
    }
  }
  size_t Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }
  std::set<int> timers;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

struct SipCallsOverFakes {
  explicit SipCallsOverFakes(uint16_t port) : alerts(loop), video(false, video::PeerWays{}) {
    app::SipCallParts parts{&phone, &loop, &display, &alerts, &journal, &video, nullptr, nullptr};
    calls = std::make_unique<app::SipCalls>(parts, sipcall::AgentConfig{kOwnAddress, port, {43800, 43849}, "Alice"});
  }
  // Runs the posted work until the condition holds.
  bool Until(const std::function<bool()>& condition) {
    return testing_support::WaitFor([&] {
      loop.RunPosted();
      return condition();
    }, 5s);
  }
  core::PhoneState phone;
  LockedLoop loop;
  testing_support::FakeDisplay display;
  testing_support::FakeAlerts alerts;
  testing_support::FakeJournal journal;
  video::VideoService video;
  std::unique_ptr<app::SipCalls> calls;
};

TEST(SipCalls, ACallRingsThePromptAndNoDeclinesItForTheCaller) {
  SipCallsOverFakes phone(15260);
  ASSERT_TRUE(phone.calls->Start());
  TextPhone caller({kCallerAddress, 15261, 44300, kOwnAddress, 15260});
  caller.Invite();
  ASSERT_TRUE(phone.Until([&] { return phone.alerts.PromptOpen(); }));
  ASSERT_FALSE(phone.alerts.boxes.empty());
  EXPECT_EQ(phone.alerts.boxes.back().text,
            "Incoming call from sip:text@" + std::string(kCallerAddress) + ":15261 (Text Phone).\n\n Accept?");
  EXPECT_TRUE(core::Get(phone.phone.standardCallBusy)) << "our own calls are declined meanwhile";
  EXPECT_TRUE(phone.loop.timers.count(app::kSipNoAnswerTimer) > 0);

  // A second caller while the prompt is open: declined at once, no second prompt.
  TextPhone second({kCallerAddress, 15262, 44310, kOwnAddress, 15260});
  second.Invite();
  ASSERT_TRUE(testing_support::WaitFor([&] { return phone.loop.Waiting() > 0; }, 5s));
  phone.loop.RunPosted();
  EXPECT_EQ(second.FinalStatus(5s), 486);
  EXPECT_EQ(phone.alerts.Count(phone.alerts.boxes.back().text), 1u);

  phone.alerts.AnswerPrompt(ui::BoxAnswer::No);
  ASSERT_TRUE(phone.Until([&] { return !core::Get(phone.phone.standardCallBusy); }));
  EXPECT_EQ(caller.FinalStatus(5s), 486);
  ASSERT_EQ(phone.journal.calls.size(), 1u);
  EXPECT_EQ(phone.journal.calls[0].direction, "incoming");
  EXPECT_EQ(phone.journal.calls[0].outcome, "rejected");
  EXPECT_EQ(phone.journal.calls[0].peer.phoneNumber, "sip:text@" + std::string(kCallerAddress) + ":15261");
}

TEST(SipCalls, APromptNobodyAnswersIsAMissedCall) {
  SipCallsOverFakes phone(15263);
  ASSERT_TRUE(phone.calls->Start());
  TextPhone caller({kCallerAddress, 15264, 44320, kOwnAddress, 15263});
  caller.Invite();
  ASSERT_TRUE(phone.Until([&] { return phone.alerts.PromptOpen(); }));
  phone.calls->OnTimer(app::kSipNoAnswerTimer);
  phone.loop.RunPosted();
  EXPECT_FALSE(phone.alerts.PromptOpen()) << "the prompt closes";
  ASSERT_EQ(phone.journal.calls.size(), 1u);
  EXPECT_EQ(phone.journal.calls[0].outcome, "missed");
  ASSERT_EQ(phone.journal.history.size(), 1u);
  EXPECT_EQ(phone.journal.history[0].rfind("IN* Text Phone, sip:text@", 0), 0u) << phone.journal.history[0];
  EXPECT_EQ(caller.FinalStatus(5s), 486);
}

// The agent's event for a call that comes just as the owner goes waits in the queue; run after the
// owner is gone, it finds nobody (AddressSanitizer would see a freed owner used).
TEST(SipCalls, EventsStillOnTheirWayWhenTheOwnerGoesFindItGone) {
  SipCallsOverFakes phone(15265);
  ASSERT_TRUE(phone.calls->Start());
  TextPhone caller({kCallerAddress, 15266, 44330, kOwnAddress, 15265});
  caller.Invite();
  ASSERT_TRUE(testing_support::WaitFor([&] { return phone.loop.Waiting() > 0; }, 5s));
  phone.calls.reset();
  phone.loop.RunPosted();
  EXPECT_TRUE(phone.alerts.boxes.empty()) << "no prompt for an owner that is gone";
}

}  // namespace
