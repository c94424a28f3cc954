// orvane-directory's logic on an in-memory store: registration, list pages, status, pairing,
// reports, and input of any shape.
#include "directory/directory_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "net/wire_protocol.h"

namespace {

using directory::Datagram;
using directory::DirectoryServer;
using net::MessageView;
using platform::Ipv4Endpoint;

Ipv4Endpoint At(const std::string& ip, uint16_t port) {
  uint32_t address = 0;
  platform::ParseIpv4(ip, &address);
  return Ipv4Endpoint{address, port};
}

std::vector<uint8_t> KeepAlive(const std::string& number, const std::string& name, int status = 1) {
  net::OutgoingMessage m(net::kKeepAlive, 124, 0);
  m.PutText(6, 16, number);
  m.PutText(22, 20, "10.0.0.5");
  m.PutU16(42, 8200);
  m.PutText(44, 32, name);
  m.PutText(76, 16, "1.0.5");
  m.PutText(92, 21, "4F52564E504331323334");
  m.PutU16(114, static_cast<uint16_t>(status));
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

std::vector<uint8_t> Lookup(const std::string& caller, const std::string& callee) {
  net::OutgoingMessage m(net::kLookupReq, 38, 7);
  m.PutText(6, 16, caller);
  m.PutText(22, 16, callee);
  return {m.bytes.begin(), m.bytes.begin() + m.length};
}

class Directory : public ::testing::Test {
 protected:
  std::vector<Datagram> Send(const std::vector<uint8_t>& bytes, Ipv4Endpoint from, int64_t now = 1000000) {
    return server_.Handle(bytes.data(), bytes.size(), from, now);
  }
  std::vector<std::string> log_;
  DirectoryServer server_{"", [this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(Directory, KeepAliveIsAnsweredWithThePagesOfTheList) {
  ASSERT_TRUE(server_.Ok());
  for (int i = 0; i < 44; ++i) Send(KeepAlive(std::to_string(5550000 + i), "user" + std::to_string(i)), At("10.1.0.1", 9000));
  const auto pages = Send(KeepAlive("5559999", "last", 2), At("198.51.100.7", 40001));
  ASSERT_EQ(pages.size(), 3u);
  const int counts[] = {20, 20, 5};
  for (size_t p = 0; p < pages.size(); ++p) {
    const MessageView v{pages[p].bytes.data(), pages[p].bytes.size()};
    EXPECT_EQ(pages[p].destination.address, At("198.51.100.7", 0).address);
    EXPECT_EQ(pages[p].destination.port, 40001);
    EXPECT_EQ(v.Type(), net::kOnlineListPage);
    EXPECT_EQ(v.U16(2), 36 + 50 * counts[p]);
    EXPECT_EQ(pages[p].bytes.size(), static_cast<size_t>(36 + 50 * counts[p]));
    EXPECT_EQ(v.Text(6, 20), "198.51.100.7");
    EXPECT_EQ(v.U16(26), 40001);
    EXPECT_EQ(v.U16(28), p + 1);
    EXPECT_EQ(v.U16(30), 3);
    EXPECT_EQ(v.U16(32), counts[p]);
    EXPECT_EQ(v.U16(34), 45);
  }
  const MessageView third{pages[2].bytes.data(), pages[2].bytes.size()};
  EXPECT_EQ(third.Text(36 + 50 * 4 + 2, 16), "5559999");
  EXPECT_EQ(third.Text(36 + 50 * 4 + 18, 32), "last");
  EXPECT_EQ(third.U16(36 + 50 * 4), 2) << "busy while in a call";
}

TEST_F(Directory, UsersNotHeardFromForThirtySecondsAreOffline) {
  Send(KeepAlive("5551111", "a"), At("10.0.0.1", 8200), 0);
  Send(KeepAlive("5552222", "b"), At("10.0.0.2", 8200), 20000);
  auto users = server_.Users(30000);
  EXPECT_EQ(users[0].status, 1);
  users = server_.Users(30001);
  EXPECT_EQ(users[0].status, 0);
  EXPECT_EQ(users[1].status, 1);
  // A lookup for an offline user is answered with CalleeUnavailable to the caller.
  const auto answer = Send(Lookup("5552222", "5551111"), At("10.0.0.2", 8200), 40000);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].bytes[1], net::kCalleeUnavailable);
  EXPECT_EQ(answer[0].destination.address, At("10.0.0.2", 0).address);
}

TEST_F(Directory, ALookupPairsCallerAndCallee) {
  Send(KeepAlive("5551111", "Alice"), At("203.0.113.1", 30001));
  Send(KeepAlive("5552222", "Bob"), At("203.0.113.2", 30002));
  const auto infos = Send(Lookup("5551111", "5552222"), At("203.0.113.1", 30001));
  ASSERT_EQ(infos.size(), 2u);
  struct Expect {
    const char* to;
    uint16_t toPort;
    int initiator;
    const char* peerNumber;
    const char* peerName;
    const char* peerIp;
    uint16_t peerPort;
  } expected[] = {{"203.0.113.1", 30001, 1, "5552222", "Bob", "203.0.113.2", 30002},
                  {"203.0.113.2", 30002, 0, "5551111", "Alice", "203.0.113.1", 30001}};
  for (size_t i = 0; i < 2; ++i) {
    const MessageView v{infos[i].bytes.data(), infos[i].bytes.size()};
    const Expect& e = expected[i];
    EXPECT_EQ(infos[i].destination.address, At(e.to, 0).address);
    EXPECT_EQ(infos[i].destination.port, e.toPort);
    EXPECT_EQ(v.Type(), net::kPeerInfo);
    EXPECT_EQ(infos[i].bytes.size(), 90u);
    EXPECT_EQ(v.U16(6), e.initiator);
    EXPECT_EQ(v.Text(8, 16), e.peerNumber);
    EXPECT_EQ(v.Text(24, 20), e.peerName);
    EXPECT_EQ(v.Text(46, 20), e.peerIp);
    EXPECT_EQ(v.U16(66), e.peerPort);
    EXPECT_EQ(v.Text(68, 20), e.to) << "the receiver's own public address";
    EXPECT_EQ(v.U16(88), e.toPort);
    EXPECT_EQ(v.U16(44), 1) << "the value kept with the pair";
  }
  const auto again = Send(Lookup("5552222", "5551111"), At("203.0.113.2", 30002));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ((MessageView{again[0].bytes.data(), again[0].bytes.size()}.U16(44)), 2);
}

TEST_F(Directory, LookupsCountOnlyFromTheCallersOwnAddress) {
  Send(KeepAlive("5551111", "Alice"), At("203.0.113.1", 30001));
  Send(KeepAlive("5552222", "Bob"), At("203.0.113.2", 30002));
  EXPECT_TRUE(Send(Lookup("5551111", "5552222"), At("203.0.113.66", 30001)).empty());
  EXPECT_TRUE(Send(Lookup("5551111", "5552222"), At("203.0.113.1", 30009)).empty());
  EXPECT_TRUE(Send(Lookup("5553333", "5552222"), At("203.0.113.1", 30001)).empty()) << "an unknown caller";
  const auto unknownCallee = Send(Lookup("5551111", "5559999"), At("203.0.113.1", 30001));
  ASSERT_EQ(unknownCallee.size(), 1u);
  EXPECT_EQ(unknownCallee[0].bytes[1], net::kCalleeUnavailable);
}

TEST_F(Directory, CallReportsAreStored) {
  net::OutgoingMessage r(net::kCallReport, 134, 3);
  r.PutU16(6, 1);
  r.PutU16(8, 1);
  r.PutU16(10, 2);
  r.PutU16(12, 0);
  r.PutText(14, 16, "5552222");
  r.PutText(30, 20, "Bob");
  r.PutU16(50, 9);
  r.PutText(52, 20, "203.0.113.2");
  r.PutU16(72, 30002);
  r.PutText(74, 16, "5551111");
  r.PutText(90, 20, "10.0.0.5");
  r.PutU16(110, 8200);
  r.PutText(112, 20, "203.0.113.1");
  r.PutU16(132, 30001);
  Send({r.bytes.begin(), r.bytes.begin() + r.length}, At("203.0.113.1", 30001));
  const auto reports = server_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "from=203.0.113.1:30001 acknowledged=1 initiator=1 dial_state=2 repetitions=0 peer_number=5552222 "
            "peer_name=Bob peer_value=9 peer_ip=203.0.113.2 peer_port=30002 own_number=5551111 own_local_ip=10.0.0.5 "
            "own_local_port=8200 own_public_ip=203.0.113.1 own_public_port=30001");
}

TEST_F(Directory, MalformedDatagramsAreLoggedAndIgnored) {
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0x11}, {0x12, 65, 124, 0, 0, 0}, {0x11, 65, 124, 0, 0, 0},
      [] { auto k = KeepAlive("5551111", "x"); k.resize(100); return k; }(),
      KeepAlive("", "nobody"), {0x11, 99, 6, 0, 0, 0}, [] { auto l = Lookup("1", "2"); l.resize(30); return l; }(),
      {0x11, 69, 134, 0, 0, 0, 1, 0},
  };
  for (const auto& datagram : bad) EXPECT_TRUE(Send(datagram, At("10.9.9.9", 1)).empty());
  EXPECT_EQ(log_.size(), bad.size()) << "one line each";
  EXPECT_TRUE(server_.Users(0).empty());
  EXPECT_TRUE(server_.Reports().empty());
}

