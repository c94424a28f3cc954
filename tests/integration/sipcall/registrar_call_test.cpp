// Calls through a SIP service: Debian's kamailio as the registrar and proxy of a domain, the agent
// with an account there (its password answering kamailio's digest challenge), and Debian's baresip
// registered beside it. baresip calls the agent's address at the service and the call rings and
// carries pictures; the agent calls baresip's address through the service and baresip answers; a
// wrong password registers nothing.
#include "sipcall/sip_agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "tests/support/baresip.h"
#include "tests/support/kamailio.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::WaitFor;

constexpr const char* kServiceAddress = "127.0.0.180";
constexpr const char* kAgentAddress = "127.0.0.181";
constexpr const char* kBaresipAddress = "127.0.0.182";
constexpr const char* kDomain = "orvane.test";

// A password of the test's own drawing, never printed.
std::string DrawPassword() {
  // The remainder is taken before the addition, so a draw of 27 gives 1 and the letter 'b'. The
  // password is always twenty lowercase letters.
  std::random_device device;
  std::string password;
  for (int i = 0; i < 20; ++i) password.push_back(static_cast<char>('a' + device() % 26));
  return password;
}

// What the agent's events have reported so far, written by the callbacks and read by the test
// under one mutex. The callbacks hold a pointer to this object, so it must stay in place and
// outlive the agent.
struct Heard {
  std::mutex mutex;
  // Empty until the first result arrives, which keeps "no answer yet" apart from a refusal
  // (false).
  std::optional<bool> registered;
  std::optional<uint16_t> registrationStatus;
  std::optional<sipcall::IncomingCall> incoming;
  std::optional<sipcall::AgreedMedia> established;
  size_t pictures = 0;

  sipcall::AgentEvents Events() {
    sipcall::AgentEvents events;
    // Both fields change under one lock, so whoever sees a result in the first may dereference the
    // second.
    events.registration = [this](bool ok, uint16_t status) {
      std::lock_guard<std::mutex> lock(mutex);
      registered = ok;
      registrationStatus = status;
    };
    events.incoming = [this](const sipcall::IncomingCall& call) {
      std::lock_guard<std::mutex> lock(mutex);
      incoming = call;
    };
    events.established = [this](uint32_t, const sipcall::AgreedMedia& media) {
      std::lock_guard<std::mutex> lock(mutex);
      established = media;
    };
    events.picture = [this](uint32_t, std::span<const uint8_t>, uint16_t) {
      std::lock_guard<std::mutex> lock(mutex);
      ++pictures;
    };
    return events;
  }
  // The mutex is not recursive: the function passed in reads the fields directly and must not call
  // With or Until.
  template <typename F>
  void With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex);
    f();
  }
  // The lock is taken anew for each check and released between checks; held throughout the wait,
  // it would keep out the very callbacks being waited for.
  template <typename F>
  bool Until(F&& f, std::chrono::seconds within) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return f();
    }, within);
  }
};

// Each test has ports of its own: ctest runs them side by side.
struct Ports {
  // Filled by position, and all of one type, so two swapped numbers still compile.
  uint16_t service, agent, agentMedia, baresip, baresipControl, baresipMedia;
};

// The order of the members matters. The password is drawn before the service that receives it, and
// the agent, declared last, is destroyed first, while the record its callbacks write to still
// exists.
class ThroughAService {
 public:
  // An empty agentPassword gives the agent the service's own password; any other text goes to the
  // agent alone.
  ThroughAService(const std::string& name, const Ports& ports, bool baresipAnswers, const std::string& agentPassword)
      : password_(DrawPassword()),
        service_(fs::path(::testing::TempDir()) / (name + "_kamailio"),
                 {kServiceAddress, ports.service, kDomain, "alice", password_}),
        baresip_(fs::path(::testing::TempDir()) / (name + "_baresip"),
                 {kBaresipAddress, ports.baresip, ports.baresipControl, ports.baresipMedia, baresipAnswers,
                  "sip:bob@" + std::string(kDomain), "sip:" + std::string(kServiceAddress) + ":" + std::to_string(ports.service)}) {
    // Fifty media ports: from 43400 the range ends at 43449, just below the next test's 43450.
    sipcall::AgentConfig config{kAgentAddress, ports.agent, {ports.agentMedia, static_cast<uint16_t>(ports.agentMedia + 49)},
                                "Alice Orvane"};
    config.account = sipcall::SipAccount{service_.AddressOf("alice"), service_.Uri(), "alice",
                                         agentPassword.empty() ? password_ : agentPassword};
    agent_ = std::make_unique<sipcall::SipAgent>(config, heard_.Events());
  }

