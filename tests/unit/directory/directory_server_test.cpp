// orvane-directory's logic with an injected clock: registration and the binding of a number to
// one device and address, the list pages, busy users, pairing, call reports, floods and input
// of any shape; and the store that keeps users across a restart.
#include "directory/directory_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>

#include "directory/list_pages.h"
#include "directory/rate_limits.h"
#include "directory/user_store.h"
#include "protocol/wire_protocol.h"

namespace {

using directory::Datagram;
using directory::DirectoryServer;
using protocol::MessageView;
using platform::Ipv4Endpoint;

constexpr int64_t kStart = 1'000'000'000;
constexpr size_t kFullPage = 36 + 50 * 20;

Ipv4Endpoint At(const std::string& ip, uint16_t port = 8200) {
  uint32_t address = 0;
  platform::ParseIpv4(ip, &address);
  return Ipv4Endpoint{address, port};
}

// The n-th phone's own address.
Ipv4Endpoint PhoneAt(int n) { return At("10.1." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1)); }

struct KeepAliveSpec {
  std::string number;
  std::string name;
  std::string device = "4F52564E504331323334";
  int status = 1;
  uint16_t value = 1;
  std::string localIp = "10.0.0.5";
};

std::vector<uint8_t> KeepAlive(const KeepAliveSpec& k) {
  protocol::OutgoingMessage m(protocol::kKeepAlive, 124, k.value);
  m.PutText(6, 16, k.number);
  m.PutText(22, 20, k.localIp);
  m.PutU16(42, 8200);
  m.PutText(44, 32, k.name);
  m.PutText(76, 16, "1.0.5");
  m.PutText(92, 21, k.device);
  m.PutU16(114, static_cast<uint16_t>(k.status));
  m.PutBytes(116, 8, "keep alive", 10);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

std::vector<uint8_t> Lookup(const std::string& caller, const std::string& callee, uint16_t value = 7) {
  protocol::OutgoingMessage m(protocol::kLookupReq, 38, value);
  m.PutText(6, 16, caller);
  m.PutText(22, 16, callee);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

std::vector<uint8_t> CallReport(const std::string& own, const std::string& peer, uint16_t acknowledged = 1) {
  protocol::OutgoingMessage r(protocol::kCallReport, 134, 3);
  r.PutU16(6, acknowledged);
  r.PutU16(8, 1);
  r.PutU16(10, 2);
  r.PutText(14, 16, peer);
  r.PutText(30, 20, "Bob");
  r.PutU16(50, 9);
  r.PutText(52, 20, "203.0.113.2");
  r.PutU16(72, 30002);
  r.PutText(74, 16, own);
  r.PutText(90, 20, "10.0.0.5");
  r.PutU16(110, 8200);
  r.PutText(112, 20, "203.0.113.1");
  r.PutU16(132, 30001);
  return {r.bytes.begin(), r.bytes.begin() + r.length};
}

MessageView View(const Datagram& d) { return MessageView{d.bytes.data(), d.bytes.size()}; }

struct Entry {
  int status;
  std::string number;
  std::string name;
};

// The entries that pages carry, in page order.
std::vector<Entry> Entries(const std::vector<Datagram>& pages) {
  std::vector<Entry> entries;
  for (const Datagram& page : pages) {
    const MessageView v = View(page);
    for (int i = 0; i < v.U16(32); ++i) {
      const size_t at = 36 + 50 * static_cast<size_t>(i);
      entries.push_back(Entry{v.U16(at), v.Text(at + 2, 16), v.Text(at + 18, 32)});
    }
  }
  return entries;
}

class Directory : public ::testing::Test {
 protected:
  std::vector<Datagram> Send(const std::vector<uint8_t>& bytes, Ipv4Endpoint from, int64_t at) {
    return server_.Handle(bytes.data(), bytes.size(), from, at);
  }
  // Registers phone n as number 55500nn with a name of its own; returns the answer.
  std::vector<Datagram> Register(int n, int64_t at, int status = 1) {
    return Send(KeepAlive({Number(n), "user" + std::to_string(1000 + n), Device(n), status}), PhoneAt(n), at);
  }
  static std::string Number(int n) { return std::to_string(5550000 + n); }
  static std::string Device(int n) { return "4F52564E5043" + std::to_string(10000000 + n); }

  std::vector<std::string> log_;
  DirectoryServer server_{[this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(Directory, AKeepAliveIsAnsweredWithTheListPagesAddressedToItsSender) {
  for (int n = 0; n < 44; ++n) Register(n, kStart);
  const auto pages = Send(KeepAlive({"5559999", "zed", "4F52564E504339393939", 2}), At("198.51.100.7", 40001), kStart);
  ASSERT_EQ(pages.size(), 3u);
  const int counts[] = {20, 20, 5};
  for (size_t p = 0; p < pages.size(); ++p) {
    const MessageView v = View(pages[p]);
    EXPECT_EQ(pages[p].destination.address, At("198.51.100.7").address);
    EXPECT_EQ(pages[p].destination.port, 40001);
    EXPECT_EQ(v.Type(), protocol::kOnlineListPage);
    EXPECT_EQ(v.U16(2), 36 + 50 * counts[p]);
    EXPECT_EQ(pages[p].bytes.size(), static_cast<size_t>(36 + 50 * counts[p]));
    EXPECT_EQ(v.Text(6, 20), "198.51.100.7");
    EXPECT_EQ(v.U16(26), 40001);
    EXPECT_EQ(v.U16(28), p + 1);
    EXPECT_EQ(v.U16(30), 3);
    EXPECT_EQ(v.U16(32), counts[p]);
    EXPECT_EQ(v.U16(34), 45);
  }
  const auto entries = Entries(pages);
  EXPECT_EQ(entries.front().name, "user1000") << "online users in the order of their names";
  EXPECT_EQ(entries.back().number, "5559999");
  EXPECT_EQ(entries.back().name, "zed");
  EXPECT_EQ(entries.back().status, 2) << "busy while in a call";

  // The next phone's answer carries its own address in the same list.
  const auto other = Register(44, kStart + 10);
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(View(other[0]).Text(6, 20), "10.1.0.45");
  EXPECT_EQ(View(other[2]).U16(34), 46);
}

TEST_F(Directory, OnlineUsersComeFirstAndTheListNeverPassesFivePages) {
  // 150 registered numbers, of which 5 are online.
  for (int n = 0; n < 150; ++n) Register(n, kStart + n * 100);
  const int64_t later = kStart + 15'000 + directory::kOfflineAfterMs;
  const std::vector<int> online = {7, 149, 42, 0, 100};
  for (int n : online) Register(n, later);
  const auto pages = Register(100, later + 10);
  ASSERT_EQ(pages.size(), 5u) << "at most five pages";
  for (const Datagram& page : pages) EXPECT_EQ(page.bytes.size(), kFullPage);
  const auto entries = Entries(pages);
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(View(pages[4]).U16(34), 100) << "the total the phone keeps";
  // The first page starts with the five online users, in the order of their names.
  const std::vector<int> byName = {0, 7, 42, 100, 149};
  for (size_t i = 0; i < byName.size(); ++i) {
    EXPECT_EQ(entries[i].number, Number(byName[i]));
    EXPECT_EQ(entries[i].status, 1);
  }
  // Then offline users, most recently seen first.
  EXPECT_EQ(entries[5].number, Number(148));
  EXPECT_EQ(entries[5].status, 0);
  for (size_t i = 6; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].status, 0);
    EXPECT_GT(std::stoi(entries[i - 1].number), std::stoi(entries[i].number)) << i;
  }
  // Every online user can be called.
  for (int n : online) {
    if (n == 0) continue;
    const auto infos = Send(Lookup(Number(0), Number(n)), PhoneAt(0), later + 20);
    ASSERT_EQ(infos.size(), 2u) << n;
    EXPECT_EQ(View(infos[1]).Type(), protocol::kPeerInfo);
    EXPECT_EQ(infos[1].destination.address, PhoneAt(n).address);
  }
}

TEST_F(Directory, WithMoreThanAHundredOnlineEveryPhoneSeesTheFirstHundredByName) {
  // Registered in an order unlike their names' order.
  for (int n = 0; n < 150; ++n) Register((n * 67) % 150, kStart + n);
  const auto entries = Entries(Register(0, kStart + 1000));
  ASSERT_EQ(entries.size(), 100u);
  for (int n = 0; n < 100; ++n) {
    EXPECT_EQ(entries[static_cast<size_t>(n)].name, "user" + std::to_string(1000 + n));
    EXPECT_EQ(entries[static_cast<size_t>(n)].status, 1);
  }
  // The others are not listed; the server still pairs a lookup for one of them.
  EXPECT_EQ(Send(Lookup(Number(0), Number(120)), PhoneAt(0), kStart + 1001).size(), 2u);
}

TEST_F(Directory, UsersSilentForLongerThanTheRetentionAreForgotten) {
  Register(1, kStart);
  Register(2, kStart + 1000);
  const int64_t weekLater = kStart + directory::kRetentionMs + 500;
  const auto pages = Register(3, weekLater);
  const auto entries = Entries(pages);
  ASSERT_EQ(entries.size(), 2u) << "the first is past the retention, the second not yet";
  EXPECT_EQ(entries[1].number, Number(2));
  EXPECT_EQ(server_.Users().Size(), 2u);
  EXPECT_EQ(server_.TakeWrites().forgotten, std::vector<std::string>{Number(1)});
  // A forgotten number is free for anyone.
  const auto again = Send(KeepAlive({Number(1), "new", "4F52564E504300000000"}), At("192.0.2.9"), weekLater + 2000);
  EXPECT_FALSE(again.empty());
}

TEST_F(Directory, ANumberBelongsToOneDeviceAndAddressWhileItIsOnline) {
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504331313131"};
  ASSERT_FALSE(Send(KeepAlive(bob), At("203.0.113.2", 30002), kStart).empty());
  Send(KeepAlive({"5551111", "Alice", "4F52564E504332323232"}), At("203.0.113.1", 30001), kStart);
  struct Case {
    const char* what;
    std::string device;
    Ipv4Endpoint from;
  } cases[] = {
      {"another address, Bob's device", bob.device, At("198.51.100.66", 30002)},
      {"another port", bob.device, At("203.0.113.2", 30003)},
      {"Bob's address, another device", "4F52564E504339393939", At("203.0.113.2", 30002)},
      {"another address and device", "4F52564E504339393939", At("198.51.100.66", 41000)},
  };
  int64_t now = kStart;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now += 10'000;
    Send(KeepAlive(bob), At("203.0.113.2", 30002), now);  // Bob goes on
    log_.clear();
    EXPECT_TRUE(Send(KeepAlive({bob.number, "Mallory", c.device}), c.from, now + 5000).empty()) << "no reply";
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("refused a KeepAlive for 5552222"), std::string::npos) << log_[0];
    const directory::User* held = server_.Users().Find(bob.number);
    EXPECT_EQ(held->name, "Bob");
    EXPECT_TRUE(directory::SameEndpoint(held->endpoint, At("203.0.113.2", 30002)));
    // A call to Bob still reaches Bob.
    const auto infos = Send(Lookup("5551111", bob.number), At("203.0.113.1", 30001), now + 5001);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(directory::SameEndpoint(infos[1].destination, At("203.0.113.2", 30002)));
    // Both report back idle after the call, so the next case starts free.
    for (int status : {2, 1}) {
      Send(KeepAlive({"5551111", "Alice", "4F52564E504332323232", status}), At("203.0.113.1", 30001), now + 5002);
      Send(KeepAlive({bob.number, "Bob", bob.device, status}), At("203.0.113.2", 30002), now + 5002);
    }
  }

  // Bob falls silent; 30 seconds later another phone takes the number over, logged.
  const int64_t bobLast = now + 5002;
  EXPECT_TRUE(Send(KeepAlive({bob.number, "Mallory", "4F52564E504339393939"}), At("198.51.100.66", 41000),
                   bobLast + directory::kOfflineAfterMs).empty());
  log_.clear();
  const auto taken = Send(KeepAlive({bob.number, "Mallory", "4F52564E504339393939"}), At("198.51.100.66", 41000),
                          bobLast + directory::kOfflineAfterMs + 1);
  EXPECT_FALSE(taken.empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("took the number over from device 4F52564E504331313131 at 203.0.113.2:30002"), std::string::npos)
      << log_[0];
  // Now Bob's old address is the stranger: its lookups and KeepAlives count no more.
  const int64_t after = bobLast + directory::kOfflineAfterMs + 2;
  EXPECT_TRUE(Send(Lookup(bob.number, "5551111"), At("203.0.113.2", 30002), after).empty());
  EXPECT_TRUE(Send(KeepAlive(bob), At("203.0.113.2", 30002), after).empty());
  const auto stored = server_.TakeWrites().users;
  EXPECT_EQ(stored.at(bob.number).deviceId, "4F52564E504339393939") << "the store keeps the device bound to";
}

TEST_F(Directory, AKeepAliveWithoutADeviceIsTheHoldersWhenItComesFromItsAddress) {
  // A phone's first KeepAlive can go out before it has read its device identifier.
  EXPECT_FALSE(Send(KeepAlive({"5551111", "Alice", ""}), At("203.0.113.1"), kStart).empty());
  EXPECT_FALSE(Send(KeepAlive({"5551111", "Alice", "4F52564E504332323232"}), At("203.0.113.1"), kStart + 10'000).empty());
  EXPECT_EQ(server_.Users().Find("5551111")->deviceId, "4F52564E504332323232");
  EXPECT_TRUE(Send(KeepAlive({"5551111", "Alice", "4F52564E504399999999"}), At("203.0.113.1"), kStart + 20'000).empty());
  EXPECT_TRUE(Send(KeepAlive({"5551111", "Alice", ""}), At("203.0.113.9"), kStart + 20'000).empty());
}

TEST_F(Directory, UsersInACallArePairedWithNobodyElse) {
  const Ipv4Endpoint a = At("203.0.113.1", 30001), b = At("203.0.113.2", 30002), c = At("203.0.113.3", 30003);
  auto keepAlive = [&](const std::string& number, const std::string& name, Ipv4Endpoint from, int status, int64_t at) {
    return Send(KeepAlive({number, name, "4F52564E5043" + number, status}), from, at);
  };
  keepAlive("5551111", "Alice", a, 1, kStart);
  keepAlive("5552222", "Bob", b, 1, kStart);
  keepAlive("5553333", "Carol", c, 1, kStart);
  ASSERT_EQ(Send(Lookup("5551111", "5552222"), a, kStart + 1000).size(), 2u);

  // From the pairing on, both show busy and a third caller gets CallBusy naming Bob.
  const auto pages = keepAlive("5553333", "Carol", c, 1, kStart + 1001);
  for (const Entry& e : Entries(pages)) EXPECT_EQ(e.status, e.name == "Carol" ? 1 : 2) << e.name;
  auto busy = Send(Lookup("5553333", "5552222", 41), c, kStart + 1002);
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(busy[0].destination, c));
  const MessageView v = View(busy[0]);
  EXPECT_EQ(v.Type(), protocol::kCallBusy);
  EXPECT_EQ(busy[0].bytes.size(), 76u);
  EXPECT_EQ(v.U16(2), 76);
  EXPECT_EQ(v.Value(), 41);
  EXPECT_EQ(v.Text(44, 32), "Bob") << "the caller's call log names the busy user";
  EXPECT_EQ(v.Text(22, 20), "") << "nothing of Bob's address";
  EXPECT_EQ(Send(Lookup("5553333", "5551111"), c, kStart + 1003)[0].bytes[1], protocol::kCallBusy) << "the caller too";

  // The call comes up: busy by their KeepAlives for as long as it lasts, past the pairing's time.
  keepAlive("5551111", "Alice", a, 2, kStart + 9000);
  keepAlive("5552222", "Bob", b, 2, kStart + 9000);
  for (int64_t at = kStart + 10'000; at < kStart + 300'000; at += 10'000) {
    keepAlive("5551111", "Alice", a, 2, at);
    keepAlive("5552222", "Bob", b, 2, at);
    keepAlive("5553333", "Carol", c, 1, at);
    EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, at + 1)[0].bytes[1], protocol::kCallBusy) << at;
  }
  // Released: back idle with the next KeepAlive, and Carol reaches Bob.
  keepAlive("5552222", "Bob", b, 1, kStart + 300'000);
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, kStart + 300'001).size(), 2u);
}

TEST_F(Directory, APairingWhoseCallDoesNotComeUpEndsAfterFortySeconds) {
  const Ipv4Endpoint a = At("203.0.113.1", 30001), b = At("203.0.113.2", 30002), c = At("203.0.113.3", 30003);
  auto keepAll = [&](int64_t at) {
    Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, at);
    Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, at);
    Send(KeepAlive({"5553333", "Carol", "4F52564E504333333333"}), c, at);
  };
  keepAll(kStart);
  ASSERT_EQ(Send(Lookup("5551111", "5552222"), a, kStart + 1).size(), 2u);
  // Bob declined: the caller may dial him again at once; others find him busy until the time is up.
  EXPECT_EQ(Send(Lookup("5551111", "5552222", 8), a, kStart + 5000).size(), 2u) << "the same caller dials again";
  for (int64_t at = kStart + 10'000; at <= kStart + 40'000; at += 10'000) keepAll(at);
  const int64_t end = kStart + 5000 + directory::kBusyAfterPairingMs;
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, end - 1)[0].bytes[1], protocol::kCallBusy);
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, end).size(), 2u);
}

