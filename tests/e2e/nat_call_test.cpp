// Calls through home routers: the directory server on a WAN (198.51.100.0/24), each phone in a
// home behind a router of its own (or both behind one), each router built with nftables in a
// network namespace as home routers work: it translates its LAN's addresses to its WAN address
// and drops every datagram from the WAN that does not answer one sent out. Rows of routers:
// ordinary ones that keep port 8200, ones that give one fixed port for every destination, ones
// that give each destination a port of its own (symmetric) on one side or both, both phones
// behind one router with and without a loop-back rule, and ordinary routers on a WAN that loses a
// fifth or more of the datagrams into each home.
//
// Each dial goes through the caller's window; the callee's prompt is answered by its automatic
// answer. A dial counts when both status lines read "Connected to" the other within 15 seconds of
// the LookupReq, and the callee saw one prompt. Each connected call is then sampled for four
// seconds: both windows must show the peer's test scene, moving at the usual rate, and, where the
// WAN loses nothing, both status lines must say that the call is private. In relayed calls the
// relay's wire is captured: nothing of the call may cross it in clear (no picture, no start code);
// and strangers (one on the WAN, one at Alice's router's own address) send a CallRelease and a
// chat line to the relay: they must reach it, and neither phone may see them.
//
// Without ORVANE_NAT_DIALS each row dials once, Alice's dial (in CI); ORVANE_NAT_DIALS=N dials N
// times each way per row (5 to measure). ORVANE_NAT_ROWS keeps the rows whose name contains it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire_protocol.h"
#include "tests/support/baresip.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop.h"
#include "tests/support/desktop_scene.h"
#include "tests/support/phone_process.h"
#include "tests/support/phone_window.h"
#include "tests/support/picture_judge.h"
#include "tests/support/shell_steps.h"
#include "tests/support/udp_capture.h"
#include "tests/support/wire_clarity.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::Count;
using testing_support::Desktop;
using testing_support::Phone;
using testing_support::ReadFile;
using testing_support::Shell;
using namespace testing_support::phone_window;

constexpr int kCameraRate = 30;
// What an Ethernet frame of 1500 bytes leaves of a datagram's first fragment.
constexpr size_t kFirstFragmentBytes = 1472;
const std::string kServer = "198.51.100.1";
constexpr uint32_t kServerAddress = (198u << 24) | (51u << 16) | (100u << 8) | 1u;  // kServer, in host order

enum class Translation { KeepsPort, OnePortForAll, PortPerDestination };

struct Row {
  const char* name;
  Translation alice, bob;
  bool oneRouter;
  bool loopBack;       // one router only: traffic to its WAN address from the LAN comes back in
  int lossPercent;     // of the UDP datagrams from the WAN into each home, once both are registered
  double mustConnect;  // share of the dials that must connect
  bool relayed;        // the server should relay this pair
};

const Row kRows[] = {
    {"ordinary", Translation::KeepsPort, Translation::KeepsPort, false, false, 0, 1.0, false},
    {"one_port_for_all", Translation::OnePortForAll, Translation::OnePortForAll, false, false, 0, 1.0, true},
    {"symmetric_one_side", Translation::PortPerDestination, Translation::KeepsPort, false, false, 0, 1.0, true},
    {"symmetric_both", Translation::PortPerDestination, Translation::PortPerDestination, false, false, 0, 1.0, true},
    {"one_router_loop_back", Translation::KeepsPort, Translation::KeepsPort, true, true, 0, 1.0, false},
    {"one_router_no_loop_back", Translation::KeepsPort, Translation::KeepsPort, true, false, 0, 1.0, false},
    {"loss_20", Translation::KeepsPort, Translation::KeepsPort, false, false, 20, 0.9, false},
    {"loss_30", Translation::KeepsPort, Translation::KeepsPort, false, false, 30, 0.8, false},
};

std::string MasqueradeRule(Translation t) {
  switch (t) {
    case Translation::OnePortForAll: return "meta l4proto udp masquerade to :40000";
    case Translation::PortPerDestination: return "masquerade random";
    case Translation::KeepsPort: break;
  }
  return "masquerade";
}

