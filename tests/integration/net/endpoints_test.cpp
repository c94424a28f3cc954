// The network endpoints in this process over real loopback sockets: the UDP dispatch table with
// its replies and its way up to the call (a recording sink), the sender checks, the control
// connections (whole messages, a few per source, closed when idle), the keep-alive, and the
// notices it posts for the application to show.
//
// Addresses: this phone 127.0.0.20 (UDP 8200, TCP 8100), the directory server 127.0.0.21, the peer
// 127.0.0.22, a stranger 127.0.0.23, and 127.0.0.24 as an address named inside a request.
#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/diagnostic_log.h"
#include "core/phone_state.h"
#include "net/call_seal.h"
#include "net/directory_client.h"
#include "net/network.h"
#include "net/senders.h"
#include "platform/tick.h"
#include "standins/recording_notices.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using protocol::OutgoingMessage;
using enum core::NoticeKind;
using testing_support::TcpConnection;
using testing_support::UdpEndpoint;
using testing_support::WaitFor;

const std::string kPhone = "127.0.0.20";
const std::string kDirectory = "127.0.0.21";
const std::string kPeer = "127.0.0.22";
const std::string kStranger = "127.0.0.23";
const std::string kNamedInRequest = "127.0.0.24";
constexpr uint16_t kDirectoryPort = 18238;

// Never destroyed: the network's detached threads read the tick until the process is gone.
platform::ManualTick& g_tick = *new platform::ManualTick();

// What reached the call: message types and transports, in order.
class RecordingSink final : public net::ReceiveSink {
 public:
  // Holds copies of what the tests compare, because a MessageView only points at bytes that belong
  // to someone else.
  struct Arrival {
    std::string what;  // "call", "video", "mismatch" or "probe"
    uint8_t type;
    net::Transport transport;
    std::string userName;
    platform::Ipv4Endpoint source;
  };
  void OnCallMessage(const protocol::MessageView& m, net::Transport t, platform::Ipv4Endpoint source) override {
    // The user name is kept so that a test can recognise a message it marked itself, as the
    // control table test does.
    Add({"call", m.Type(), t, m.Text(protocol::setup::kUserName, protocol::setup::kUserNameWidth), source});
  }
  void OnVideoData(const protocol::MessageView& m, platform::Ipv4Endpoint source) override {
    Add({"video", m.Type(), net::Transport::Udp, "", source});
  }
  void OnSeqMismatchReport(const protocol::MessageView& m, net::Transport t, platform::Ipv4Endpoint source) override {
    Add({"mismatch", m.Type(), t, "", source});
  }
  void OnProbeRsp(const protocol::MessageView& m, platform::Ipv4Endpoint source) override {
    Add({"probe", m.Type(), net::Transport::Udp, "", source});
  }

  // Hands over what has arrived and leaves the list empty, so each arrival is seen once. A test
  // that polls with Take must add up the results itself.
  std::vector<Arrival> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(arrivals_, {});
  }

 private:
  void Add(Arrival a) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.push_back(std::move(a));
  }
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;  // guarded by mutex_: the receive threads add, the test takes
};

// Global because the network's threads keep calling it from Start in main until the process ends.
RecordingSink g_sink;

// The phone of this test process: its state and its network, started once in main.
struct TestPhone {
  // Must stay declared before network, which takes a reference to it when it is constructed.
  core::PhoneState state;
  net::Network network{state, net::NetworkConfig{kPhone, net::MakeDirectoryServer(kDirectory, kDirectoryPort), 8100,
                                                 8200, true}};
};
// Null until main sets it, so State() and Net() may not be used while globals are initialised. The
// phone is not deleted, and all tests share it.
TestPhone* g_phone = nullptr;
core::PhoneState& State() { return g_phone->state; }
net::Network& Net() { return g_phone->network; }

// Copies the m.length bytes in use, not the whole array behind the message.
std::vector<uint8_t> Bytes(const OutgoingMessage& m) { return {m.bytes.begin(), m.bytes.begin() + m.length}; }

// Builds the 106-byte setup layout: number at 6 (16 bytes), reply address at 22 (20 bytes), port
// at 42 (2 bytes), user name at 44 (32 bytes), each field starting where the last one ends. The
// reply address is independent of the socket that sends the request, and several tests depend on
// that.
std::vector<uint8_t> SetupRequest(uint8_t type, uint16_t value, const std::string& replyIp, uint16_t replyPort) {
  OutgoingMessage m(type, 106, value);
  m.PutText(6, 16, "5550001");
  m.PutText(22, 20, replyIp);
  m.PutU16(42, replyPort);
  m.PutText(44, 32, "Carol");
  return Bytes(m);
}

// The word at 6 identifies the probe. The two fixed words after it show whether a reply carries
// the whole body back.
std::vector<uint8_t> Probe(uint16_t word) {
  OutgoingMessage m(protocol::kProbeReq, 12, 0);
  m.PutU16(6, word);
  m.PutU16(8, 0xbeef);
  m.PutU16(10, 0xcafe);
  return Bytes(m);
}

// For cases where only type and length matter: the value is 1 and no field is filled in.
std::vector<uint8_t> Plain(uint8_t type, uint16_t length) { return Bytes(OutgoingMessage(type, length, 1)); }

// Cuts the message and corrects its length in the header, so that the two agree and only the
// layout is too short. The length is stored low byte first and just that byte is written, which is
// enough for lengths up to 255; setup messages have 106.
std::vector<uint8_t> Shortened(std::vector<uint8_t> message, size_t length) {
  message.resize(length);
  message[2] = static_cast<uint8_t>(length);
  return message;
}