TEST_F(Directory, UnknownOfflineAndStrangeCallersGetWhatTheyShould) {
  const Ipv4Endpoint a = At("203.0.113.1", 30001);
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, kStart);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), At("203.0.113.2", 30002), kStart);
  const int64_t now = kStart + directory::kOfflineAfterMs + 1;
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, now);
  struct Case {
    const char* what;
    std::vector<uint8_t> lookup;
    Ipv4Endpoint from;
    int answerType;  // 0: no answer
  } cases[] = {
      {"offline callee", Lookup("5551111", "5552222"), a, protocol::kCalleeUnavailable},
      {"unknown callee", Lookup("5551111", "5559999"), a, protocol::kCalleeUnavailable},
      {"caller from another address", Lookup("5551111", "5552222"), At("203.0.113.66", 30001), 0},
      {"caller from another port", Lookup("5551111", "5552222"), At("203.0.113.1", 30009), 0},
      {"unknown caller", Lookup("5553333", "5551111"), a, 0},
      {"caller gone offline", Lookup("5552222", "5551111"), At("203.0.113.2", 30002), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = Send(c.lookup, c.from, now);
    if (c.answerType == 0) {
      EXPECT_TRUE(answer.empty());
    } else {
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0].bytes[1], c.answerType);
      EXPECT_TRUE(directory::SameEndpoint(answer[0].destination, a));
    }
  }
}