// The namespaces of one row; removed again when it ends.
class Homes {
 public:
  explicit Homes(const Row& row) : suffix_(std::to_string(getpid())), row_(row) {
    const bool two = !row.oneRouter;
    const std::vector<std::string> all = two ? std::vector<std::string>{"wan", "d", "r1", "r2", "a", "b"}
                                             : std::vector<std::string>{"wan", "d", "r1", "a", "b"};
    for (const std::string& n : all) {
      if (!Step("ip netns add " + Name(n))) return;
    }
    // The WAN's bridge has an address of its own: a stranger on the WAN.
    if (!In("wan", "ip link add br0 type bridge") || !In("wan", "ip addr add 198.51.100.99/24 dev br0") ||
        !In("wan", "ip link set br0 up")) {
      return;
    }
    // The server and each router's WAN side on the WAN bridge.
    if (!Attach("wan", "br0", "d", "eth0", kServer)) return;
    for (const char* r : {"r1", "r2"}) {
      if (std::string(r) == "r2" && !two) continue;
      if (!Attach("wan", "br0", r, "wan0", WanAddress(r))) return;
      if (!In(r, "sysctl -qw net.ipv4.ip_forward=1") || !In(r, "ip link add lan0 type bridge") ||
          !In(r, "ip addr add 192.168.1.1/24 dev lan0") || !In(r, "ip link set lan0 up")) {
        return;
      }
    }
    // The phones on their routers' LANs.
    if (!Attach(Router("a"), "lan0", "a", "eth0", LanAddress("a")) || !In("a", "ip route add default via 192.168.1.1") ||
        !Attach(Router("b"), "lan0", "b", "eth0", LanAddress("b")) || !In("b", "ip route add default via 192.168.1.1")) {
      return;
    }
    if (!BuildRouter(Router("a"), row.alice) || (two && !BuildRouter("r2", row.bob))) return;
    ready_ = true;
  }
  ~Homes() {
    for (const char* n : {"a", "b", "r1", "r2", "d", "wan"}) Shell("ip netns del " + Name(n) + " 2>/dev/null");
  }
  Homes(const Homes&) = delete;
  Homes& operator=(const Homes&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return steps_.Failure(); }
  std::string Name(const std::string& n) const { return "orvane_nat_" + n + "_" + suffix_; }
  std::vector<std::string> Launcher(const std::string& n) const { return {"/usr/sbin/ip", "netns", "exec", Name(n)}; }
  std::string Router(const std::string& phone) const { return phone == "b" && !row_.oneRouter ? "r2" : "r1"; }
  static std::string WanAddress(const std::string& router) { return router == "r1" ? "198.51.100.11" : "198.51.100.12"; }
  static std::string LanAddress(const std::string& phone) { return phone == "a" ? "192.168.1.10" : "192.168.1.20"; }

  // From now on each router drops this share of the UDP datagrams that come in from the WAN.
  bool StartLoss(int percent) {
    for (const char* r : {"r1", "r2"}) {
      if (std::string(r) == "r2" && row_.oneRouter) continue;
      if (!In(r, "nft add rule inet home lossy iifname wan0 meta l4proto udp numgen random mod 100 '<' " +
                     std::to_string(percent) + " counter drop")) {
        return false;
      }
    }
    return true;
  }
  // Each router forgets the holes its phone opened towards the other home, as hours without a call
  // would: the next dial is a first dial again, not one through the last call's holes. The
  // mappings towards the server, which KeepAlives keep, stay.
  void ForgetHoles() const {
    if (row_.oneRouter) return;
    Shell("ip netns exec " + Name("r1") + " conntrack -D -p udp --orig-dst " + WanAddress("r2") + " >/dev/null 2>&1");
    Shell("ip netns exec " + Name("r2") + " conntrack -D -p udp --orig-dst " + WanAddress("r1") + " >/dev/null 2>&1");
  }

