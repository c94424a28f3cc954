// A real orvane-directory against strangers who send what they like, from loopback addresses of
// their own: numbers stay with their device, forged KeepAlives bring their victim little, one host
// crowds nobody off the list, a caller who looks somebody up again and again keeps nobody busy, and
// the relay passes nothing short nor anything to an end that has not sent. Each test has a server
// of its own (127.0.1.N, port 18300 + N), so that the tests run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "directory/directory_server.h"
#include "protocol/wire_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::UdpEndpoint;

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

std::vector<uint8_t> KeepAlive(const std::string& number, const std::string& name, const std::string& device,
                               const std::string& localIp = "192.168.1.10", bool inCall = false) {
  return Bytes(protocol::BuildKeepAlive(1, {number, localIp, name, device, inCall}));
}

std::string Device(int n) {
  char text[21];
  std::snprintf(text, sizeof text, "4F52564E5043%08d", n);
  return text;
}

// A real server of its own; it takes a number silent for offlineAfter for offline.
struct Server {
  explicit Server(int n, std::chrono::seconds offlineAfter = std::chrono::seconds(30))
      : address("127.0.1." + std::to_string(n)), port(static_cast<uint16_t>(18300 + n)),
        log(::testing::TempDir() + "/orvane_directory_strangers_" + std::to_string(n) + ".log") {
    const char* bin = std::getenv("ORVANE_DIRECTORY_BIN");
    process = std::make_unique<ChildProcess>(
        std::vector<std::string>{bin != nullptr ? bin : "orvane-directory", "--bind", address, "--port", std::to_string(port),
                                 "--offline-after", std::to_string(offlineAfter.count())},
        std::map<std::string, std::string>{}, log);
    started = testing_support::WaitForText(log, "orvane-directory on UDP", 10s);
  }
  void From(const UdpEndpoint& endpoint, const std::vector<uint8_t>& bytes) const { endpoint.SendTo(address, port, bytes); }
  // Each endpoint registers its number (1206333 and the given four digits) and is answered.
  bool Register(std::initializer_list<std::pair<const UdpEndpoint*, int>> phones) const {
    for (const auto& [endpoint, n] : phones) From(*endpoint, KeepAlive("1206333" + std::to_string(n), "Phone", Device(n)));
    bool answered = true;
    for (const auto& [endpoint, n] : phones) answered = endpoint->Receive(protocol::kOnlineListPage, 5s).has_value() && answered;
    return answered;
  }

  std::string address;
  uint16_t port;
  std::string log;
  std::unique_ptr<ChildProcess> process;
  bool started = false;
};

// The list entries that the pages an endpoint received carry.
std::vector<std::string> NamesOnFirstPage(const UdpEndpoint& endpoint) {
  std::vector<std::string> names;
  for (;;) {
    auto page = endpoint.Receive(protocol::kOnlineListPage, 1s);
    if (!page) return names;
    const protocol::MessageView v{page->data(), page->size()};
    if (v.U16(protocol::list_page::kPageNumber) != 1) continue;
    for (int i = 0; i < v.U16(protocol::list_page::kEntryCount); ++i) {
      names.push_back(v.Text(protocol::list_page::kFirstEntry + 50 * static_cast<size_t>(i) + 18, 32));
    }
    return names;
  }
}

// A bound number stays with its device: once the holder has been silent past the offline time (the
// server's is set to 3 seconds here) another device is still refused, and the holder's own device
// from a new port takes it back.
TEST(DirectoryStrangers, ANumberStaysWithItsDevice) {
  constexpr auto kOfflineAfter = std::chrono::seconds(3);
  Server server(1, kOfflineAfter);
  ASSERT_TRUE(server.started) << ReadFile(server.log);
  UdpEndpoint holder("127.0.1.101", 8200), holderMoved("127.0.1.101", 40123), thief("127.0.1.102", 8200);
  ASSERT_TRUE(holder.bound() && holderMoved.bound() && thief.bound());
  server.From(holder, KeepAlive("12063331001", "Holder", Device(1)));
  ASSERT_TRUE(holder.Receive(protocol::kOnlineListPage, 5s).has_value());
  std::this_thread::sleep_for(kOfflineAfter + 2s);
  server.From(thief, KeepAlive("12063331001", "Thief", Device(2)));
  EXPECT_FALSE(thief.Receive(protocol::kOnlineListPage, 2s).has_value()) << "another device is refused";
  server.From(holderMoved, KeepAlive("12063331001", "Holder", Device(1)));
  EXPECT_TRUE(holderMoved.Receive(protocol::kOnlineListPage, 2s).has_value()) << "its own device takes it back";
  server.From(thief, KeepAlive("12063331001", "Thief", Device(2)));
  EXPECT_FALSE(thief.Receive(protocol::kOnlineListPage, 2s).has_value());
  EXPECT_NE(ReadFile(server.log).find("took its number back from 127.0.1.101:8200"), std::string::npos) << ReadFile(server.log);
}