TEST_F(Directory, CallReportsAreStoredFromTheHolderOfTheirNumber) {
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), At("203.0.113.1", 30001), kStart);
  Send(CallReport("5551111", "5552222"), At("203.0.113.1", 30001), kStart + 1);
  Send(CallReport("5551111", "5552222"), At("203.0.113.66", 30001), kStart + 2);  // in Alice's name
  Send(CallReport("5559999", "5552222"), At("203.0.113.1", 30001), kStart + 3);   // nobody's
  directory::UserStore store("");
  ASSERT_TRUE(store.Ok());
  ASSERT_TRUE(store.Apply(server_.TakeWrites()));
  const auto reports = store.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "from=203.0.113.1:30001 acknowledged=1 initiator=1 dial_state=2 repetitions=0 peer_number=5552222 "
            "peer_name=Bob peer_value=9 peer_ip=203.0.113.2 peer_port=30002 own_number=5551111 own_local_ip=10.0.0.5 "
            "own_local_port=8200 own_public_ip=203.0.113.1 own_public_port=30001");
}

TEST_F(Directory, MalformedDatagramsGetNoAnswerAndFewLogLines) {
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0x11}, {0x12, 65, 124, 0, 0, 0}, {0x11, 65, 124, 0, 0, 0},
      [] { auto k = KeepAlive({"5551111", "x"}); k.resize(100); return k; }(),
      [] { auto k = KeepAlive({"5551111", "x"}); k[2] = 125; k.push_back(0); return k; }(),
      [] { auto k = KeepAlive({"5551111", "x"}); k[116] = 'K'; return k; }(),
      KeepAlive({"", "nobody"}), {0x11, 99, 6, 0, 0, 0}, [] { auto l = Lookup("1", "2"); l.resize(30); return l; }(),
      {0x11, 69, 134, 0, 0, 0, 1, 0},
  };
  int n = 0;
  for (const auto& datagram : bad) EXPECT_TRUE(Send(datagram, PhoneAt(n++), kStart).empty()) << n;
  EXPECT_EQ(log_.size(), 10u) << "ten lines a second at most";
  log_.clear();
  EXPECT_TRUE(Send(bad[0], PhoneAt(n), kStart + 1000).empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("(1 more such lines held back) ", 0), 0u) << log_[0];
  EXPECT_EQ(server_.Users().Size(), 0u);
}