// Gives an address in the form the sink records as a source, so the two can be compared. The text
// must be a dotted IPv4 address.
platform::Ipv4Endpoint At(const std::string& ip, uint16_t port) {
  uint32_t address = 0;
  platform::ParseIpv4(ip, &address);
  return platform::Ipv4Endpoint{address, port};
}

// Puts two messages back to back, for a single send on a TCP connection.
std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Binds the four other parties' sockets anew for each test, while the phone and its network live
// on. SetUp therefore has to put back whatever an earlier test may have changed in the shared
// state.
class Endpoints : public ::testing::Test {
 protected:
  Endpoints() : peer_(kPeer, 8200), directory_(kDirectory, kDirectoryPort), stranger_(kStranger, 8200),
                named_(kNamedInRequest, 8300) {}

  void SetUp() override {
    ASSERT_TRUE(peer_.bound() && directory_.bound() && stranger_.bound() && named_.bound());
    State().own.phoneNumber.Clear();
    core::Put(State().call.up, false);
    State().call.peerIp.Set(kPeer);
    core::Put(State().call.peerPort, 8200);
    // Has to come before the sync below, because a probe is answered only to a peer that is being
    // heard.
    Net().Receive().HearPeer(At(kPeer, 8200));
    // The order matters: the sync first lets the receive thread finish what an earlier test sent,
    // and only then are the recorded notices and arrivals thrown away. The other way round, a late
    // one could land in this test.
    SyncWithReceiveThread();
    standins::TakeRecordedNotices();
    g_sink.Take();
    NextSecond();
  }
  // The receive threads' limits count a second at a time on the tick.
  static void NextSecond() { g_tick.Advance(1000); }

  // Every datagram the peer sent before has been handled once the receive thread answers a probe.
  void SyncWithReceiveThread() {
    // Static, so each probe of the run carries a different word and an old reply cannot pass for
    // the new one.
    static uint16_t word = 1;
    ++word;
    // All senders' datagrams queue on the phone's one UDP socket, so the answer also covers what
    // the directory or a stranger sent before. The peer must be heard at this moment, or no answer
    // comes.
    peer_.SendTo(kPhone, 8200, Probe(word));
    for (;;) {
      // Reads past replies to earlier probes, such as those a test sent itself, until the word
      // matches. A failed assertion here ends this helper but not the test that called it.
      auto reply = peer_.Receive(protocol::kProbeRsp, 3s);
      ASSERT_TRUE(reply.has_value()) << "the receive thread did not answer the probe";
      if (protocol::MessageView{reply->data(), reply->size()}.U16(6) == word) return;
    }
  }
  static std::vector<core::Notice> Notices() { return standins::TakeRecordedNotices(); }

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
  // Probe sends 0 as the header's value, so finding 0x4321 there shows that the reply copies the
  // word at 6 into its value as well.
  EXPECT_EQ(v.Value(), 0x4321);
  EXPECT_EQ(v.U16(6), 0x4321);
  EXPECT_EQ(v.U16(8), 0xbeef);
  EXPECT_EQ(v.U16(10), 0xcafe);
}

TEST_F(Endpoints, SetupRequestsAreAnsweredAtTheAddressInsideThem) {
  struct Case {
    uint8_t request;
    uint8_t reply;
    // Both requests get a reply from the network itself, but only CallSetupReq is also passed up.
    // The dummy request ends in the network.
    bool toTheCall;
  } cases[] = {{protocol::kCallSetupReq, protocol::kCallSetupReqAck, true},
               {protocol::kCallSetupDummyReq, protocol::kCallSetupDummyRsp, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.request});
    peer_.SendTo(kPhone, 8200, SetupRequest(c.request, 777, kNamedInRequest, 8300));
    auto reply = named_.Receive(c.reply, 3s);
    ASSERT_TRUE(reply.has_value()) << "no reply at the address named inside the request";
    ASSERT_EQ(reply->size(), 106u);
    const protocol::MessageView v{reply->data(), reply->size()};
    // The reply returns the request's value, number, address and port, so the asker can match it
    // to its request.
    EXPECT_EQ(v.Value(), 777);
    EXPECT_EQ(v.Text(6, 16), "5550001");
    EXPECT_EQ(v.Text(22, 20), kNamedInRequest);
    EXPECT_EQ(v.U16(42), 8300);
    EXPECT_EQ(v.Text(44, 32), "") << "the user name is not copied";
    EXPECT_FALSE(peer_.Receive(c.reply, 100ms).has_value()) << "nothing goes to the datagram's source";
    // The reply may be out before the sink is called, so the sync makes the count below final.
    SyncWithReceiveThread();
    const auto arrived = g_sink.Take();
    ASSERT_EQ(arrived.size(), c.toTheCall ? 1u : 0u);
    if (c.toTheCall) {
      EXPECT_EQ(arrived[0].userName, "Carol");
    }
  }
}