  // Datagrams the loss rules dropped so far.
  long Dropped() const {
    long dropped = 0;
    for (const char* r : {"r1", "r2"}) {
      std::string out;
      Shell("ip netns exec " + Name(r) + " nft list chain inet home lossy 2>/dev/null", &out);
      const size_t at = out.find("packets ");
      if (at != std::string::npos) dropped += std::atol(out.c_str() + at + 8);
    }
    return dropped;
  }

  // Sends one datagram of these bytes from the namespace to the address, as a stranger would.
  void SendFrom(const std::string& n, const std::vector<uint8_t>& bytes, const std::string& to, int port) const {
    std::string format;
    for (uint8_t b : bytes) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      format += hex;
    }
    Shell("ip netns exec " + Name(n) + " bash -c \"printf '" + format + "' > /dev/udp/" + to + "/" + std::to_string(port) +
          "\" 2>/dev/null");
  }

 private:
  bool Step(const std::string& command) { return steps_.Step(command); }
  bool In(const std::string& n, const std::string& command) { return Step("ip netns exec " + Name(n) + " " + command); }
  // A veth from the bridge in one namespace to a named interface with an address in another.
  bool Attach(const std::string& bridgeNs, const std::string& bridge, const std::string& n, const std::string& device,
              const std::string& address) {
    const std::string outer = "v" + n;
    return Step("ip -n " + Name(bridgeNs) + " link add " + outer + " type veth peer name " + device + " netns " + Name(n)) &&
           Step("ip -n " + Name(bridgeNs) + " link set " + outer + " master " + bridge + " up") &&
           Step("ip -n " + Name(n) + " addr add " + address + "/24 dev " + device) &&
           Step("ip -n " + Name(n) + " link set " + device + " up") && Step("ip -n " + Name(n) + " link set lo up");
  }
  // A home router: its LAN translated to its WAN address, nothing unsolicited let in.
  bool BuildRouter(const std::string& r, Translation t) {
    const std::string wan = WanAddress(r);
    std::string rules =
        "table ip nat {\n"
        "  chain post { type nat hook postrouting priority srcnat; policy accept;\n"
        "    oifname \"wan0\" " + MasqueradeRule(t) + "\n";
    if (row_.loopBack) {
      // Loop-back: the LAN reaches the WAN address's port 8200 (forwarded to Alice), and what
      // comes back in carries the router's LAN address as its source.
      rules += "    iifname \"lan0\" oifname \"lan0\" ip saddr 192.168.1.0/24 ct status dnat masquerade\n";
    }
    rules += "  }\n";
    if (row_.loopBack) {
      rules += "  chain pre { type nat hook prerouting priority dstnat; policy accept;\n"
               "    iifname \"lan0\" ip daddr " + wan + " udp dport 8200 dnat to " + LanAddress("a") + ":8200\n"
               "  }\n";
    }
    rules +=
        "}\n"
        "table inet home {\n"
        "  chain lossy { type filter hook prerouting priority -300; policy accept; }\n"
        "  chain forward { type filter hook forward priority filter; policy drop;\n"
        "    ct state established,related accept\n"
        "    iifname \"lan0\" accept\n"
        "  }\n"
        "  chain input { type filter hook input priority filter; policy accept;\n"
        "    iifname \"wan0\" ct state new drop\n"
        "  }\n"
        "}\n";
    const fs::path file = fs::path(::testing::TempDir()) / ("orvane_nat_" + r + "_" + suffix_ + ".nft");
    {
      std::FILE* f = std::fopen(file.c_str(), "w");
      if (f == nullptr) return false;
      std::fputs(rules.c_str(), f);
      std::fclose(f);
    }
    return In(r, "nft -f " + file.string());
  }

  std::string suffix_;
  Row row_;
  bool ready_ = false;
  testing_support::ShellSteps steps_;
};