TEST_F(Directory, AFloodFromOneSourceIsAnsweredOnlyWhereAValidBoundRequestWas) {
  const Ipv4Endpoint flooder = At("198.51.100.7", 40001);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), At("203.0.113.2", 30002), kStart);
  std::mt19937 random(4242);
  const KeepAliveSpec own{"5551111", "Alice", "4F52564E504331313131"};
  const std::vector<std::vector<uint8_t>> seeds = {KeepAlive(own), Lookup("5551111", "5552222"), CallReport("5551111", "1")};
  int answered = 0, validAnswered = 0;
  size_t largestAnswer = 0;
  for (int i = 0; i < 10'000; ++i) {
    const int64_t now = kStart + i;  // ten seconds in all
    std::vector<uint8_t> d;
    bool valid = false;
    switch (random() % 4) {
      case 0:
        d.resize(random() % 200);
        for (uint8_t& b : d) b = static_cast<uint8_t>(random());
        break;
      case 1:
        d = seeds[random() % seeds.size()];
        d.resize(random() % (d.size() + 1));
        break;
      case 2:
        d = seeds[random() % seeds.size()];
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) d[random() % d.size()] = static_cast<uint8_t>(random());
        break;
      default:
        d = seeds[random() % 2];
        valid = true;
    }
    const auto answer = Send(d, flooder, now);
    if (answer.empty()) continue;
    ++answered;
    size_t bytes = 0;
    for (const Datagram& a : answer) {
      bytes += a.bytes.size();
      EXPECT_TRUE(directory::SameEndpoint(a.destination, flooder) || a.destination.address == At("203.0.113.2").address);
    }
    largestAnswer = std::max(largestAnswer, bytes);
    // A changed byte may leave a valid message (a KeepAlive with another name or number, say).
    const MessageView m{d.data(), d.size()};
    const bool stillValid =
        (m.Type() == protocol::kKeepAlive && d.size() >= 124 && m.U16(2) == 124 && !m.Text(6, 16).empty() &&
         std::equal(d.begin() + 116, d.begin() + 124, "keep ali")) ||
        (m.Type() == protocol::kLookupReq && d.size() >= 38);
    EXPECT_TRUE(valid || stillValid) << i;
    if (valid) ++validAnswered;
  }
  EXPECT_GE(validAnswered, 1) << "valid requests share the burst and the one a second with the rest";
  EXPECT_LE(answered, 10 + 10 + 1) << "the per-source limit: a burst of ten, then one a second";
  EXPECT_LE(largestAnswer, 5 * kFullPage);
  size_t floodLines = 0;
  for (const std::string& line : log_) floodLines += line.find("dropping datagrams from 198.51.100.7:40001") != std::string::npos;
  EXPECT_GE(floodLines, 9u);
  EXPECT_LE(floodLines, 11u) << "one line a second";
  // Bob, at his own address, is still answered.
  EXPECT_FALSE(Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), At("203.0.113.2", 30002), kStart + 10'000).empty());
}