  std::string password_;
  testing_support::Kamailio service_;
  testing_support::Baresip baresip_;
  Heard heard_;
  std::unique_ptr<sipcall::SipAgent> agent_;
};

TEST(SipThroughAService, BaresipCallsTheAgentsAddressAtTheServiceAndItRingsWithPictures) {
  ThroughAService at("orvane_sip_service_in", {15200, 15201, 43400, 15202, 15207, 43600}, false, "");
  ASSERT_TRUE(at.service_.Start()) << "kamailio is installed by scripts/install-deps.sh\n" << at.service_.Log();
  ASSERT_TRUE(at.agent_->Start());
  // Waits for either result, so a refusal shows its status at once instead of running out the
  // time.
  ASSERT_TRUE(at.heard_.Until([&] { return at.heard_.registered.has_value(); }, 10s)) << at.service_.Log();
  at.heard_.With([&] { EXPECT_TRUE(*at.heard_.registered) << "status " << *at.heard_.registrationStatus; });
  ASSERT_TRUE(at.baresip_.Start()) << at.baresip_.Log();
  ASSERT_TRUE(WaitFor([&] { return at.baresip_.Log().find("200 OK") != std::string::npos; }, 10s)) << at.baresip_.Log();

  ASSERT_TRUE(at.baresip_.Command("dial", at.service_.AddressOf("alice")));
  ASSERT_TRUE(at.heard_.Until([&] { return at.heard_.incoming.has_value(); }, 15s)) << at.baresip_.Log() << at.service_.Log();
  sipcall::IncomingCall call;
  // Copied out under the lock, so that the agent is called below without holding it.
  at.heard_.With([&] { call = *at.heard_.incoming; });
  EXPECT_EQ(call.fromUri, at.baresip_.Uri());
  at.agent_->Answer(call.id);
  EXPECT_TRUE(at.heard_.Until([&] { return at.heard_.pictures >= 5; }, 15s)) << at.baresip_.Log();
  at.agent_->HangUp(call.id);
}

TEST(SipThroughAService, TheAgentCallsBaresipsAddressThroughTheService) {
  ThroughAService at("orvane_sip_service_out", {15210, 15211, 43450, 15212, 15217, 43650}, true, "");
  ASSERT_TRUE(at.service_.Start()) << at.service_.Log();
  ASSERT_TRUE(at.baresip_.Start()) << at.baresip_.Log();
  // bob must be registered before the agent dials, or the service has no contact to send the call
  // to.
  ASSERT_TRUE(WaitFor([&] { return at.baresip_.Log().find("200 OK") != std::string::npos; }, 10s)) << at.baresip_.Log();
  ASSERT_TRUE(at.agent_->Start());
  // An empty result and a refusal both compare unequal to true, so the wait goes on through
  // either.
  ASSERT_TRUE(at.heard_.Until([&] { return at.heard_.registered == true; }, 10s)) << at.service_.Log();

  at.agent_->Dial(at.service_.AddressOf("bob"));
  ASSERT_TRUE(at.heard_.Until([&] { return at.heard_.established.has_value(); }, 15s)) << at.baresip_.Log() << at.service_.Log();
  EXPECT_TRUE(at.heard_.Until([&] { return at.heard_.pictures >= 5; }, 15s)) << at.baresip_.Log();
}

TEST(SipThroughAService, AWrongPasswordRegistersNothing) {
  // The hyphens rule out a chance match with a drawn password, which has letters only. baresip is
  // never started here.
  ThroughAService at("orvane_sip_service_wrong", {15220, 15221, 43500, 15222, 15227, 43700}, false, "not-the-password");
  ASSERT_TRUE(at.service_.Start()) << at.service_.Log();
  ASSERT_TRUE(at.agent_->Start());
  ASSERT_TRUE(at.heard_.Until([&] { return at.heard_.registered.has_value(); }, 10s)) << at.service_.Log();
  at.heard_.With([&] {
    EXPECT_FALSE(*at.heard_.registered);
    EXPECT_GE(*at.heard_.registrationStatus, 400);
  });
}

}  // namespace