std::vector<uint8_t> Bytes(const protocol::OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

struct Stranger {
  std::string host;     // its namespace
  std::string address;  // the address its datagrams come from
};

// Who tries to get into a relayed call: a host on the WAN, and Alice's router itself (her public
// address, from another port), unless that router gives everything one port, which then is hers.
std::vector<Stranger> Strangers(const Row& row, const Homes& homes) {
  std::vector<Stranger> strangers{{"wan", "198.51.100.99"}};
  if (row.alice != Translation::OnePortForAll) strangers.push_back({homes.Router("a"), Homes::WanAddress(homes.Router("a"))});
  return strangers;
}

struct DialResult {
  bool connected = false;
  double seconds = 0;      // from the LookupReq to both connected
  double pictureRate = 0;  // distinct pictures of the peer a second, the slower side
  double rightShare = 0;   // samples showing the peer's scene at the right time, the worse side
};

class NatCall {
 public:
  NatCall(const Row& row, Homes& homes, testing_support::DesktopScene& scene)
      : row_(row), homes_(homes), scene_(scene), desktop_(scene.Screen()), serverLog_(scene.ServerLog()) {}

  bool Start() {
    if (const auto ready = scene_.Ready(); !ready) {
      ADD_FAILURE() << ready.message();
      return false;
    }
    // The prompt is answered Yes by the phone itself; every box that only informs with OK.
    const std::string answers = "Connection=yes,*=ok";
    // Alice's list comes with the answer to her KeepAlive; Bob's list has Alice once his next
    // KeepAlive is answered, which the first dial (Alice's) and its release outlast.
    for (const auto& [phone, home, place] : {std::tuple{&bob_, "b", "600 0"}, std::tuple{&alice_, "a", "0 0"}}) {
      if (const auto started = scene_.Start(*phone, scene_.Setup(answers, homes_.Launcher(home)), place); !started) {
        ADD_FAILURE() << started.message();
        return false;
      }
    }
    // Where the WAN will lose datagrams, Bob's next KeepAlive brings him the list with Alice first.
    std::this_thread::sleep_for(row_.lossPercent > 0 ? 11s : 1s);
    if (row_.relayed) {
      relayWire_ = std::make_unique<testing_support::UdpCapture>(homes_.Name("d"), kFirstFragmentBytes);
      if (!relayWire_->Ready()) {
        ADD_FAILURE() << "the relay's wire: " << relayWire_->Failure();
        return false;
      }
    }
    return true;
  }

  Phone& Alice() { return alice_; }
  Phone& Bob() { return bob_; }

  DialResult Dial(Phone& caller, Phone& callee) {
    DialResult result;
    const std::string callerUp = "\"text\":\"Connected to " + callee.number + ", 0:00";
    const std::string calleeUp = "\"text\":\"Connected to " + caller.number + ", 0:00";
    const std::string prompt = "\"caption\":\"Connection\",\"text\":\"Incoming call from";
    const size_t callerUpBefore = Count(caller.UiLog(), callerUp), calleeUpBefore = Count(callee.UiLog(), calleeUp);
    const size_t promptsBefore = Count(callee.UiLog(), prompt);
    const size_t callerLogBefore = caller.UiLog().size(), calleeLogBefore = callee.UiLog().size();
    if (relayWire_) relayWire_->Take();
    if (!testing_support::phone_window::Dial(desktop_, caller, callee.number.substr(1), serverLog_)) {
      ADD_FAILURE() << row_.name << ": the dial did not reach the server";
      return result;
    }
    const auto dialled = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - dialled < 15s) {
      if (Count(caller.UiLog(), callerUp) > callerUpBefore && Count(callee.UiLog(), calleeUp) > calleeUpBefore) {
        result.connected = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - dialled).count();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(Count(callee.UiLog(), prompt), promptsBefore + 1) << row_.name << ": one prompt for one dial";
    if (result.connected) {
      Sample(caller, callee, result);
      if (row_.lossPercent == 0) {
        for (const Phone* phone : {&caller, &callee}) {
          EXPECT_NE(LastStatus(phone->UiLog()).find(" - Private, "), std::string::npos)
              << row_.name << ": " << phone->name << "'s status line";
        }
      }
      if (relayWire_) ExpectNothingReadableAtTheRelay();
      if (row_.relayed) {
        Intrude();
        std::this_thread::sleep_for(2s);
        const std::string callerSaw = caller.UiLog().substr(callerLogBefore);
        const std::string calleeSaw = callee.UiLog().substr(calleeLogBefore);
        for (const std::string* saw : {&callerSaw, &calleeSaw}) {
          EXPECT_EQ(saw->find("disconnected by remote"), std::string::npos) << row_.name << ": a stranger's CallRelease";
          EXPECT_EQ(saw->find("You> intruder"), std::string::npos) << row_.name << ": a stranger's chat line";
        }
      }
    }
    if (!result.connected) {
      // A user gives up the attempt with Cancel, beside the calling indicator, before trying again.
      desktop_.Click(caller.window, 183 + 25, 4 + 10 + kMenuBarHeight);
    }
    Release(caller, callee);
    return result;
  }

 private:
  // Strangers send the call's messages to the relay.
  void Intrude() {
    const std::vector<uint8_t> release = Bytes(protocol::BuildCallRelease());
    const std::vector<uint8_t> chat = Bytes(protocol::BuildChatText(u"intruder", 1));
    for (const Stranger& stranger : Strangers(row_, homes_)) {
      for (int i = 0; i < 3; ++i) {
        homes_.SendFrom(stranger.host, release, kServer, 8238);
        homes_.SendFrom(stranger.host, chat, kServer, 8238);
      }
    }
  }

  static std::string LastStatus(const std::string& log) {
    const std::string key = "\"kind\":\"status\",\"text\":\"";
    const size_t at = log.rfind(key);
    if (at == std::string::npos) return "";
    return log.substr(at + key.size(), log.find('"', at + key.size()) - at - key.size());
  }

  // What of the call crossed the relay's wire, between it and the two homes, from the dial on.
  void ExpectNothingReadableAtTheRelay() {
    const testing_support::WireClarity seen = testing_support::ReadWire(
        relayWire_->Take(),
        [](const testing_support::CapturedDatagram& d) {
          return (d.source == kServerAddress || d.destination == kServerAddress) && testing_support::IsPhoneToPhone(d.head);
        },
        u"");
    EXPECT_EQ(seen.withStartCode, 0) << row_.name << ": a start code at the relay";
    EXPECT_EQ(seen.CallMessagesInClear(), 0) << row_.name << ": the call's messages in clear at the relay";
    EXPECT_GT(seen.sealed, 50) << row_.name << ": the pictures cross the relay sealed";
  }

  // Four seconds of both windows, twenty samples a second.
  void Sample(Phone& caller, Phone& callee, DialResult& result) {
    const QRect video = InWindow(ViewOne(0).videoRect);
    std::vector<testing_support::Sample> callerSaw, calleeSaw;
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next - start < 4s; next += 50ms) {
      std::this_thread::sleep_until(next);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      callerSaw.push_back({t, testing_support::CounterShown(desktop_.Grab(caller.window), video)});
      calleeSaw.push_back({t, testing_support::CounterShown(desktop_.Grab(callee.window), video)});
    }
    result.pictureRate = 1e9;
    result.rightShare = 1;
    for (const auto* samples : {&callerSaw, &calleeSaw}) {
      std::set<int> distinct;
      for (const auto& s : *samples) {
        if (s.counter >= 0) distinct.insert(s.counter);
      }
      const testing_support::Verdict v = testing_support::Judge(*samples, kCameraRate, 8);
      result.pictureRate = std::min(result.pictureRate, static_cast<double>(distinct.size()) / 4.0);
      result.rightShare = std::min(result.rightShare, static_cast<double>(v.right) / static_cast<double>(v.total));
    }
  }

  // The caller releases (Yes to the question by its automatic answer); a callee whose CallRelease
  // was lost on the way releases too, as its user would. A phone whose last KeepAlive said that a
  // call was up is busy for the server until its next one: the next dial waits one period.
  void Release(Phone& caller, Phone& callee) {
    ClickToolbar(desktop_, caller.window, 1);
    std::this_thread::sleep_for(3s);
    const std::string log = callee.UiLog();
    const std::string connected = "\"kind\":\"status\",\"text\":\"Connected to ";
    const size_t lastStatus = log.rfind("\"kind\":\"status\"");
    if (lastStatus != std::string::npos && log.compare(lastStatus, connected.size(), connected) == 0) {
      ClickToolbar(desktop_, callee.window, 1);
    }
    std::this_thread::sleep_for(8s);
    homes_.ForgetHoles();
  }

  const Row& row_;
  Homes& homes_;
  testing_support::DesktopScene& scene_;
  const Desktop& desktop_;
  const std::string& serverLog_;
  std::unique_ptr<testing_support::UdpCapture> relayWire_;
  Phone alice_{"Alice", "12065550302", Homes::LanAddress("a"), {}, nullptr, ""};
  Phone bob_{"Bob", "12065550303", Homes::LanAddress("b"), {}, nullptr, ""};
};