TEST_F(Directory, NoAnswerIsLargerThanFivePagesWhateverTheListHolds) {
  int64_t now = kStart;
  for (int n = 0; n < 400; ++n) Register(n, now += 10);
  size_t largest = 0;
  for (int n = 0; n < 400; n += 37) {
    size_t bytes = 0;
    for (const Datagram& d : Register(n, now += 10)) bytes += d.bytes.size();
    largest = std::max(largest, bytes);
  }
  EXPECT_EQ(largest, 5 * kFullPage);
  EXPECT_LE(static_cast<double>(largest) / 124, 42.0) << "the answer to a 124-byte KeepAlive";
}

// How a pair reaches each other. The server is 198.51.100.1:8238; each phone's KeepAlive says
// 8200 is its local port.
struct RouteCase {
  const char* what;
  Ipv4Endpoint alice, bob;  // where the server sees them
  std::string aliceLocal, bobLocal;
  bool earlierAttemptFailed;
  Ipv4Endpoint aliceReaches, bobReaches;  // the peer address each PeerInfo names
  Ipv4Endpoint aliceIs, bobIs;            // the receiver's own address each PeerInfo names
};

TEST(DirectoryRoutes, EachPairIsNamedTheAddressesThatReachThrough) {
  const Ipv4Endpoint relay = At("198.51.100.1", 8238);
  const Ipv4Endpoint a = At("203.0.113.1"), b = At("203.0.113.2");
  const RouteCase cases[] = {
      {"no router, or routers that keep port 8200", a, b, "203.0.113.1", "10.0.0.6", false, b, a, a, b},
      {"Alice's router gives another port (one for every destination, or one each)", At("203.0.113.1", 40001), b,
       "192.168.1.10", "10.0.0.6", false, relay, relay, At("203.0.113.1", 40001), b},
      {"Bob's router gives another port", a, At("203.0.113.2", 1027), "192.168.1.10", "192.168.1.10", false, relay,
       relay, a, At("203.0.113.2", 1027)},
      {"a setup attempt between them failed", a, b, "192.168.1.10", "192.168.2.10", true, relay, relay, a, b},
      {"both behind one router", At("203.0.113.1", 8200), At("203.0.113.1", 1030), "192.168.1.10", "192.168.1.11",
       false, At("192.168.1.11"), At("192.168.1.10"), At("192.168.1.10"), At("192.168.1.11")},
      {"both behind one router, one knowing no address of its own", At("203.0.113.1", 8200), At("203.0.113.1", 1030),
       "192.168.1.10", "127.0.0.1", false, relay, relay, At("203.0.113.1", 8200), At("203.0.113.1", 1030)},
      {"both behind one router that changes their ports, after a failure", At("203.0.113.1", 1029),
       At("203.0.113.1", 1030), "192.168.1.10", "192.168.1.11", true, At("192.168.1.11"), At("192.168.1.10"),
       At("192.168.1.10"), At("192.168.1.11")},
  };
  for (const RouteCase& c : cases) {
    std::vector<std::string> log;
    DirectoryServer server([&](const std::string& line) { log.push_back(line); }, At("0.0.0.0", 8238));
    auto send = [&](const std::vector<uint8_t>& bytes, Ipv4Endpoint from, int64_t at) {
      return server.Handle(bytes.data(), bytes.size(), from, at, relay.address);
    };
    send(KeepAlive({"5551111", "Alice", "4F52564E504331313131", 1, 1, c.aliceLocal}), c.alice, kStart);
    send(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 1, c.bobLocal}), c.bob, kStart);
    if (c.earlierAttemptFailed) send(CallReport("5552222", "5551111", 0), c.bob, kStart + 1);
    const auto answer = send(Lookup("5551111", "5552222"), c.alice, kStart + 2);
    ASSERT_EQ(answer.size(), 2u) << c.what;
    const struct {
      const Datagram& peerInfo;
      Ipv4Endpoint receiver, reaches, is;
    } expected[] = {{answer[0], c.alice, c.aliceReaches, c.aliceIs}, {answer[1], c.bob, c.bobReaches, c.bobIs}};
    for (const auto& e : expected) {
      const MessageView v = View(e.peerInfo);
      EXPECT_TRUE(directory::SameEndpoint(e.peerInfo.destination, e.receiver)) << c.what << ": sent where it came from";
      EXPECT_EQ(v.Text(46, 20), platform::FormatIpv4(e.reaches.address)) << c.what;
      EXPECT_EQ(v.U16(66), e.reaches.port) << c.what;
      EXPECT_EQ(v.Text(68, 20), platform::FormatIpv4(e.is.address)) << c.what;
      EXPECT_EQ(v.U16(88), e.is.port) << c.what;
    }
    const bool relayed = directory::SameEndpoint(c.aliceReaches, relay);
    EXPECT_EQ(server.Relays().Pairs(), relayed ? 1u : 0u) << c.what;
    EXPECT_NE(log.back().find(relayed ? ", relayed" : "paired with value 1, "), std::string::npos) << log.back();
  }
}