TEST_F(Endpoints, TheUdpTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* arrives;  // at the call: "call", "video", "mismatch", "probe", or nothing
    // The detail of an UnknownFirstByte notice is the first byte in decimal and then five bytes in
    // hex. The six bytes starting 0x12 give "[18] 12 00 ab 07 ff", with the sixth left out; the
    // single byte 0xfe is filled up with zeros.
    std::optional<core::Notice> notice;
  } cases[] = {
      {"bad first byte", {0x12, 0x00, 0xab, 0x07, 0xff, 0x01}, nullptr, core::Notice{UnknownFirstByte, "[18] 12 00 ab 07 ff"}},
      {"short bad first byte", {0xfe}, nullptr, core::Notice{UnknownFirstByte, "[254] fe 00 00 00 00"}},
      {"type 53", Plain(53, 6), nullptr, core::Notice{UndefinedUdpMessageType, ""}},
      {"KeepAlive", Plain(protocol::kKeepAlive, 124), nullptr, core::Notice{UndefinedUdpMessageType, ""}},
      {"LookupReq", Plain(protocol::kLookupReq, 38), nullptr, core::Notice{UndefinedUdpMessageType, ""}},
      {"ProbeRsp (the quality link reads it, or not)", Plain(protocol::kProbeRsp, 12), "probe", std::nullopt},
      {"CallAccept", SetupRequest(protocol::kCallAccept, 1, kPeer, 8200), "call", std::nullopt},
      {"CallReject", SetupRequest(protocol::kCallReject, 1, kPeer, 8200), "call", std::nullopt},
      {"CallBusy", Plain(protocol::kCallBusy, 76), "call", std::nullopt},
      {"CalleeUnavailable", Plain(protocol::kCalleeUnavailable, 6), "call", std::nullopt},
      {"CallSetupReqAck", Plain(protocol::kCallSetupReqAck, 106), "call", std::nullopt},
      {"CallSetupDummyRsp", Plain(protocol::kCallSetupDummyRsp, 106), "call", std::nullopt},
      {"CallRelease", Plain(protocol::kCallRelease, 106), "call", std::nullopt},
      {"ChatText", Bytes(protocol::BuildChatText(u"hi", 1)), "call", std::nullopt},
      {"VideoHiddenState", Plain(protocol::kVideoHiddenState, 7), "call", std::nullopt},
      {"CallCancel", Plain(protocol::kCallCancel, 76), "call", std::nullopt},
      {"VideoData", Plain(protocol::kVideoData, 14), "video", std::nullopt},
      {"SeqMismatchReport", Bytes(protocol::BuildSeqMismatchReport(3, 2)), "mismatch", std::nullopt},
      {"PeerInfo from the peer", Plain(protocol::kPeerInfo, 90), nullptr, std::nullopt},
      // Setup messages shorter than their layout would have their address read from beyond them.
      {"a CallAccept of 43 bytes", Shortened(SetupRequest(protocol::kCallAccept, 1, kPeer, 8200), 43), nullptr, std::nullopt},
      {"a CallSetupReq of 105 bytes", Shortened(SetupRequest(protocol::kCallSetupReq, 1, kNamedInRequest, 8300), 105),
       nullptr, std::nullopt},
      {"a CallBusy of 75 bytes", Plain(protocol::kCallBusy, 75), nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a second of its own, so that limits used up by one case cannot swallow what
    // the next one expects.
    NextSecond();
    peer_.SendTo(kPhone, 8200, c.datagram);
    SyncWithReceiveThread();
    const auto arrived = g_sink.Take();
    ASSERT_EQ(arrived.size(), c.arrives != nullptr ? 1u : 0u);
    if (c.arrives != nullptr) {
      EXPECT_EQ(arrived[0].what, c.arrives);
      // Byte 1 of every message is its type.
      EXPECT_EQ(arrived[0].type, c.datagram[1]);
      EXPECT_EQ(arrived[0].transport, net::Transport::Udp);
    }
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_EQ(notices[0], *c.notice) << core::NoticeName(notices[0].kind) << " " << notices[0].detail;
    }
  }
  // The value -1 accepts any type. The shortened CallSetupReq is the only datagram of the table
  // that names this address.
  EXPECT_FALSE(named_.Receive(-1, 100ms).has_value()) << "a short request is not answered";
  // The directory server's messages come from it alone.
  OutgoingMessage info(protocol::kPeerInfo, 90, 0);
  // The peer's address is at 46 and its port at 66. It names the peer already being heard, so the
  // sync that follows is still answered.
  info.PutText(46, 20, kPeer);
  info.PutU16(66, 8200);
  directory_.SendTo(kPhone, 8200, Bytes(info));
  SyncWithReceiveThread();
  const auto fromServer = g_sink.Take();
  // The same type from the peer was dropped in the table above, so here it is the source that
  // decides.
  ASSERT_EQ(fromServer.size(), 1u);
  EXPECT_EQ(fromServer[0].type, protocol::kPeerInfo);
  EXPECT_EQ(fromServer[0].source.address, At(kDirectory, kDirectoryPort).address);
}