// KeepAlives forged from a victim's address on 40 ports for 800 new numbers: the server registers
// twenty, and sends the victim no more than its answer budget. (This test owns the victim's
// address, which on loopback is the same as forging it.)
TEST(DirectoryStrangers, ForgedKeepAlivesBringTheirVictimLittle) {
  Server server(2);
  ASSERT_TRUE(server.started);
  // A list of 100 users, so that every answer could be five full pages.
  std::vector<std::unique_ptr<UdpEndpoint>> users;
  for (int n = 0; n < 100; ++n) {
    users.push_back(std::make_unique<UdpEndpoint>("127.0.2." + std::to_string(n + 1), 8200));
    server.From(*users.back(), KeepAlive("1206334" + std::to_string(1000 + n), "User " + std::to_string(n), Device(100 + n)));
  }
  std::vector<std::unique_ptr<UdpEndpoint>> victim;
  for (int p = 0; p < 40; ++p) victim.push_back(std::make_unique<UdpEndpoint>("127.0.1.200", static_cast<uint16_t>(41000 + p)));
  size_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 20; ++round) {
    for (int n = 0; n < 40; ++n) {
      const int number = round * 40 + n;
      server.From(*victim[static_cast<size_t>(n)], KeepAlive("1206335" + std::to_string(1000 + number), "", Device(1000 + number)));
    }
    // Half a second a round: ten seconds in all, 800 numbers, 80 KeepAlives a second.
    const auto until = start + (round + 1) * 500ms;
    while (std::chrono::steady_clock::now() < until) {
      for (auto& port : victim) {
        while (auto d = port->Receive(-1, 1ms)) received += d->size();
      }
    }
  }
  for (auto& port : victim) {
    while (auto d = port->Receive(-1, 20ms)) received += d->size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perSecond = static_cast<double>(received) / seconds;
  RecordProperty("bytes_per_second_to_victim", static_cast<int>(perSecond));
  EXPECT_LT(perSecond, 64 * 1024 / 2) << "well under 64 kB a second";
  EXPECT_NE(ReadFile(server.log).find("refused to register"), std::string::npos)
      << "beyond twenty an hour, registrations are refused";
}

// Two ports of one host each have the limit of their own: a burst of ten, then one a second.
TEST(DirectoryStrangers, EachPortOfAHostHasItsOwnLimit) {
  Server server(3);
  ASSERT_TRUE(server.started);
  UdpEndpoint a("127.0.1.103", 50000), b("127.0.1.103", 50001);
  ASSERT_TRUE(a.bound() && b.bound());
  ASSERT_TRUE(server.Register({{&a, 1003}, {&b, 1004}}));
  // Within one second, 50 KeepAlives from each: each port is answered about its burst.
  for (int i = 0; i < 50; ++i) {
    server.From(a, KeepAlive("12063331003", "Phone", Device(1003)));
    server.From(b, KeepAlive("12063331004", "Phone", Device(1004)));
  }
  for (UdpEndpoint* port : {&a, &b}) {
    int answers = 0;
    while (port->Receive(protocol::kOnlineListPage, 300ms)) ++answers;
    EXPECT_GE(answers, 8);
    EXPECT_LE(answers, 11) << "the burst of ten, and maybe one more a second later";
  }
}