TEST_F(Directory, WithoutAKnownOwnAddressThereIsNoRelay) {
  const Ipv4Endpoint a = At("203.0.113.1", 40001), b = At("203.0.113.2", 8200);
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, kStart);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, kStart);
  const auto answer = Send(Lookup("5551111", "5552222"), a, kStart + 1);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(View(answer[0]).Text(46, 20), "203.0.113.2");
  EXPECT_EQ(View(answer[1]).U16(66), 40001);
  EXPECT_EQ(server_.Relays().Pairs(), 0u);
}

TEST_F(Directory, ARepeatedLookupGetsTheSamePairingAgainAndANewDialANewOne) {
  const Ipv4Endpoint a = At("203.0.113.1"), b = At("203.0.113.2");
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, kStart);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, kStart);
  const auto first = Send(Lookup("5551111", "5552222", 40), a, kStart + 1);
  ASSERT_EQ(first.size(), 2u);
  struct {
    uint16_t lookupValue;
    int64_t after;
    uint16_t pairValue;
  } const rows[] = {
      {40, 1000, 1},                               // asked again a second later: the same pairing
      {40, 3000, 1},                               // the third time
      {41, 5000, 2},                               // the user dials again: a new pairing
      {41, 5000 + directory::kRepeatedLookupMs + 1, 3},  // too late to be a repeat
  };
  for (const auto& row : rows) {
    const auto answer = Send(Lookup("5551111", "5552222", row.lookupValue), a, kStart + 1 + row.after);
    ASSERT_EQ(answer.size(), 2u) << row.after;
    EXPECT_EQ(View(answer[0]).U16(44), row.pairValue) << row.after;
    EXPECT_EQ(View(answer[0]).U16(6), 1) << "the caller initiates";
    EXPECT_EQ(View(answer[1]).U16(44), row.pairValue) << row.after;
    EXPECT_TRUE(directory::SameEndpoint(answer[1].destination, b));
    if (row.pairValue == 1) {
      EXPECT_EQ(answer[0].bytes, first[0].bytes) << "byte for byte the same PeerInfo";
    }
  }
  directory::UserStore store("");
  ASSERT_TRUE(store.Ok());
  ASSERT_TRUE(store.Apply(server_.TakeWrites()));
  EXPECT_EQ(store.PairCount(), 3) << "repeats are not pairings";
}

// The relay between Alice (behind a router that gives each destination its own port) and Bob.
class Relay : public Directory {
 protected:
  void SetUp() override {
    Reach(KeepAlive({"5551111", "Alice", "4F52564E504331313131", 1, 1, "192.168.1.10"}), alice_, kStart);
    Reach(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 1, "192.168.2.10"}), bob_, kStart);
    ASSERT_EQ(Reach(Lookup("5551111", "5552222"), alice_, kStart + 1).size(), 2u);
    ASSERT_EQ(relayServer_.Relays().Pairs(), 1u);
  }
  std::vector<Datagram> Reach(const std::vector<uint8_t>& bytes, Ipv4Endpoint from, int64_t at) {
    return relayServer_.Handle(bytes.data(), bytes.size(), from, at, relay_.address);
  }
  static std::vector<uint8_t> Setup(uint8_t type, const std::string& publicIp, uint16_t publicPort) {
    protocol::OutgoingMessage m(type, 106, 1);
    m.PutText(6, 16, "5551111");
    m.PutText(22, 20, publicIp);
    m.PutU16(42, publicPort);
    m.PutText(44, 32, "Alice");
    return {m.bytes.begin(), m.bytes.begin() + m.length};
  }
  static std::vector<uint8_t> Video(uint16_t sequence, size_t bytes) {
    std::vector<uint8_t> v(bytes, 0xAB);
    v[0] = 0x11;
    v[1] = protocol::kVideoData;
    v[2] = static_cast<uint8_t>(bytes & 0xFF);
    v[3] = static_cast<uint8_t>(bytes >> 8);
    v[4] = static_cast<uint8_t>(sequence & 0xFF);
    v[5] = static_cast<uint8_t>(sequence >> 8);
    return v;
  }

  const Ipv4Endpoint relay_ = At("198.51.100.1", 8238);
  const Ipv4Endpoint alice_ = At("203.0.113.1", 40001), bob_ = At("203.0.113.2", 8200);
  DirectoryServer relayServer_{[this](const std::string& line) { log_.push_back(line); }, At("0.0.0.0", 8238)};
};

TEST_F(Relay, PassesTheCallBetweenItsTwoEndsAndNamesItselfInTheSetupMessages) {
  for (const uint8_t type : {protocol::kCallSetupReq, protocol::kCallSetupDummyReq, protocol::kCallAccept,
                             protocol::kCallReject, protocol::kCallSetupReqAck, protocol::kCallSetupDummyRsp}) {
    const auto sent = Setup(type, "203.0.113.1", 40001);
    const auto passed = Reach(sent, alice_, kStart + 10);
    ASSERT_EQ(passed.size(), 1u) << int{type};
    EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, bob_)) << int{type};
    EXPECT_EQ(View(passed[0]).Text(22, 20), "198.51.100.1") << int{type} << ": the answer comes back through the relay";
    EXPECT_EQ(View(passed[0]).U16(42), 8238) << int{type};
    auto rest = passed[0].bytes;
    std::copy(sent.begin() + 22, sent.begin() + 44, rest.begin() + 22);
    EXPECT_EQ(rest, sent) << int{type} << ": nothing else changes";
  }
  for (const auto& message : {Video(7, 3000), Video(8, 32768), std::vector<uint8_t>{0x11, 17, 106, 0, 1, 0},
                              std::vector<uint8_t>{0x11, 50, 8, 0, 1, 0, 0, 0}}) {
    const auto passed = Reach(message, bob_, kStart + 20);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, alice_));
    EXPECT_EQ(passed[0].bytes, message) << "other messages pass unchanged";
  }
  // The directory's own messages from the same ends stay the directory's.
  const auto pages = Reach(KeepAlive({"5551111", "Alice", "4F52564E504331313131", 1, 2, "192.168.1.10"}), alice_, kStart + 30);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(View(pages[0]).Type(), protocol::kOnlineListPage);
  EXPECT_TRUE(Reach({0x11, protocol::kCallBusy, 76, 0, 1, 0}, alice_, kStart + 31).empty()) << "only phones' messages";
}