// The peer is heard at its exact address and port: another port of its host is a stranger.
TEST_F(Endpoints, ThePeerIsHeardAtItsExactPortOnly) {
  UdpEndpoint otherPort(kPeer, 8201);
  ASSERT_TRUE(otherPort.bound());
  // From the peer's own port each of these would leave a trace: the first two at the call, the
  // probe as a reply to its sender, the setup request as a reply at named_.
  for (const auto& datagram : {SetupRequest(protocol::kCallAccept, 1, kPeer, 8201), Plain(protocol::kVideoData, 14),
                               Probe(9), SetupRequest(protocol::kCallSetupReq, 3, kNamedInRequest, 8300)}) {
    otherPort.SendTo(kPhone, 8200, datagram);
  }
  // The sync goes out from port 8200, which is still heard, and so covers what port 8201 sent
  // before it.
  SyncWithReceiveThread();
  EXPECT_TRUE(g_sink.Take().empty());
  EXPECT_FALSE(otherPort.Receive(-1, 100ms).has_value());
  EXPECT_FALSE(named_.Receive(-1, 100ms).has_value());
  // The call stops hearing the peer: the peer is a stranger too.
  core::ClearDiagnosticLog();
  // The log takes one line a second for dropped datagrams. Without a new second, the drops from
  // port 8201 could hold back the line awaited below.
  NextSecond();
  Net().Receive().StopHearingPeer(At(kPeer, 8200));
  peer_.SendTo(kPhone, 8200, SetupRequest(protocol::kCallAccept, 1, kPeer, 8200));
  // Waits for the log instead of syncing, since a peer that is not heard gets no answer to its
  // probe. The peer may be heard again only after this line, or the CallAccept could still get
  // through.
  EXPECT_TRUE(WaitFor([] { return core::DiagnosticLogText().find("dropped a datagram from 127.0.0.22:8200") != std::string::npos; }));
  Net().Receive().HearPeer(At(kPeer, 8200));
  SyncWithReceiveThread();
  EXPECT_TRUE(g_sink.Take().empty());
}

// A peer that names a third party in its setup requests cannot turn this phone on it: beyond a
// few replies a second, replies that would go elsewhere than to the request's sender are dropped.
TEST_F(Endpoints, RepliesToAnotherAddressThanTheSendersAreFew) {
  // The tick stands still, so all 50 requests count against the same second's limit.
  for (int i = 0; i < 50; ++i) peer_.SendTo(kPhone, 8200, SetupRequest(protocol::kCallSetupDummyReq, 1, kNamedInRequest, 8300));
  SyncWithReceiveThread();
  int elsewhere = 0;
  while (named_.Receive(protocol::kCallSetupDummyRsp, 200ms)) ++elsewhere;
  // At least one reply must come, or a phone that answered nobody would pass too.
  EXPECT_GE(elsewhere, 1);
  EXPECT_LE(elsewhere, static_cast<int>(net::kRedirectedRepliesPerSecond));
  // Requests that name their own sender are each answered.
  for (int i = 0; i < 50; ++i) peer_.SendTo(kPhone, 8200, SetupRequest(protocol::kCallSetupDummyReq, 1, kPeer, 8200));
  int home = 0;
  while (peer_.Receive(protocol::kCallSetupDummyRsp, 200ms)) ++home;
  // All 50 are answered although the second is the same and its limit has been used up: replies
  // that go back to the sender do not count against it.
  EXPECT_EQ(home, 50);
}

TEST_F(Endpoints, DatagramsFromAStrangerChangeNothing) {
  core::ClearDiagnosticLog();
  // Moves past the second in which an earlier test may have logged a drop, so that the first drop
  // here gets its line.
  g_tick.Advance(5000);
  OutgoingMessage info(protocol::kPeerInfo, 90, 0);
  // If the phone obeyed this PeerInfo, the stranger would become the peer; the check of peerIp
  // below would show it.
  info.PutText(46, 20, kStranger);
  for (const auto& datagram : {Plain(protocol::kCallSetupReqAck, 106), std::vector<uint8_t>{0x12, 1, 2, 3, 4},
                               Bytes(protocol::BuildSeqMismatchReport(1, 2)), Bytes(info), Probe(5),
                               SetupRequest(protocol::kCallSetupReq, 55, kNamedInRequest, 8300)}) {
    stranger_.SendTo(kPhone, 8200, datagram);
  }
  SyncWithReceiveThread();
  EXPECT_TRUE(g_sink.Take().empty());
  EXPECT_EQ(State().call.peerIp.Get(), kPeer);
  // Even the datagram with a bad first byte raises no notice: the sender is checked before the
  // content.
  EXPECT_TRUE(Notices().empty());
  EXPECT_FALSE(stranger_.Receive(-1, 100ms).has_value()) << "a stranger gets no answer";
  EXPECT_FALSE(named_.Receive(-1, 100ms).has_value());
  const std::string log = core::DiagnosticLogText();
  const size_t first = log.find("dropped a datagram from 127.0.0.23");
  EXPECT_NE(first, std::string::npos) << log;
  // Six datagrams were dropped within one second of the tick, yet the log has a single line. The
  // search resumes one character after the start of the first match, so it can find only another
  // line.
  EXPECT_EQ(log.find("dropped", first + 1), std::string::npos) << "one line a second: " << log;
}

TEST_F(Endpoints, KeepAlivePassesCountAndReportTheCall) {
  // Discards KeepAlives already waiting, so that the next two are those of the passes below.
  while (directory_.Receive(protocol::kKeepAlive, 50ms)) {
  }
  State().own.phoneNumber.Set("5550020");
  Net().Directory().KeepAlivePass();
  // The call goes up between the two passes, so that the messages differ in the state they report.
  core::Put(State().call.up, true);
  Net().Directory().KeepAlivePass();
  core::Put(State().call.up, false);
  auto first = directory_.Receive(protocol::kKeepAlive, 3s);
  auto second = directory_.Receive(protocol::kKeepAlive, 3s);
  ASSERT_TRUE(first && second);
  const protocol::MessageView a{first->data(), first->size()};
  const protocol::MessageView b{second->data(), second->size()};
  // The cast keeps the comparison right when the counter wraps: after 65535 the sum is the int
  // 65536, which becomes 0 like the counter.
  EXPECT_EQ(b.Value(), static_cast<uint16_t>(a.Value() + 1)) << "each KeepAlive counts on";
  // The word at 114 is 1 without a call and 2 while one is up.
  EXPECT_EQ(a.U16(114), 1);
  EXPECT_EQ(b.U16(114), 2);
  EXPECT_EQ(a.Text(6, 16), "5550020");
  EXPECT_EQ(a.Text(22, 20), kPhone);
  EXPECT_EQ(State().own.localIp.Get(), kPhone);
  EXPECT_EQ(core::Get(State().own.localPort), 8200);

  // A KeepAlive that cannot be sent is told.
  const int socket = core::Get(Net().Socket().udp);
  core::Put(Net().Socket().udp, -1);
  Net().Directory().KeepAlivePass();
  core::Put(Net().Socket().udp, socket);
  // The list is compared whole, so it also shows that the two passes that were sent raised no
  // notice.
  EXPECT_EQ(Notices(), (std::vector<core::Notice>{core::Notice{core::NoticeKind::KeepAliveSendFailed, ""}}));
}