// One host registers 100 numbers with empty names from 100 ports beside 5 real users: every real
// user sees every other on the first page.
TEST(DirectoryStrangers, OneHostCrowdsNobodyOffTheFirstPage) {
  Server server(4);
  ASSERT_TRUE(server.started);
  std::vector<std::unique_ptr<UdpEndpoint>> host;
  for (int p = 0; p < 100; ++p) {
    host.push_back(std::make_unique<UdpEndpoint>("127.0.1.104", static_cast<uint16_t>(42000 + p)));
    server.From(*host.back(), KeepAlive("1206336" + std::to_string(1000 + p), "", Device(2000 + p)));
  }
  const std::vector<std::string> real = {"Zoe", "Yusuf", "Xu", "Wanda", "Vera"};
  std::vector<std::unique_ptr<UdpEndpoint>> users;
  for (size_t r = 0; r < real.size(); ++r) {
    users.push_back(std::make_unique<UdpEndpoint>("127.0.1." + std::to_string(110 + r), 8200));
    server.From(*users.back(), KeepAlive("1206337" + std::to_string(1000 + r), real[r], Device(3000 + static_cast<int>(r))));
  }
  std::this_thread::sleep_for(300ms);
  for (size_t r = 0; r < real.size(); ++r) {
    while (users[r]->Receive(-1, 10ms)) {
    }
    server.From(*users[r], KeepAlive("1206337" + std::to_string(1000 + r), real[r], Device(3000 + static_cast<int>(r))));
    const std::vector<std::string> names = NamesOnFirstPage(*users[r]);
    ASSERT_FALSE(names.empty()) << real[r];
    for (const std::string& name : real) {
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " on " << real[r] << "'s first page";
    }
    EXPECT_FALSE(names.front().empty()) << "an empty name is never first";
  }
}

// One caller looks the callee up every five seconds and never calls; another, trying every ten
// seconds, gets through within a minute.
TEST(DirectoryStrangers, LookingSomebodyUpAgainAndAgainKeepsNobodyBusy) {
  Server server(5);
  ASSERT_TRUE(server.started);
  UdpEndpoint stalker("127.0.1.121", 8200), callee("127.0.1.122", 8200), other("127.0.1.123", 8200);
  ASSERT_TRUE(stalker.bound() && callee.bound() && other.bound());
  auto keepAll = [&] {
    server.From(stalker, KeepAlive("12063332001", "Stalker", Device(21)));
    server.From(callee, KeepAlive("12063332002", "Callee", Device(22)));
    server.From(other, KeepAlive("12063332003", "Other", Device(23)));
  };
  const auto start = std::chrono::steady_clock::now();
  std::optional<double> throughAfter;
  uint16_t value = 1;
  for (int second = 0; second <= 70 && !throughAfter; ++second) {
    if (second % 10 == 0) keepAll();
    if (second % 5 == 0) server.From(stalker, Bytes(protocol::BuildLookupReq(value++, "12063332001", "12063332002")));
    if (second % 10 == 5) {
      while (other.Receive(-1, 1ms)) {
      }
      server.From(other, Bytes(protocol::BuildLookupReq(value++, "12063332003", "12063332002")));
      if (auto answer = other.Receive(-1, 500ms)) {
        if ((*answer)[1] == protocol::kPeerInfo) {
          throughAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      }
    }
    std::this_thread::sleep_until(start + (second + 1) * 1s);
  }
  ASSERT_TRUE(throughAfter.has_value()) << "the other caller never got through";
  EXPECT_LE(*throughAfter, 60.0);
}

// The relay between two phones whose routers change their ports: a setup message shorter than
// its layout reaches no one, and nothing goes to an end that has not sent through the relay.
TEST(DirectoryStrangers, TheRelayPassesNothingShortAndNothingToAnEndThatNeverSent) {
  Server server(6);
  ASSERT_TRUE(server.started);
  UdpEndpoint caller("127.0.1.131", 40131), callee("127.0.1.132", 40132);
  ASSERT_TRUE(caller.bound() && callee.bound());
  ASSERT_TRUE(server.Register({{&caller, 3001}, {&callee, 3002}}));
  while (callee.Receive(-1, 100ms)) {
  }
  server.From(caller, Bytes(protocol::BuildLookupReq(1, "12063333001", "12063333002")));
  auto info = caller.Receive(protocol::kPeerInfo, 5s);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ((protocol::MessageView{info->data(), info->size()}).U16(protocol::peer_info::kPeerPort), server.port) << "relayed";
  ASSERT_TRUE(callee.Receive(protocol::kPeerInfo, 5s).has_value());
  // The callee has not sent through the relay: nothing of the caller's reaches it.
  const protocol::SetupFields self{"12063333001", "127.0.1.131", 40131, "Caller", 1005};
  server.From(caller, Bytes(protocol::BuildCallSetupReq(77, self)));
  std::vector<uint8_t> video(300, 0x42);
  protocol::WriteHeader(video.data(), protocol::kVideoData, 300, 1);
  server.From(caller, video);
  EXPECT_FALSE(callee.Receive(-1, 1s).has_value()) << "the relay sent to an end it never heard from";
  // A 43-byte setup message, whose address field the relay would not have rewritten, reaches no one.
  auto shortSetup = Bytes(protocol::BuildCallSetupDummyReq({"12063333002", "127.0.1.250", 9999, "", 1005}));
  shortSetup.resize(43);
  shortSetup[2] = 43;
  server.From(callee, shortSetup);
  EXPECT_FALSE(caller.Receive(-1, 1s).has_value());
  // The callee's first whole datagram brings the caller's request that waited.
  server.From(callee, Bytes(protocol::BuildCallSetupDummyReq({"12063333002", "127.0.1.132", 40132, "", 1005})));
  auto request = callee.Receive(protocol::kCallSetupReq, 2s);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((protocol::MessageView{request->data(), request->size()}).Text(protocol::setup::kPublicIp, 20), server.address);
}

}  // namespace