TEST_F(Directory, StaysCorrectAfterAHundredThousandBadDatagrams) {
  std::mt19937 random(4242);
  const std::vector<std::vector<uint8_t>> seeds = {KeepAlive("5551111", "Alice"), Lookup("5551111", "5552222"),
                                                   std::vector<uint8_t>(134, 0x11)};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60); ++i) {
    std::vector<uint8_t> d;
    switch (random() % 3) {
      case 0:
        d.resize(random() % 200);
        for (uint8_t& b : d) b = static_cast<uint8_t>(random());
        break;
      case 1:
        d = seeds[random() % seeds.size()];
        d.resize(random() % (d.size() + 1));
        break;
      default:
        d = seeds[random() % seeds.size()];
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
          // The number field is left alone, so that the store does not fill with new users.
          size_t at = random() % d.size();
          if (at >= 6 && at < 22) at = 4;
          d[at] = static_cast<uint8_t>(random());
        }
    }
    server_.Handle(d.data(), d.size(), At("10.7.7.7", static_cast<uint16_t>(random())), 1000);
  }
  log_.clear();
  const auto pages = Send(KeepAlive("5552222", "Bob"), At("203.0.113.2", 30002), 2000);
  ASSERT_FALSE(pages.empty());
  const MessageView first{pages[0].bytes.data(), pages[0].bytes.size()};
  EXPECT_EQ(first.Type(), net::kOnlineListPage);
  EXPECT_EQ(first.Text(6, 20), "203.0.113.2");
  bool bobListed = false;
  for (const auto& u : server_.Users(2000)) bobListed = bobListed || (u.number == "5552222" && u.status == 1);
  EXPECT_TRUE(bobListed);
}

}  // namespace