TEST_F(Endpoints, ControlConnectionsFromThePeerOnlyAndAFewAtATime) {
  TcpConnection fromStranger(kStranger, kPhone, 8100);
  ASSERT_TRUE(fromStranger.connected());
  EXPECT_TRUE(fromStranger.ClosedByPeer(3s)) << "a stranger's connection is closed at once";

  TcpConnection first(kPeer, kPhone, 8100);
  ASSERT_TRUE(first.connected());
  // The control field holds the newest accepted connection, or -1 when there is none. The
  // stranger's connection is closed first and does not count.
  ASSERT_TRUE(WaitFor([] { return core::Get(Net().Socket().control) != -1; }));
  const int firstSocket = core::Get(Net().Socket().control);
  TcpConnection second(kPeer, kPhone, 8100);
  // Waiting for the field to change makes sure that the second connection was accepted before the
  // third and fourth are opened.
  ASSERT_TRUE(WaitFor([&] { return core::Get(Net().Socket().control) != firstSocket; }));
  TcpConnection third(kPeer, kPhone, 8100);
  TcpConnection fourth(kPeer, kPhone, 8100);
  EXPECT_TRUE(fourth.ClosedByPeer(3s)) << "a peer holds at most three connections";

  // The earlier connections stay open and are still read.
  first.Send(Bytes(protocol::BuildSeqMismatchReport(3, 2)));
  second.Send(Bytes(protocol::BuildSeqMismatchReport(3, 2)));
  // Take empties the sink, so the count grows over several polls. One report from each connection
  // shows that a newer one does not replace an older one.
  size_t reports = 0;
  EXPECT_TRUE(WaitFor([&] {
    reports += g_sink.Take().size();
    return reports == 2;
  }));
}

TEST_F(Endpoints, IdleControlConnectionsClose) {
  TcpConnection idle(kPeer, kPhone, 8100);
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(WaitFor([] { return core::Get(Net().Socket().control) != -1; }));
  // This waits in real time while the tick stands still, so no idle time passes for the phone.
  EXPECT_FALSE(idle.ClosedByPeer(1500ms)) << "open while not idle for long";
  // One millisecond past the limit, so the connection is closed whether or not the limit itself
  // still counts as idle.
  g_tick.Advance(net::kControlIdleMs.value + 1);
  EXPECT_TRUE(idle.ClosedByPeer(3s)) << "closed after a minute without data";
  EXPECT_TRUE(WaitFor([] { return core::Get(Net().Socket().control) == -1; }));
}