// Searches and presence questions: only a registered phone, from the address and port its number
// is bound to, is answered; a flood of searches from a host gets its burst and then refusals, and
// the host's other phones share its budget; an empty search is refused with an answer that says so.
TEST(DirectoryStrangers, SearchesAreAnsweredToTheirAskerOnlyAndWithinTheBudget) {
  namespace check = protocol::number_check;
  Server server(7);
  ASSERT_TRUE(server.started);
  UdpEndpoint a("127.0.1.107", 50000), b("127.0.1.107", 50001), stranger("127.0.1.207", 50000);
  ASSERT_TRUE(a.bound() && b.bound() && stranger.bound());
  ASSERT_TRUE(server.Register({{&a, 1007}, {&b, 1008}}));
  const auto search = [&](const UdpEndpoint& from, const std::string& asker, const std::string& text) {
    server.From(from, Bytes(protocol::BuildSearch({asker, 42, text})));
  };
  const auto answers = [](const UdpEndpoint& at) {
    std::vector<protocol::SearchMatchesFields> found;
    while (auto datagram = at.Receive(protocol::kProbeRsp, 300ms)) {
      const protocol::MessageView v{datagram->data(), datagram->size()};
      if (protocol::NumberCheckKind(v) == check::kSearchMatches) found.push_back(protocol::ParseSearchMatches(v));
    }
    return found;
  };

  search(stranger, "12063331007", "phone");
  search(stranger, "12063339999", "phone");
  server.From(stranger, Bytes(protocol::BuildPresenceQuery({"12063331007", 1, {"12063331008"}})));
  EXPECT_TRUE(answers(stranger).empty()) << "nobody registered there";
  EXPECT_TRUE(answers(a).empty()) << "and nothing goes to the phone whose number the stranger named";

  search(a, "12063331007", "");
  const auto refused = answers(a);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].outcome, check::kTooShort);

  for (int i = 0; i < 100; ++i) search(a, "12063331007", "pho");
  int answered = 0, spent = 0;
  for (const auto& f : answers(a)) {
    if (f.outcome == check::kAnswered) {
      ++answered;
      EXPECT_EQ(f.total, 2);
    } else {
      EXPECT_EQ(f.outcome, check::kBudgetSpent);
      ++spent;
    }
  }
  EXPECT_LE(answered, static_cast<int>(directory::kSearchBurst));
  EXPECT_GE(answered, static_cast<int>(directory::kSearchBurst) - 1) << "the empty search took one";
  EXPECT_LE(answered + spent, 11) << "the source's own burst bounds the answers of any kind";
  search(b, "12063331008", "pho");
  const auto sharing = answers(b);
  ASSERT_EQ(sharing.size(), 1u);
  EXPECT_EQ(sharing[0].outcome, check::kBudgetSpent) << "the host's other phone shares its budget";
}