// ORVANE_NAT_DIALS dials each way, Alice first; without it, Alice's dial alone.
int Dials() {
  const char* set = std::getenv("ORVANE_NAT_DIALS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? 2 * n : 1;
}

class NatCallRow : public ::testing::TestWithParam<Row> {};

TEST_P(NatCallRow, ConnectsOnTheFirstDial) {
  const Row& row = GetParam();
  const char* only = std::getenv("ORVANE_NAT_ROWS");
  if (only != nullptr && std::string(row.name).find(only) == std::string::npos) GTEST_SKIP() << "ORVANE_NAT_ROWS";
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v nft >/dev/null && "
                  "command -v conntrack >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, xdotool, nftables and conntrack are installed by scripts/install-deps.sh";
  }
  Homes homes(row);
  if (!homes.Ready()) {
    GTEST_SKIP() << "this machine refuses the network namespaces, bridges or nftables rules of the routers: "
                 << homes.Failure();
  }
  testing_support::DesktopScene scene(std::string("orvane_e2e_nat_") + row.name, kServer, 8238, {}, homes.Launcher("d"));
  NatCall call(row, homes, scene);
  ASSERT_TRUE(call.Start()) << ReadFile(scene.ServerLog());
  if (row.lossPercent > 0) {
    ASSERT_TRUE(homes.StartLoss(row.lossPercent)) << homes.Failure();
  }

  const int dials = Dials();
  int connected = 0;
  for (int i = 0; i < dials; ++i) {
    const bool aliceCalls = i % 2 == 0;
    Phone& caller = aliceCalls ? call.Alice() : call.Bob();
    Phone& callee = aliceCalls ? call.Bob() : call.Alice();
    const DialResult r = call.Dial(caller, callee);
    std::cout << row.name << ": " << caller.name << " dials " << callee.name << ": "
              << (r.connected ? "connected" : "NOT connected") << " in " << r.seconds << " s";
    if (r.connected) {
      std::cout << ", " << r.pictureRate << " pictures a second, " << 100 * r.rightShare << " % right";
      // On a lossy WAN fewer pictures arrive whole; elsewhere every call shows the usual rate.
      if (row.lossPercent == 0) {
        EXPECT_GE(r.pictureRate, 8.0) << row.name << ": the peer's picture at the usual rate (12-13 a second)";
        EXPECT_GE(r.rightShare, 0.8) << row.name;
      }
      ++connected;
    }
    std::cout << std::endl;
  }
  const std::string serverLog = ReadFile(scene.ServerLog());
  std::cout << row.name << ": " << connected << " of " << dials << " first dials connected";
  if (row.lossPercent > 0) std::cout << "; the WAN dropped " << homes.Dropped() << " datagrams";
  std::cout << std::endl;
  EXPECT_GE(connected, static_cast<int>(row.mustConnect * dials + 0.999)) << serverLog;
  EXPECT_EQ(Count(serverLog, ", relayed") > 0, row.relayed) << serverLog;
  if (row.relayed) {
    // The strangers' datagrams reached the relay, which kept them from the call.
    for (const Stranger& stranger : Strangers(row, homes)) {
      EXPECT_GT(Count(serverLog, "ignored message type 17 from " + stranger.address + ":"), 0u)
          << stranger.address << "\n" << serverLog;
    }
  }
  if (row.lossPercent > 0) {
    EXPECT_GT(homes.Dropped(), 0) << "the loss rule dropped nothing: the row would prove nothing";
  }
}