// Only whole messages count on a control connection: the header's length says where each ends.
// Each case has a connection of its own.
TEST_F(Endpoints, TheControlTableActsOnWholeMessages) {
  const std::vector<uint8_t> release = Plain(protocol::kCallRelease, 106);
  // Each entry of sends goes out as a separate send. An unfinished message gives neither an
  // arrival nor a notice, as it may still be completed; types 51 to 53 are skipped silently here,
  // though 53 raises a notice over UDP.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> sends;
    std::vector<uint8_t> arrivingTypes;
    std::optional<core::Notice> notice;
  } cases[] = {
      {"the two bytes 11 11", {{0x11, 0x11}}, {}, std::nullopt},
      {"a message that declares more than it sends", {{0x11, 17, 106, 0, 1, 0, 0, 0}}, {}, std::nullopt},
      {"a CallRelease in two parts", {{release.begin(), release.begin() + 40}, {release.begin() + 40, release.end()}},
       {protocol::kCallRelease}, std::nullopt},
      {"two messages in one send", {Joined(Plain(protocol::kCallReject, 106), Plain(protocol::kChatText, 8))},
       {protocol::kCallReject, protocol::kChatText}, std::nullopt},
      {"CallSetupReq", {SetupRequest(protocol::kCallSetupReq, 4711, kNamedInRequest, 8300)}, {protocol::kCallSetupReq},
       std::nullopt},
      {"CallAccept", {SetupRequest(protocol::kCallAccept, 1, kPeer, 8200)}, {protocol::kCallAccept}, std::nullopt},
      {"SeqMismatchReport", {Bytes(protocol::BuildSeqMismatchReport(3, 2))}, {protocol::kSeqMismatchReport}, std::nullopt},
      {"types 51, 52 and 53", {Joined(Joined(Plain(51, 7), Plain(52, 76)), Plain(53, 6))}, {}, std::nullopt},
      {"a CallAccept shorter than its layout", {Shortened(SetupRequest(protocol::kCallAccept, 1, kPeer, 8200), 44)}, {},
       std::nullopt},
      {"bad first byte", {{0x12, 1, 2, 3, 4, 5}}, {}, core::Notice{UndefinedReceivingData, ""}},
      {"ProbeReq", {Probe(3)}, {}, core::Notice{UndefinedTcpMessageType, ""}},
      {"CallSetupReqAck", {Plain(protocol::kCallSetupReqAck, 106)}, {}, core::Notice{UndefinedTcpMessageType, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextSecond();
    TcpConnection control(kPeer, kPhone, 8100);
    ASSERT_TRUE(control.connected());
    for (const auto& part : c.sends) {
      control.Send(part);
      // TCP keeps no boundaries between sends. The pause makes it likely that the parts of a split
      // message are read separately, which is what the two-part case is about.
      std::this_thread::sleep_for(50ms);
    }
    // A marker on a connection of its own: once it arrives, what came before was handled.
    OutgoingMessage marked(protocol::kCallReject, 106, 1);
    // The name tells the marker from the CallReject that one of the cases sends itself.
    marked.PutText(44, 32, "marker");
    // On the case's own connection the marker could be swallowed: where 106 bytes are declared and
    // 8 sent, its first 98 bytes would be taken as the rest of that message.
    TcpConnection marker(kPeer, kPhone, 8100);
    marker.Send(Bytes(marked));
    std::vector<uint8_t> types;
    bool markerSeen = false;
    // Collects over several polls, since the case's messages and the marker may arrive in
    // different ones.
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& a : g_sink.Take()) {
        EXPECT_EQ(a.transport, net::Transport::Tcp);
        if (a.userName == "marker") {
          markerSeen = true;
        } else {
          types.push_back(a.type);
        }
      }
      return markerSeen;
    }));
    // Compares order as well as content, so two messages joined in one send must come out in the
    // order they were put in.
    EXPECT_EQ(types, c.arrivingTypes);
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_EQ(notices[0], *c.notice) << core::NoticeName(notices[0].kind);
    }
    std::this_thread::sleep_for(50ms);
  }
  // Over UDP the network answers this request at the address inside it; over TCP it only hands the
  // request up.
  EXPECT_FALSE(named_.Receive(-1, 100ms).has_value()) << "a CallSetupReq over TCP is not acknowledged";
}

// The directory server names a new peer: its first setup message counts at once, even when it
// comes before the call session has taken the PeerInfo up.
TEST_F(Endpoints, ThePeerAPeerInfoNamesIsHeardAtOnce) {
  auto naming = [](const std::string& peer) {
    OutgoingMessage info(protocol::kPeerInfo, 90, 0);
    info.PutText(46, 20, peer);
    info.PutU16(66, 8200);
    return Bytes(info);
  };
  directory_.SendTo(kPhone, 8200, naming(kStranger));
  stranger_.SendTo(kPhone, 8200, Plain(protocol::kCallSetupReqAck, 106));
  peer_.SendTo(kPhone, 8200, Plain(protocol::kCallSetupReqAck, 106));
  // Names the usual peer again, because the sync that follows is answered only if peer_ is heard.
  directory_.SendTo(kPhone, 8200, naming(kPeer));
  SyncWithReceiveThread();
  const auto arrived = g_sink.Take();
  // The three are the PeerInfo, the stranger's message and the second PeerInfo. The message from
  // peer_, sent while the stranger was the named peer, would have been a fourth.
  ASSERT_EQ(arrived.size(), 3u) << "the last peer is no longer heard once another is named";
  EXPECT_EQ(arrived[1].type, protocol::kCallSetupReqAck);
  EXPECT_EQ(arrived[1].source.address, At(kStranger, 8200).address);
}

// A private call on the wire: the phone's side sealed by the network module, the peer's by the
// test with the mirrored keys.
class PrivateCallWire : public Endpoints {
 protected:
  void SetUp() override {
    // Runs first, while the call is still in clear, so that the base fixture's reset is complete
    // before the seal is switched on.
    Endpoints::SetUp();
    secure::CallKey toPeer{}, toPhone{};
    toPeer.fill(0x11);
    toPhone.fill(0x22);
    // The phone seals with toPeer and opens with toPhone, and peerSide_ takes the same keys in the
    // opposite order. With the same order on both sides, neither could open what the other sent.
    Net().Seal().SealCallWith(std::make_shared<secure::SealedChannel>(kCallValue, toPeer, toPhone, 0), At(kPeer, 8200));
    peerSide_ = std::make_unique<secure::SealedChannel>(kCallValue, toPhone, toPeer, 0);
  }
  // The network outlives the test: left sealed, it would drop the clear messages of the tests that
  // follow.
  void TearDown() override { Net().Seal().SendCallInClear(); }

  std::vector<uint8_t> SealedByPeer(const std::vector<uint8_t>& message) {
    // Room for the message and the seal's overhead; Seal returns the size it really used and the
    // buffer is cut to that. Each call uses up a counter, so sealing the same message again gives
    // a new datagram that the phone will also accept.
    std::vector<uint8_t> out(message.size() + protocol::private_call::kSealOverhead);
    out.resize(peerSide_->Seal(message.data(), message.size(), out.data(), out.size(), 0));
    return out;
  }
  // The message a sealed datagram from the phone holds.
  std::optional<std::vector<uint8_t>> OpenedByPeer(const std::vector<uint8_t>& sealed) {
    // Anything that does not open gives nullopt, so a test can tell a failed opening from an empty
    // message.
    std::vector<uint8_t> out(net::kUdpReceiveBufferSize);
    const secure::OpenResult r = peerSide_->Open(protocol::MessageView{sealed.data(), sealed.size()}, out.data(), out.size(),
                                                    platform::TickCount());
    if (r.outcome != secure::OpenOutcome::Opened) return std::nullopt;
    out.resize(r.size);
    return out;
  }
  // Both channels are made with this value.
  static constexpr uint16_t kCallValue = 0x5151;
  std::unique_ptr<secure::SealedChannel> peerSide_;
};