TEST_F(Relay, NobodyElseGetsIntoARelayedCall) {
  const Ipv4Endpoint strangers[] = {At("203.0.113.1", 40002), At("203.0.113.9", 40001), At("203.0.113.2", 8201),
                                    At("198.51.100.77", 8200)};
  const std::vector<uint8_t> messages[] = {Video(1, 1000), {0x11, 17, 106, 0, 1, 0}, Setup(1, "203.0.113.9", 8200)};
  for (const Ipv4Endpoint& stranger : strangers) {
    for (const auto& message : messages) {
      for (const Datagram& d : Reach(message, stranger, kStart + 50)) {
        EXPECT_FALSE(directory::SameEndpoint(d.destination, alice_) || directory::SameEndpoint(d.destination, bob_))
            << platform::FormatIpv4(stranger.address) << ":" << stranger.port;
      }
    }
  }
  // A third phone's own relayed call does not reach into this one either.
  const Ipv4Endpoint carol = At("203.0.113.3", 50003), dave = At("203.0.113.4", 8200);
  Reach(KeepAlive({"5553333", "Carol", "4F52564E504333333333", 1, 1, "192.168.3.10"}), carol, kStart + 60);
  Reach(KeepAlive({"5554444", "Dave", "4F52564E504334343434", 1, 1, "192.168.4.10"}), dave, kStart + 60);
  ASSERT_EQ(Reach(Lookup("5553333", "5554444"), carol, kStart + 61).size(), 2u);
  EXPECT_EQ(relayServer_.Relays().Pairs(), 2u);
  const auto passed = Reach(Video(2, 500), carol, kStart + 62);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, dave));
}

TEST_F(Relay, EachDirectionHasABudgetAndAnIdlePairIsForgotten) {
  // A flood from one end: the burst passes, then about the rate; the other direction is untouched.
  size_t passed = 0;
  for (int i = 0; i < 5000; ++i) passed += Reach(Video(static_cast<uint16_t>(i), 100), alice_, kStart + 10).size();
  EXPECT_EQ(passed, static_cast<size_t>(directory::RelayTable::kDatagramsPerSecond * directory::RelayTable::kBurstSeconds));
  EXPECT_EQ(Reach(Video(1, 100), bob_, kStart + 10).size(), 1u);
  EXPECT_EQ(Reach(Video(1, 100), alice_, kStart + 1010).size(), 1u) << "refilled a second later";
  // Big datagrams meet the byte budget first.
  passed = 0;
  for (int i = 0; i < 100; ++i) passed += Reach(Video(static_cast<uint16_t>(i), 32768), bob_, kStart + 20).size();
  EXPECT_EQ(passed, static_cast<size_t>(directory::RelayTable::kBytesPerSecond * directory::RelayTable::kBurstSeconds / 32768));
  EXPECT_GT(relayServer_.Relays().OverBudget(), 0u);

  // Nothing for a minute: the pair is forgotten and the ends are plain senders again.
  const int64_t quiet = kStart + 1010 + directory::RelayTable::kIdleMs + 1;
  Reach(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 2, "192.168.2.10"}), bob_, quiet);
  EXPECT_EQ(relayServer_.Relays().Pairs(), 0u);
  EXPECT_TRUE(Reach(Video(3, 100), alice_, quiet + 1).empty());
}