// A standard SIP phone at home behind an ordinary router (baresip on its LAN) calls an Orvane phone
// on the WAN. Its SDP names its LAN address, which nothing on the WAN reaches: the Orvane phone's
// pictures reach it only because they go back where its own come from (symmetric RTP, or where
// its DTLS handshake came from when the media is SRTP), through the hole its router opened. Both
// sides show the other's CIF pictures, in plain RTP and in SRTP, and in SRTP when a fifth of what
// comes into the home is lost (the SIP, the DTLS handshake and the pictures alike).
struct SipRow {
  const char* name;
  bool srtp;
  int lossPercent;
};
const SipRow kSipRows[] = {{"plain_rtp", false, 0}, {"srtp", true, 0}, {"srtp_loss_20", true, 20}};
class SipThroughARouter : public ::testing::TestWithParam<SipRow> {};

TEST_P(SipThroughARouter, ABaresipAtHomeCallsAndBothSeeTheOther) {
  const bool srtp = GetParam().srtp;
  if (std::system("command -v Xvfb >/dev/null && command -v nft >/dev/null && command -v baresip >/dev/null") != 0) {
    GTEST_FAIL() << "Xvfb, nftables and baresip are installed by scripts/install-deps.sh";
  }
  Homes homes(kRows[0]);
  if (!homes.Ready()) GTEST_SKIP() << "this machine refuses the namespaces or rules of the routers: " << homes.Failure();
  testing_support::DesktopScene scene(std::string("orvane_e2e_sip_nat_") + GetParam().name, kServer, 8238, {},
                                     homes.Launcher("d"));
  ASSERT_TRUE(scene.Ready());
  // The Orvane phone on the WAN, at the server's host; it answers the prompt itself.
  Phone orvane{"Orvane", "12063330171", kServer, {}, nullptr, ""};
  testing_support::PhoneSetup setup = scene.Setup("Connection=yes,*=ok", homes.Launcher("d"));
  setup.environment["ORVANE_SIP_ADDRESS"] = kServer + ":5060";
  ASSERT_TRUE(scene.Start(orvane, setup, "0 0"));
  const std::string lan = Homes::LanAddress("a");
  if (GetParam().lossPercent > 0) ASSERT_TRUE(homes.StartLoss(GetParam().lossPercent)) << homes.Failure();
  testing_support::Baresip baresip(scene.Root() / "baresip",
                                   {lan, 5060, 5065, 42000, false, "", "", homes.Launcher("a"),
                                    {"/dial sip:orvane@" + kServer + ":5060"}, srtp});
  ASSERT_TRUE(baresip.Start()) << baresip.Log();
  EXPECT_TRUE(orvane.Logged("\"text\":\"Connected to Bob Baresip (sip:bob@" + lan + ":5060), 0:02 - " +
                                (srtp ? "Private (SIP with SRTP" : "Not private (SIP without"),
                            20s))
      << orvane.UiLog() << "\n" << baresip.Log();
  EXPECT_TRUE(testing_support::WaitFor([&] { return testing_support::ShownSize(orvane) == testing_support::ShownPictureSize{352, 288}; }, 15s))
      << "the Orvane phone shows baresip's pictures";
  EXPECT_TRUE(testing_support::WaitForText(baresip.LogPath(), "receiving with resolution 352 x 288", 15s))
      << "baresip decodes the Orvane phone's pictures\n" << baresip.Log() << "\n" << orvane.DiagnosticLines("[sip]");
  EXPECT_NE(orvane.DiagnosticLines("[sip] the peer's video comes from " + Homes::WanAddress("r1")), "")
      << orvane.DiagnosticLines("[sip]");
  if (GetParam().lossPercent > 0) EXPECT_GT(homes.Dropped(), 0) << "the loss rule dropped nothing: the row would prove nothing";
}

INSTANTIATE_TEST_SUITE_P(Media, SipThroughARouter, ::testing::ValuesIn(kSipRows),
                         [](const ::testing::TestParamInfo<SipRow>& row) { return std::string(row.param.name); });
INSTANTIATE_TEST_SUITE_P(Routers, NatCallRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