// Looks for a run of bytes anywhere in a datagram. It takes strings, arrays and vectors alike, and
// the needle must not be empty, as an empty one would be found at once.
template <typename Needle>
bool Holds(const std::vector<uint8_t>& bytes, const Needle& needle) {
  return std::search(bytes.begin(), bytes.end(), std::begin(needle), std::end(needle)) != bytes.end();
}

TEST_F(PrivateCallWire, TheCallsMessagesLeaveSealedAndSetupMessagesStayReadable) {
  ASSERT_TRUE(Net().Send().SendChatText(kPeer, 8200, u"my lawyer's name", 1));
  // A sealed message travels under the type ProbeRsp whatever it holds, so that is the type to
  // wait for. The real type appears only once it is opened.
  auto chat = peer_.Receive(protocol::kProbeRsp, 3s);
  ASSERT_TRUE(chat.has_value());
  const std::u16string word = u"lawyer";
  // Chat text travels as UTF-16, so the word is searched for as its 12 bytes, two for each of six
  // characters. Searching for plain "lawyer" would find nothing even in a clear message.
  const auto* wordBytes = reinterpret_cast<const uint8_t*>(word.data());
  const std::vector<uint8_t> wordOnTheWire(wordBytes, wordBytes + 2 * word.size());
  EXPECT_FALSE(Holds(*chat, wordOnTheWire));
  const auto openedChat = OpenedByPeer(*chat);
  ASSERT_TRUE(openedChat.has_value());
  const protocol::MessageView openedView{openedChat->data(), openedChat->size()};
  EXPECT_EQ(openedView.WideText(6), u"my lawyer's name");
  // What is typed, as it is typed, as well.
  Net().Send().SendOwnCallMessage(kPeer, 8200, protocol::BuildLiveText({1, {protocol::LiveTextRecord{0, false, "my lawyer"}}}));
  auto live = peer_.Receive(protocol::kProbeRsp, 3s);
  ASSERT_TRUE(live.has_value());
  EXPECT_FALSE(Holds(*live, std::string("lawyer")));
  const auto openedLive = OpenedByPeer(*live);
  ASSERT_TRUE(openedLive.has_value());
  EXPECT_EQ(protocol::QualityKind(protocol::MessageView{openedLive->data(), openedLive->size()}), protocol::quality::kLiveText);

  // A picture's parameter set and a large picture, whole.
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0, 0, 0, 1, 0x68, 0xce};
  // The first 14 bytes are the parameter sets and the rest is filler up to the largest picture
  // allowed, so this also shows that the biggest message still fits once sealed.
  frame.resize(protocol::kMaxVideoFrameBytes, 0x5a);
  // The result is the size of the message before sealing. The datagram received below is longer by
  // kSealOverhead.
  ASSERT_EQ(Net().Send().SendVideoData(frame.data(), 7, frame.size()), static_cast<int>(protocol::kVideoMessageCapacity));
  auto video = peer_.Receive(protocol::kProbeRsp, 3s);
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->size(), protocol::kVideoMessageCapacity + protocol::private_call::kSealOverhead);
  const std::array<uint8_t, 5> parameterSet = {0, 0, 0, 1, 0x67};
  EXPECT_FALSE(Holds(*video, parameterSet));
  const auto openedVideo = OpenedByPeer(*video);
  ASSERT_TRUE(openedVideo.has_value());
  EXPECT_EQ(openedVideo->at(1), protocol::kVideoData);
  // The picture begins at 6, right after the header, and must come back unchanged to its last
  // byte.
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), openedVideo->begin() + 6));

  // The relay reads and rewrites the setup messages: they stay as they are.
  Net().Send().SendCallAnswer(kPeer, 8200, true, protocol::SetupFields{"5550001", kPhone, 8200, "Alice", 1005});
  // Arrives under its own type, not as ProbeRsp, although the call is being sealed.
  auto accept = peer_.Receive(protocol::kCallAccept, 3s);
  ASSERT_TRUE(accept.has_value());
  const protocol::MessageView acceptView{accept->data(), accept->size()};
  EXPECT_EQ(acceptView.Text(44, 32), "Alice");
}