TEST_F(Relay, ANewPairingOfEitherEndReplacesItsRelay) {
  const Ipv4Endpoint carol = At("203.0.113.3", 50003);
  Reach(KeepAlive({"5553333", "Carol", "4F52564E504333333333", 1, 1, "192.168.3.10"}), carol, kStart + 60'000);
  Reach(KeepAlive({"5551111", "Alice", "4F52564E504331313131", 1, 2, "192.168.1.10"}), alice_, kStart + 60'000);
  Reach(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 2, "192.168.2.10"}), bob_, kStart + 60'000);
  // Bob's call with Alice did not come up; the pairing's busy time is over, and Carol calls Alice.
  ASSERT_EQ(Reach(Lookup("5553333", "5551111"), carol, kStart + 60'001).size(), 2u);
  EXPECT_EQ(relayServer_.Relays().Pairs(), 1u);
  EXPECT_TRUE(Reach(Video(1, 100), bob_, kStart + 60'002).empty()) << "Bob no longer reaches Alice";
  const auto passed = Reach(Video(1, 100), alice_, kStart + 60'002);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, carol));
}

TEST_F(Relay, ADirectPairingOfAnEndEndsItsRelay) {
  const Ipv4Endpoint dave = At("203.0.113.4", 8200);
  Reach(KeepAlive({"5554444", "Dave", "4F52564E504334343434", 1, 1, "192.168.4.10"}), dave, kStart + 60'000);
  Reach(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 2, "192.168.2.10"}), bob_, kStart + 60'000);
  const auto answer = Reach(Lookup("5554444", "5552222"), dave, kStart + 60'001);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(View(answer[0]).Text(46, 20), "203.0.113.2") << "Dave and Bob reach each other directly";
  EXPECT_EQ(relayServer_.Relays().Pairs(), 0u);
  EXPECT_TRUE(Reach(Video(1, 100), alice_, kStart + 60'002).empty()) << "Alice no longer reaches Bob";
}

TEST(UserTable, TheListStaysInOrderThroughRandomComingsAndGoings) {
  directory::UserTable table;
  std::mt19937 random(7);
  const std::vector<std::string> names = {"ann", "Bo", "bob", "Carl", "", "zed", "Ann"};
  int64_t now = kStart;
  for (int step = 0; step < 20'000; ++step) {
    now += random() % 10 == 0 ? 40'000 : random() % 2000;
    const int n = static_cast<int>(random() % 60);
    if (random() % 8 == 0) {
      const std::string a = std::to_string(5550000 + n), b = std::to_string(5550000 + random() % 60);
      if (a != b && table.Find(a) != nullptr && table.Find(b) != nullptr) table.Pair(a, b, now);
    } else {
      // Mostly from its own address; now and then from another, which is refused or takes it over.
      const bool own = random() % 10 != 0;
      directory::KeepAliveFields k{std::to_string(5550000 + n), names[random() % names.size()], own ? "D1" : "D2", "",
                                   random() % 3 == 0, static_cast<uint16_t>(step)};
      table.KeepAlive(k, own ? PhoneAt(n) : At("198.51.100.1"), now);
    }
    table.Sweep(now);
    const auto list = table.List(now);
    ASSERT_LE(list.size(), table.Size());
    for (size_t i = 0; i < list.size(); ++i) {
      const directory::User* user = table.Find(list[i].number);
      ASSERT_NE(user, nullptr);
      EXPECT_EQ(list[i].status, directory::StatusAt(*user, now)) << step;
      if (i == 0) continue;
      const directory::User* before = table.Find(list[i - 1].number);
      if (list[i].status == directory::kOffline && list[i - 1].status == directory::kOffline) {
        EXPECT_GE(before->lastSeenMs, user->lastSeenMs) << "most recently seen first, step " << step;
      } else {
        ASSERT_NE(list[i - 1].status, directory::kOffline) << "online users come first, step " << step;
        if (list[i].status == directory::kOffline) continue;
        std::string x = before->name, y = user->name;
        for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_LE(x, y) << "by name, step " << step;
      }
    }
    ASSERT_EQ(table.OnlineCount() + std::count_if(list.begin(), list.end(), [](const directory::ListEntry& e) {
                return e.status == directory::kOffline;
              }), list.size()) << "every user is in one part, step " << step;
  }
}

TEST(SourceRateLimit, ABurstThenOneASecondForEachSource) {
  directory::SourceRateLimit limit;
  const Ipv4Endpoint a = At("198.51.100.1", 1000), b = At("198.51.100.1", 1001);
  int allowed = 0;
  for (int i = 0; i < 100; ++i) allowed += limit.Allow(a, kStart);
  EXPECT_EQ(allowed, 10);
  EXPECT_TRUE(limit.Allow(b, kStart)) << "another source has its own bucket";
  EXPECT_FALSE(limit.Allow(a, kStart + 999));
  EXPECT_TRUE(limit.Allow(a, kStart + 1000));
  EXPECT_FALSE(limit.Allow(a, kStart + 1001));
  allowed = 0;
  for (int i = 0; i < 100; ++i) allowed += limit.Allow(a, kStart + 60'000);
  EXPECT_EQ(allowed, 10) << "a quiet minute refills only the burst";
}

TEST(UserStore, KeepsBindingsAcrossARestart) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "orvane_directory_store.sqlite";
  std::filesystem::remove(path);
  std::vector<std::string> log;
  auto logLine = [&](const std::string& line) { log.push_back(line); };
  {
    directory::UserStore store(path.string());
    ASSERT_TRUE(store.Ok()) << store.Error();
    DirectoryServer server(logLine);
    for (int i = 0; i < 3; ++i) {
      const std::string number = "555000" + std::to_string(i);
      const auto k = KeepAlive({number, "user" + std::to_string(i), "4F52564E50433000000" + std::to_string(i), i == 2 ? 2 : 1});
      server.Handle(k.data(), k.size(), At("203.0.113." + std::to_string(i + 1), 30000), kStart);
    }
    const auto lookup = Lookup("5550000", "5550001");
    ASSERT_EQ(server.Handle(lookup.data(), lookup.size(), At("203.0.113.1", 30000), kStart + 1).size(), 2u);
    ASSERT_TRUE(store.Apply(server.TakeWrites()));
    EXPECT_TRUE(server.TakeWrites().Empty());
  }
  directory::UserStore store(path.string());
  ASSERT_TRUE(store.Ok());
  EXPECT_EQ(store.PairCount(), 1);
  DirectoryServer restarted(logLine);
  restarted.Restore(store.LoadUsers(), store.PairCount(), kStart + 5000);
  ASSERT_EQ(restarted.Users().Size(), 3u);
  const directory::User* busy = restarted.Users().Find("5550002");
  EXPECT_EQ(busy->deviceId, "4F52564E504330000002");
  EXPECT_EQ(directory::StatusAt(*busy, kStart + 5000), directory::kBusy);
  // The binding holds right after the restart: another address cannot take the number.
  const auto spoof = KeepAlive({"5550001", "Mallory", "4F52564E504339393939"});
  EXPECT_TRUE(restarted.Handle(spoof.data(), spoof.size(), At("198.51.100.66", 30000), kStart + 6000).empty());
  const auto own = KeepAlive({"5550001", "user1", "4F52564E504330000001"});
  EXPECT_FALSE(restarted.Handle(own.data(), own.size(), At("203.0.113.2", 30000), kStart + 6000).empty());
  // Pair values go on from the stored count.
  const auto lookup = Lookup("5550001", "5550000");
  const auto infos = restarted.Handle(lookup.data(), lookup.size(), At("203.0.113.2", 30000), kStart + 7000);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(View(infos[0]).U16(44), 2);
}

TEST(ListPages, AnEmptyListIsOnePageWithoutEntries) {
  const auto pages = directory::BuildListPages({});
  ASSERT_EQ(pages.size(), 1u);
  const MessageView v{pages[0].data(), pages[0].size()};
  EXPECT_EQ(pages[0].size(), 36u);
  EXPECT_EQ(v.U16(28), 1);
  EXPECT_EQ(v.U16(30), 1);
  EXPECT_EQ(v.U16(32), 0);
}

}  // namespace