TEST_F(PrivateCallWire, OnlySealedMessagesThatOpenReachTheCallEachOnce) {
  const auto chat = Bytes(protocol::BuildChatText(u"hello", 1));
  const std::vector<uint8_t> sealed = SealedByPeer(chat);
  peer_.SendTo(kPhone, 8200, sealed);
  SyncWithReceiveThread();
  auto arrived = g_sink.Take();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].type, protocol::kChatText);

  // Any byte changed on the way, in the header, the value, the epoch, the counter, the message or
  // the tag; the same datagram again; the clear message itself.
  for (size_t at : {size_t{1}, size_t{7}, size_t{12}, size_t{14}, size_t{16}, size_t{23}, size_t{26}, sealed.size() - 1}) {
    // Sealed afresh each time, so its counter is new and only the changed bit can be the reason
    // for dropping it. Changing copies of the first datagram would also trip the check against
    // repeats.
    std::vector<uint8_t> changed = SealedByPeer(chat);
    changed[at] ^= 0x04;
    peer_.SendTo(kPhone, 8200, changed);
  }
  // The very datagram that was accepted above: it still opens correctly, but its counter has been
  // used.
  peer_.SendTo(kPhone, 8200, sealed);
  peer_.SendTo(kPhone, 8200, chat);
  peer_.SendTo(kPhone, 8200, Bytes(protocol::BuildCallRelease()));
  peer_.SendTo(kPhone, 8200, Bytes(protocol::BuildLiveText({1, {protocol::LiveTextRecord{0, false, "forged"}}})));
  SyncWithReceiveThread();
  // A changed tag makes it a ProbeRsp of no kind the phone knows: handed on as any such, and
  // ignored there; nothing else reaches the call.
  for (const auto& a : g_sink.Take()) {
    EXPECT_EQ(a.what, "probe");
    EXPECT_EQ(a.type, protocol::kProbeRsp);
  }
  const net::DroppedFromPeer dropped = Net().Seal().DroppedCallMessages();
  // Eight were changed and one repeated, nine in all. The bound is lower because a changed type or
  // kind no longer reads as a sealed message and is not counted here.
  EXPECT_GE(dropped.notOpened, 6u) << "the changed ones whose kind still reads as sealed, and the replay";
  // The chat, the CallRelease and the live text sent in clear.
  EXPECT_GE(dropped.inClear, 3u);

  // One from behind the window.
  std::vector<std::vector<uint8_t>> many;
  // The newest of 1100 goes first and moves the window far ahead. The oldest was never seen
  // before, but now lies 1099 counters back and is refused, so one of the two arrives.
  for (int i = 0; i < 1100; ++i) many.push_back(SealedByPeer(chat));
  peer_.SendTo(kPhone, 8200, many.back());
  peer_.SendTo(kPhone, 8200, many.front());
  SyncWithReceiveThread();
  EXPECT_EQ(g_sink.Take().size(), 1u);

  // The call goes on.
  peer_.SendTo(kPhone, 8200, SealedByPeer(Bytes(protocol::BuildCallRelease())));
  // None of the datagrams dropped above has harmed the channel: the next sealed message still
  // opens.
  SyncWithReceiveThread();
  arrived = g_sink.Take();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].type, protocol::kCallRelease);
}

TEST_F(PrivateCallWire, WhileTheHandshakeRunsNothingOfTheCallGoesOrComesInClear) {
  // Replaces the sealing that SetUp switched on. Until the handshake ends, a call message is
  // refused with false, neither sent in clear nor kept for later.
  Net().Seal().HoldCallMessagesFor(At(kPeer, 8200));
  EXPECT_FALSE(Net().Send().SendChatText(kPeer, 8200, u"not yet", 1));
  EXPECT_FALSE(peer_.Receive(-1, 200ms).has_value());
  peer_.SendTo(kPhone, 8200, Bytes(protocol::BuildChatText(u"nor this", 1)));
  // The sync still works here because probes are answered even while call messages are held.
  SyncWithReceiveThread();
  EXPECT_TRUE(g_sink.Take().empty());
  // The handshake gave up: today's call.
  Net().Seal().SendCallInClear();
  EXPECT_TRUE(Net().Send().SendChatText(kPeer, 8200, u"now", 1));
  // It comes under the type ChatText itself, which shows that it went out in clear.
  EXPECT_TRUE(peer_.Receive(protocol::kChatText, 3s).has_value());
}

// The phone's own address is how others reach it: the address it is bound to, else a real
// interface's, never the loopback answer that Debian's host-name entry gives (this machine's
// /etc/hosts may map its name to 127.0.1.1 or 127.0.0.1).
TEST(OwnAddress, IsTheBoundAddressOrOneThatOthersReach) {
  EXPECT_EQ(net::DiscoverOwnAddress(kPhone), kPhone) << "bound to one address";
  EXPECT_EQ(platform::ResolveIpv4("localhost"), "") << "a loopback answer is skipped";
  // Empty on a machine that has no interface but loopback. There the address only has to be a
  // valid one, and the check below is left out.
  const std::string interfaceAddress = platform::FirstUpInterfaceIpv4();
  // Both forms mean that the phone is not bound to one address, so an address has to be found for
  // it.
  for (const char* unbound : {"", "0.0.0.0"}) {
    SCOPED_TRACE(unbound);
    const std::string own = net::DiscoverOwnAddress(unbound);
    uint32_t parsed = 0;
    ASSERT_TRUE(platform::ParseIpv4(own, &parsed)) << own;
    if (!interfaceAddress.empty()) {
      EXPECT_FALSE(platform::IsLoopbackIpv4(parsed)) << own;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The recorder and the manual tick are in place before the network exists, so that its threads
  // see no other tick and notices raised during the start are recorded too.
  standins::RecordNotices();
  platform::InstallTickSource(&g_tick);
  g_phone = new TestPhone();
  g_phone->network.Directory().AllocateOnlineDb();
  // Starts the threads that call g_sink. It happens once for the whole run, which is why the
  // fixtures reset state and do not restart the network.
  const net::NetworkStart start = g_phone->network.Start(&g_sink);
  // A network that started with problems ends the run as well, since the tests need both the UDP
  // and the TCP side; otherwise they would fail one by one on timeouts.
  if (!start.started || !start.problems.empty()) {
    std::fprintf(stderr, "the network did not come up whole: %s\n",
                 start.problems.empty() ? "" : core::NoticeName(start.problems[0]));
    return 1;
  }
  return RUN_ALL_TESTS();
}
