// orvane-directory's logic with an injected clock: registration and the binding of a number to
// one device and address, the list pages, busy users, pairing, call reports, floods and input
// of any shape; and the store that keeps users across a restart.
#include "directory/directory_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>

#include "directory/list_pages.h"
#include "directory/user_store.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"
#include "secure/mail_link.h"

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

std::vector<uint8_t> CallReport(const std::string& own, const std::string& peer, uint16_t acknowledged = 1,
                                uint16_t initiator = 1) {
  protocol::OutgoingMessage r(protocol::kCallReport, 134, 3);
  r.PutU16(6, acknowledged);
  r.PutU16(8, initiator);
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
    EXPECT_EQ(View(infos[0]).Type(), protocol::kPeerInfo);
    EXPECT_EQ(infos[0].destination.address, PhoneAt(n).address) << "the callee is told first";
    EXPECT_EQ(infos[1].destination.address, PhoneAt(0).address);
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

// A number stays with the device that registered it; only that device moves it, and only once
// the bound address has fallen silent. Each row is tried 35 seconds after Bob's last KeepAlive.
TEST_F(Directory, ANumberBelongsToItsDeviceUntilAWeekOfSilence) {
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504331313131"};
  const Ipv4Endpoint home = At("203.0.113.2", 30002);
  ASSERT_FALSE(Send(KeepAlive(bob), home, kStart).empty());
  Send(KeepAlive({"5551111", "Alice", "4F52564E504332323232"}), At("203.0.113.1", 30001), kStart);
  struct Case {
    const char* what;
    std::string device;
    Ipv4Endpoint from;
    bool bobQuiet;  // Bob's address silent for 35 seconds
  } cases[] = {
      {"another device from another address", "4F52564E504339393939", At("198.51.100.66", 41000), true},
      {"another device from Bob's address", "4F52564E504339393939", home, true},
      {"no device from another address", "", At("198.51.100.66", 41000), true},
      {"Bob's device from another port while Bob is heard", bob.device, At("203.0.113.2", 30003), false},
      {"Bob's device from another address while Bob is heard", bob.device, At("198.51.100.67", 30002), false},
  };
  int64_t now = kStart;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now += 120'000;
    Send(KeepAlive(bob), home, now);
    const int64_t at = now + (c.bobQuiet ? 35'000 : 5000);
    log_.clear();
    EXPECT_TRUE(Send(KeepAlive({bob.number, "Mallory", c.device}), c.from, at).empty()) << "no reply";
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("refused a KeepAlive for 5552222"), std::string::npos) << log_[0];
    EXPECT_TRUE(Send(KeepAlive({bob.number, "Mallory", c.device}), c.from, at + 10'000).empty());
    EXPECT_EQ(log_.size(), 1u) << "a number's refusals are logged once a minute";
    const directory::User* held = server_.Users().Find(bob.number);
    EXPECT_EQ(held->name, "Bob");
    EXPECT_EQ(held->deviceId, bob.device);
    EXPECT_TRUE(directory::SameEndpoint(held->endpoint, home));
    // Bob, back at his address, is answered and can be called there.
    EXPECT_FALSE(Send(KeepAlive(bob), home, at + 10'001).empty());
    Send(KeepAlive({"5551111", "Alice", "4F52564E504332323232"}), At("203.0.113.1", 30001), at + 10'002);
    const auto infos = Send(Lookup("5551111", bob.number, static_cast<uint16_t>(at)), At("203.0.113.1", 30001), at + 10'003);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(directory::SameEndpoint(infos[0].destination, home));
  }

  // Bob's router gives him a new port: once the old one has been silent for 30 seconds, his own
  // device takes the number there, and the old address is a stranger from then on.
  const int64_t bobLast = now + 120'000;
  Send(KeepAlive(bob), home, bobLast);
  const Ipv4Endpoint moved = At("203.0.113.2", 30777);
  EXPECT_TRUE(Send(KeepAlive(bob), moved, bobLast + directory::kOfflineAfterMs).empty());
  log_.clear();
  EXPECT_FALSE(Send(KeepAlive(bob), moved, bobLast + directory::kOfflineAfterMs + 1).empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("device 4F52564E504331313131 took its number back from 203.0.113.2:30002"), std::string::npos)
      << log_[0];
  EXPECT_TRUE(Send(Lookup(bob.number, "5551111"), home, bobLast + 40'000).empty());
  EXPECT_TRUE(Send(KeepAlive(bob), home, bobLast + 40'000).empty());
  EXPECT_EQ(server_.TakeWrites().users.at(bob.number).endpoint.port, 30777) << "the store keeps the new address";

  // A week of silence ends the binding: the number is forgotten and free for anyone.
  const int64_t weekLater = bobLast + 40'000 + directory::kRetentionMs + 1000;
  Send(KeepAlive({"5551111", "Alice", "4F52564E504332323232"}), At("203.0.113.1", 30001), weekLater);
  EXPECT_EQ(server_.Users().Find(bob.number), nullptr);
  EXPECT_FALSE(Send(KeepAlive({bob.number, "Newcomer", "4F52564E504339393939"}), At("198.51.100.66", 41000),
                    weekLater + 1).empty());
}

// Device identifiers are short (about 10,000 of them): whoever tries many for one number stops
// even the right one from moving it for an hour, while the holder's own address keeps it.
TEST_F(Directory, GuessingDevicesHoldsTheNumberWhereItIs) {
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504331313131"};
  const Ipv4Endpoint home = At("203.0.113.2", 30002);
  Send(KeepAlive(bob), home, kStart);
  const int64_t quiet = kStart + 60'000;
  for (int guess = 0; guess < directory::kWrongDevicesPerHour; ++guess) {
    const std::string device = "4F52564E5043" + std::to_string(20000000 + guess);
    EXPECT_TRUE(Send(KeepAlive({bob.number, "Mallory", device}), At("198.51.100.66", static_cast<uint16_t>(40000 + guess)),
                     quiet + guess).empty());
  }
  const Ipv4Endpoint guessedRight = At("198.51.100.66", 41999);
  EXPECT_TRUE(Send(KeepAlive(bob), guessedRight, quiet + 100).empty()) << "the right device, but after the guesses";
  EXPECT_FALSE(Send(KeepAlive(bob), home, quiet + 200).empty()) << "Bob's own address keeps it";
  EXPECT_FALSE(Send(KeepAlive(bob), At("203.0.113.2", 30003), quiet + directory::kWrongDeviceWindowMs + 40'000).empty())
      << "an hour after the first guess Bob's device moves it again";
}

TEST_F(Directory, AnOrvanePhoneThatAsksLearnsThatItsNumberIsHeld) {
  const Ipv4Endpoint bob = At("203.0.113.2", 30002), newcomer = At("198.51.100.66", 41000);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504331313131"}), bob, kStart);
  const std::string otherDevice = "4F52564E504339393939";
  auto query = [&](const std::string& number, const std::string& device, uint64_t nonce, Ipv4Endpoint from, int64_t at) {
    const protocol::OutgoingMessage q = protocol::BuildNumberQuery({number, device, nonce});
    return Send(std::vector<uint8_t>(q.bytes.begin(), q.bytes.begin() + q.length), from, at);
  };
  EXPECT_TRUE(query("5552222", otherDevice, 1, newcomer, kStart + 10).empty()) << "no KeepAlive was refused";
  EXPECT_TRUE(Send(KeepAlive({"5552222", "Other", otherDevice}), newcomer, kStart + 20).empty());
  struct Case {
    const char* what;
    std::string number, device;
    Ipv4Endpoint from;
  } strangers[] = {
      {"from another port", "5552222", otherDevice, At("198.51.100.66", 41001)},
      {"for another device", "5552222", "4F52564E504300000000", newcomer},
      {"for another number", "5553333", otherDevice, newcomer},
  };
  for (const Case& c : strangers) EXPECT_TRUE(query(c.number, c.device, 2, c.from, kStart + 30).empty()) << c.what;
  const auto answer = query("5552222", otherDevice, 0x0123456789ABCDEFull, newcomer, kStart + 40);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(answer[0].destination, newcomer));
  const MessageView v = View(answer[0]);
  ASSERT_EQ(protocol::NumberCheckKind(v), protocol::number_check::kNumberHeld);
  EXPECT_EQ(protocol::ParseNumberHeld(v), (protocol::NumberHeldFields{"5552222", 0x0123456789ABCDEFull}));
  EXPECT_EQ(answer[0].bytes.size(), protocol::number_check::kHeldLength) << "smaller than the question";
  EXPECT_TRUE(query("5552222", otherDevice, 3, newcomer, kStart + 50).empty()) << "one answer for one refusal";
  // Bob's own device from a new port, while Bob is heard, is refused but never told so: it is his.
  const Ipv4Endpoint bobElsewhere = At("203.0.113.2", 30003);
  EXPECT_TRUE(Send(KeepAlive({"5552222", "Bob", "4F52564E504331313131"}), bobElsewhere, kStart + 60).empty());
  EXPECT_TRUE(query("5552222", "4F52564E504331313131", 4, bobElsewhere, kStart + 70).empty());
}

TEST_F(Directory, OneAddressRegistersAtMostTwentyNumbersAnHour) {
  const int total = directory::kRegistrationsPerAddressPerHour + 5;
  int registered = 0;
  for (int n = 0; n < total; ++n) {
    registered += !Send(KeepAlive({Number(n), "", Device(n)}), At("198.51.100.7", static_cast<uint16_t>(20000 + n)),
                        kStart + n * 100).empty();
  }
  EXPECT_EQ(registered, directory::kRegistrationsPerAddressPerHour);
  EXPECT_EQ(server_.Users().Size(), static_cast<size_t>(directory::kRegistrationsPerAddressPerHour));
  EXPECT_FALSE(Register(500, kStart + 5000).empty()) << "another address is not held back";
  // The numbers it holds go on; new ones wait for the hour.
  EXPECT_FALSE(Send(KeepAlive({Number(0), "", Device(0)}), At("198.51.100.7", 20000), kStart + 10'000).empty());
  const int64_t hourLater = kStart + 3'600'000;
  EXPECT_FALSE(Send(KeepAlive({Number(total - 1), "", Device(total - 1)}), At("198.51.100.7", 29999), hourLater).empty());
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
  // Bob declined: the caller may dial him again at once, which does not make the hold longer;
  // others find him busy until the first pairing's time is up.
  EXPECT_EQ(Send(Lookup("5551111", "5552222", 8), a, kStart + 5000).size(), 2u) << "the same caller dials again";
  for (int64_t at = kStart + 10'000; at <= kStart + 40'000; at += 10'000) keepAll(at);
  const int64_t end = kStart + 1 + directory::kBusyAfterPairingMs;
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, end - 1)[0].bytes[1], protocol::kCallBusy);
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, end).size(), 2u);
}

// One caller who looks the callee up every five seconds and never calls holds the callee once:
// another caller, trying every ten seconds, gets through within a minute.
TEST_F(Directory, NobodyKeepsACalleeBusyByLookingItUpAgainAndAgain) {
  const Ipv4Endpoint x = At("198.51.100.7", 30001), v = At("203.0.113.2", 30002), y = At("203.0.113.3", 30003);
  const KeepAliveSpec stalker{"5551111", "X", "4F52564E504331313131"}, callee{"5552222", "V", "4F52564E504332323232"},
      other{"5553333", "Y", "4F52564E504333333333"};
  int64_t throughAt = -1;
  for (int64_t t = 0; t <= 120'000 && throughAt < 0; t += 1000) {
    const int64_t now = kStart + t;
    if (t % 10'000 == 0) {
      Send(KeepAlive(stalker), x, now);
      Send(KeepAlive(callee), v, now);
      Send(KeepAlive(other), y, now);
    }
    if (t % 5000 == 0) Send(Lookup(stalker.number, callee.number, static_cast<uint16_t>(t / 1000)), x, now + 1);
    if (t % 10'000 == 5000) {
      const auto answer = Send(Lookup(other.number, callee.number, static_cast<uint16_t>(t / 1000)), y, now + 2);
      ASSERT_FALSE(answer.empty());
      if (View(answer[0]).Type() == protocol::kPeerInfo) throughAt = t;
    }
  }
  ASSERT_GE(throughAt, 0) << "the other caller never got through";
  EXPECT_LE(throughAt, 60'000);
  EXPECT_GE(throughAt, directory::kBusyAfterPairingMs.value) << "the first pairing's ring was still protected";
  // Now the other caller's ring is protected from the stalker in turn.
  EXPECT_EQ(Send(Lookup(stalker.number, callee.number, 999), x, kStart + throughAt + 3)[0].bytes[1], protocol::kCallBusy);
}

// A caller whose requests never reached the callee (its CallReport says so) leaves nobody busy.
TEST_F(Directory, AnAttemptThatNeverReachedTheCalleeHoldsNobody) {
  const Ipv4Endpoint a = At("203.0.113.1", 30001), b = At("203.0.113.2", 30002), c = At("203.0.113.3", 30003);
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, kStart);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, kStart);
  Send(KeepAlive({"5553333", "Carol", "4F52564E504333333333"}), c, kStart);
  ASSERT_EQ(Send(Lookup("5551111", "5552222"), a, kStart + 1).size(), 2u);
  Send(CallReport("5552222", "5551111", 0, 0), b, kStart + 11'000);  // the callee's report ends nothing
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, kStart + 11'001)[0].bytes[1], protocol::kCallBusy);
  Send(CallReport("5551111", "5552222", 0), a, kStart + 11'002);  // the caller's does
  EXPECT_EQ(Send(Lookup("5553333", "5552222"), c, kStart + 11'003).size(), 2u);
}

// Two people who just spoke call each other back at once, though the last KeepAlives still said
// that their call was up.
// A phone's side of proving its key: the hello, and the proof for the challenge the server sent.
struct KeyHolder {
  std::string number;
  std::string device;
  secure::DeviceKey key = secure::DeviceKey::Generate();

  std::vector<uint8_t> Hello() const {
    const protocol::OutgoingMessage m = protocol::BuildKeyHello({number, device, key.PublicKey()});
    return {m.bytes.begin(), m.bytes.begin() + m.length};
  }
  // The proof for a challenge, signed by signer (this phone's key unless another is given).
  std::vector<uint8_t> Proof(const std::vector<uint8_t>& challenge, const secure::DeviceKey* signer = nullptr) const {
    const protocol::KeyChallengeFields asked = protocol::ParseKeyChallenge(MessageView{challenge.data(), challenge.size()});
    protocol::KeyProofFields proof{{number, device, key.PublicKey()}, asked.nonce, {}, asked.seen};
    const auto signedBytes = protocol::KeyProofSigned(proof);
    proof.signature = (signer != nullptr ? *signer : key).Sign(secure::kRegistrationDomain, signedBytes.data(), signedBytes.size());
    const protocol::OutgoingMessage m = protocol::BuildKeyProof(proof);
    return {m.bytes.begin(), m.bytes.begin() + m.length};
  }
};

uint8_t OwnKind(const Datagram& d) { return protocol::NumberCheckKind(MessageView{d.bytes.data(), d.bytes.size()}); }

TEST_F(Directory, ANumberHeldByAKeyMovesOnlyWithThatKeysSignature) {
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504332323232"};
  const KeyHolder bobsPhone{bob.number, bob.device};
  const Ipv4Endpoint home = At("203.0.113.2", 30002), moved = At("203.0.113.2", 30777), thief = At("198.51.100.66", 41000);
  Send(KeepAlive(bob), home, kStart);
  // First use: the key is bound from the bound address.
  auto challenge = Send(bobsPhone.Hello(), home, kStart + 1);
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(OwnKind(challenge[0]), protocol::number_check::kKeyChallenge);
  EXPECT_LT(challenge[0].bytes.size(), bobsPhone.Hello().size()) << "no answer larger than its question";
  auto accepted = Send(bobsPhone.Proof(challenge[0].bytes), home, kStart + 2);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(OwnKind(accepted[0]), protocol::number_check::kKeyAccepted);
  EXPECT_TRUE(server_.Users().Find(bob.number)->keyBound);
  EXPECT_TRUE(server_.TakeWrites().users.at(bob.number).keyBound) << "the store keeps the key";
  EXPECT_TRUE(Send(bobsPhone.Hello(), home, kStart + 3).empty()) << "nothing to prove at home";

  // Bob falls silent. His device identifier, which travels in clear, no longer takes the number
  // from elsewhere; nor does a stranger's key, nor Bob's key signed by another, nor a replayed proof.
  const int64_t later = kStart + directory::kOfflineAfterMs + 1000;
  EXPECT_TRUE(Send(KeepAlive(bob), thief, later).empty());
  const KeyHolder impostor{bob.number, bob.device};
  EXPECT_TRUE(Send(impostor.Hello(), thief, later + 1).empty()) << "another key is not even asked";
  auto asked = Send(bobsPhone.Hello(), thief, later + 2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(Send(bobsPhone.Proof(asked[0].bytes, &impostor.key), thief, later + 3).empty());
  EXPECT_TRUE(Send(bobsPhone.Proof(challenge[0].bytes), thief, later + 4).empty()) << "an old value";
  EXPECT_TRUE(directory::SameEndpoint(server_.Users().Find(bob.number)->endpoint, home));
  EXPECT_TRUE(Send(Lookup("5551111", bob.number), thief, later + 5).empty());

  // Bob's own phone behind a new port proves its key there, and the number moves.
  asked = Send(bobsPhone.Hello(), moved, later + 10);
  ASSERT_EQ(asked.size(), 1u);
  // A proof must come from where the challenge went, and in time.
  EXPECT_TRUE(Send(bobsPhone.Proof(asked[0].bytes), thief, later + 11).empty());
  asked = Send(bobsPhone.Hello(), moved, later + 12);
  EXPECT_TRUE(Send(bobsPhone.Proof(asked[0].bytes), moved, later + 12 + directory::kKeyChallengeMs).empty());
  asked = Send(bobsPhone.Hello(), moved, later + 40'000);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(Send(bobsPhone.Proof(asked[0].bytes), moved, later + 40'001).size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(server_.Users().Find(bob.number)->endpoint, moved));
  EXPECT_FALSE(Send(KeepAlive(bob), moved, later + 40'002).empty());
  EXPECT_TRUE(Send(KeepAlive(bob), home, later + 40'003).empty()) << "the old address is a stranger now";

  // Bob moves once more. Someone who knows his key (anyone may ask for it) says hello from elsewhere
  // meanwhile: Bob's value stays his. A proof of Bob's signs the address it was asked at, so one
  // taken off his path proves nothing from elsewhere, even for a value the thief was sent.
  const Ipv4Endpoint movedAgain = At("203.0.113.2", 30999);
  const int64_t last = later + 100'000;
  asked = Send(bobsPhone.Hello(), movedAgain, last);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(protocol::ParseKeyChallenge(View(asked[0])).seen, (protocol::SeenAddress{movedAgain.address, movedAgain.port}));
  const auto thiefs = Send(bobsPhone.Hello(), thief, last + 1);
  ASSERT_EQ(thiefs.size(), 1u);
  protocol::KeyChallengeFields toBob = protocol::ParseKeyChallenge(View(thiefs[0]));
  toBob.seen = {movedAgain.address, movedAgain.port};
  const protocol::OutgoingMessage forwarded = protocol::BuildKeyChallenge(protocol::number_check::kKeyChallenge, toBob);
  const std::vector<uint8_t> forwardedBytes(forwarded.bytes.begin(), forwarded.bytes.begin() + forwarded.length);
  EXPECT_TRUE(Send(bobsPhone.Proof(forwardedBytes), thief, last + 2).empty()) << "signed for Bob's address";
  ASSERT_EQ(Send(bobsPhone.Proof(asked[0].bytes), movedAgain, last + 3).size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(server_.Users().Find(bob.number)->endpoint, movedAgain));
}

// A number held by its device identifier alone moves to whoever presents the identifier (it travels
// in clear). Whoever took it so binds no key there for a week, not even across a restart of the
// server, so a thief cannot make the theft permanent; a phone that registers a number binds at once.
TEST_F(Directory, ANumberTakenOnItsDeviceIdentifierBindsNoKeyForAWeek) {
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504332323232"};
  const KeyHolder thiefsPhone{bob.number, bob.device};
  const Ipv4Endpoint home = At("203.0.113.2", 30002), thief = At("198.51.100.66", 41000);
  Send(KeepAlive(bob), home, kStart);
  const int64_t taken = kStart + directory::kOfflineAfterMs + 1000;
  ASSERT_FALSE(Send(KeepAlive(bob), thief, taken).empty()) << "moved on the identifier";
  EXPECT_TRUE(Send(thiefsPhone.Hello(), thief, taken + 1).empty()) << "no key bound at a stolen address";

  directory::UserStore store("");
  ASSERT_TRUE(store.Apply(server_.TakeWrites()));
  std::vector<directory::User> stored = store.LoadUsers();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].identifierMoveMs, taken);
  DirectoryServer restarted{[](const std::string&) {}};
  restarted.Restore(std::move(stored), 0, taken + 2);
  const auto hello = thiefsPhone.Hello();
  const auto send = [&](const std::vector<uint8_t>& bytes, int64_t at) {
    return restarted.Handle(bytes.data(), bytes.size(), thief, at);
  };
  const int64_t almostAWeek = taken + directory::kKeyBindAfterMoveMs - 1;
  send(KeepAlive(bob), almostAWeek - 10);
  EXPECT_TRUE(send(hello, almostAWeek).empty()) << "still within the week, after a restart";
  const int64_t aWeek = taken + directory::kKeyBindAfterMoveMs;
  const auto asked = send(hello, aWeek);
  ASSERT_EQ(asked.size(), 1u) << "a week of holding it: the key may be bound";
  EXPECT_EQ(send(thiefsPhone.Proof(asked[0].bytes), aWeek + 1).size(), 1u);

  // A first registration binds its key at once.
  const KeepAliveSpec carol{"5553333", "Carol", "4F52564E504333333333"};
  const KeyHolder carolsPhone{carol.number, carol.device};
  const Ipv4Endpoint carolsHome = At("203.0.113.3", 30003);
  Send(KeepAlive(carol), carolsHome, kStart);
  EXPECT_EQ(Send(carolsPhone.Hello(), carolsHome, kStart + 1).size(), 1u);
}

// The phone whose number somebody took on its device identifier is told when it comes back: while
// the number is held elsewhere, in answer to its question (not that another device holds it, which
// would make it draw a new number); once the number came back to it, with its next hello.
TEST_F(Directory, APhoneWhoseNumberWasTakenOnItsIdentifierIsToldWhenItComesBack) {
  using namespace protocol::number_check;
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504332323232"};
  const KeyHolder bobsPhone{bob.number, bob.device};
  const Ipv4Endpoint home = At("203.0.113.2", 30002), thief = At("198.51.100.66", 41000);
  Send(KeepAlive(bob), home, kStart);
  const int64_t taken = kStart + directory::kOfflineAfterMs + 1000;
  ASSERT_FALSE(Send(KeepAlive(bob), thief, taken).empty());
  EXPECT_TRUE(Send(bobsPhone.Hello(), thief, taken + 1).empty()) << "the taker is told nothing";

  EXPECT_TRUE(Send(KeepAlive(bob), home, taken + 5000).empty()) << "refused: the number is held elsewhere";
  const protocol::OutgoingMessage query = protocol::BuildNumberQuery({bob.number, bob.device, 0xABCD});
  const auto told = Send({query.bytes.begin(), query.bytes.begin() + query.length}, home, taken + 5001);
  ASSERT_EQ(told.size(), 1u);
  ASSERT_EQ(OwnKind(told[0]), kNumberMoved);
  EXPECT_EQ(protocol::ParseNumberMoved(View(told[0])), (protocol::NumberMovedFields{bob.number, 0xABCD, taken, true}));
  EXPECT_LE(told[0].bytes.size(), static_cast<size_t>(query.length)) << "no answer larger than its question";

  // The taker falls silent; Bob's phone takes its number back and learns of it with its hello.
  const int64_t back = taken + directory::kOfflineAfterMs + 10'000;
  ASSERT_FALSE(Send(KeepAlive(bob), home, back).empty());
  const auto notice = Send(bobsPhone.Hello(), home, back + 1);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(protocol::ParseNumberMoved(View(notice[0])), (protocol::NumberMovedFields{bob.number, 0, taken, false}));
  EXPECT_TRUE(Send(bobsPhone.Hello(), home, back + 2).empty()) << "told once";
}

// The mail server's link: only messages with the link's MAC and a clock near the server's count;
// a phone held by a key learns its mail count at its bound endpoint, when mail arrives and with
// each KeepAlive while some waits; a replayed older count changes nothing.
TEST_F(Directory, TheMailLinkAnswersOnlyItsKeyAndTellsOnlyTheKeysPhone) {
  using namespace protocol::number_check;
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504332323232"};
  const KeepAliveSpec carol{"5553333", "Carol", "4F52564E504333333333"};
  const KeyHolder bobsPhone{bob.number, bob.device};
  const Ipv4Endpoint home = At("203.0.113.2", 30002), carolsHome = At("203.0.113.3", 30003);
  const Ipv4Endpoint mail = At("192.0.2.9", 40001), stranger = At("198.51.100.66", 41000);
  secure::LinkKey linkKey{};
  secure::RandomBytes(linkKey.data(), linkKey.size());
  secure::LinkKey wrongKey = linkKey;
  wrongKey[0] ^= 1;
  const auto link = [&](protocol::LinkFields fields, const secure::LinkKey& key = {}) {
    return secure::AuthenticLink(key == secure::LinkKey{} ? linkKey : key, protocol::BuildLink(fields));
  };
  const auto waitingAt = [](const std::vector<Datagram>& answer, Ipv4Endpoint to) {
    for (const Datagram& d : answer) {
      if (OwnKind(d) == kMailWaiting && directory::SameEndpoint(d.destination, to)) return int{protocol::ParseMailWaiting(View(d))};
    }
    return -1;
  };

  Send(KeepAlive(bob), home, kStart);
  Send(KeepAlive(carol), carolsHome, kStart);
  auto challenge = Send(bobsPhone.Hello(), home, kStart + 1);
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(Send(bobsPhone.Proof(challenge[0].bytes), home, kStart + 2).size(), 1u);
  const int64_t now = kStart + 100;

  // Without a link key the server takes nothing, even well-formed.
  EXPECT_TRUE(Send(link({kLinkKeyQuery, 7, now, bob.number}), mail, now).empty());
  server_.UseMailLink(linkKey);
  auto answer = Send(link({kLinkKeyQuery, 7, now, bob.number}), mail, now);
  ASSERT_EQ(answer.size(), 1u);
  ASSERT_TRUE(secure::LinkAuthentic(linkKey, answer[0].bytes.data(), answer[0].bytes.size()));
  const protocol::LinkFields told = protocol::ParseLink(View(answer[0]));
  EXPECT_EQ(told.kind, kLinkKeyAnswer);
  EXPECT_EQ(told.value, 7u);
  EXPECT_TRUE(told.bound);
  EXPECT_EQ(told.key, bobsPhone.key.PublicKey());
  answer = Send(link({kLinkKeyQuery, 8, now, carol.number}), mail, now);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_FALSE(protocol::ParseLink(View(answer[0])).bound) << "a phone without a key gets no sign mail";

  // Another key, a changed byte or a clock off by more than the slack: nothing.
  EXPECT_TRUE(Send(link({kLinkKeyQuery, 9, now, bob.number}, wrongKey), stranger, now).empty());
  std::vector<uint8_t> changed = link({kLinkKeyQuery, 9, now, bob.number});
  changed[protocol::number_check::kLinkNumber] ^= 1;
  EXPECT_TRUE(Send(changed, stranger, now).empty());
  EXPECT_TRUE(Send(link({kLinkKeyQuery, 9, now - secure::kLinkClockSlackMs - 1, bob.number}), mail, now).empty());
  protocol::LinkFields count{kLinkMailCount, 0, now, bob.number};
  count.count = 9;
  EXPECT_TRUE(Send(link(count, wrongKey), stranger, now).empty());
  EXPECT_EQ(server_.MailWaitingFor(bob.number), 0);

  // Mail arrives: Bob's phone is told at once, at home only; then with each KeepAlive.
  count.count = 2;
  answer = Send(link(count), mail, now + 1);
  EXPECT_EQ(waitingAt(answer, home), 2);
  EXPECT_EQ(answer.size(), 1u);
  EXPECT_EQ(waitingAt(Send(KeepAlive(bob), home, now + 10'000), home), 2);
  // An older count played again changes nothing.
  protocol::LinkFields older = count;
  older.unixMs = now - 5;
  older.count = 7;
  EXPECT_TRUE(Send(link(older), mail, now + 10'001).empty());
  EXPECT_EQ(server_.MailWaitingFor(bob.number), 2);
  // Carol's phone holds no key: it is never told.
  protocol::LinkFields forCarol{kLinkMailCount, 0, now + 2, carol.number};
  forCarol.count = 1;
  EXPECT_TRUE(Send(link(forCarol), mail, now + 10'002).empty());
  EXPECT_EQ(waitingAt(Send(KeepAlive(carol), carolsHome, now + 10'003), carolsHome), -1);
  // Bob watched them: the count goes to zero once, and KeepAlives carry nothing more.
  protocol::LinkFields watched{kLinkMailCount, 0, now + 20'000, bob.number};
  EXPECT_EQ(waitingAt(Send(link(watched), mail, now + 20'000), home), 0);
  EXPECT_EQ(waitingAt(Send(KeepAlive(bob), home, now + 20'001), home), -1);
}

// Which key holds a number: told only to a registered asker at its bound endpoint, never a key
// that is not bound, and within the asker's daily quota of numbers.
TEST_F(Directory, AKeyIsToldOnlyToARegisteredAskerAtItsAddress) {
  using namespace protocol::number_check;
  const KeepAliveSpec alice{"5551111", "Alice", "4F52564E504331313131"};
  const KeepAliveSpec bob{"5552222", "Bob", "4F52564E504332323232"};
  const KeyHolder bobsPhone{bob.number, bob.device};
  const Ipv4Endpoint alicesHome = At("203.0.113.1", 30001), bobsHome = At("203.0.113.2", 30002);
  const secure::DeviceKey serverKey = secure::DeviceKey::Generate();
  server_.SignKeyAnswersWith(serverKey);
  Send(KeepAlive(alice), alicesHome, kStart);
  Send(KeepAlive(bob), bobsHome, kStart);
  const auto challenge = Send(bobsPhone.Hello(), bobsHome, kStart + 1);
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(Send(bobsPhone.Proof(challenge[0].bytes), bobsHome, kStart + 2).size(), 1u);
  const auto ask = [&](const std::string& asker, const std::string& number, Ipv4Endpoint from, uint64_t value) {
    const protocol::OutgoingMessage m = protocol::BuildKeyQuery({asker, value, number});
    return Send({m.bytes.begin(), m.bytes.begin() + m.length}, from, kStart + 10);
  };

  auto answer = ask(alice.number, bob.number, alicesHome, 41);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(answer[0].destination, alicesHome));
  const protocol::KeyAnswerFields told = protocol::ParseKeyAnswer(View(answer[0]));
  EXPECT_EQ(told.nonce, 41u);
  EXPECT_EQ(told.status, kKeyHeld);
  EXPECT_EQ(told.key, bobsPhone.key.PublicKey());
  // Signed by the server's key over all it says, so a phone that pins that key can check it.
  const auto signedBytes = protocol::KeyAnswerSigned(told);
  EXPECT_TRUE(secure::Verify(serverKey.PublicKey(), told.signature, kKeyAnswerDomain, signedBytes.data(), signedBytes.size()));
  protocol::KeyAnswerFields otherKey = told;
  otherKey.key[3] ^= 1;
  const auto otherBytes = protocol::KeyAnswerSigned(otherKey);
  EXPECT_FALSE(secure::Verify(serverKey.PublicKey(), told.signature, kKeyAnswerDomain, otherBytes.data(), otherBytes.size()));
  // Alice holds no key; a number nobody holds has none either.
  EXPECT_EQ(protocol::ParseKeyAnswer(View(ask(bob.number, alice.number, bobsHome, 42).at(0))).status, kNoKey);
  EXPECT_EQ(protocol::ParseKeyAnswer(View(ask(bob.number, "5559999", bobsHome, 43).at(0))).status, kNoKey);
  // In Alice's name from elsewhere, or for a number not registered: nothing.
  EXPECT_TRUE(ask(alice.number, bob.number, At("198.51.100.66", 41000), 44).empty());
  EXPECT_TRUE(ask("5557777", bob.number, At("198.51.100.66", 41000), 45).empty());
}

TEST_F(Directory, ANumberOfAPhoneWithoutAKeyKeepsTheDeviceBinding) {
  const KeepAliveSpec carol{"5553333", "Carol", "4F52564E504333333333"};
  const Ipv4Endpoint home = At("203.0.113.3", 30003), moved = At("203.0.113.3", 30999);
  Send(KeepAlive(carol), home, kStart);
  EXPECT_FALSE(Send(KeepAlive(carol), moved, kStart + directory::kOfflineAfterMs + 1).empty());
  EXPECT_FALSE(server_.Users().Find(carol.number)->keyBound);
  // Nobody binds a key to her number from elsewhere than its bound address.
  const KeyHolder stranger{carol.number, carol.device};
  EXPECT_TRUE(Send(stranger.Hello(), home, kStart + directory::kOfflineAfterMs + 2).empty());
}

TEST_F(Directory, ACallBackGetsThroughAtOnce) {
  const Ipv4Endpoint a = At("203.0.113.1", 30001), b = At("203.0.113.2", 30002), c = At("203.0.113.3", 30003);
  const KeepAliveSpec alice{"5551111", "Alice", "4F52564E504331313131"}, bob{"5552222", "Bob", "4F52564E504332323232"};
  Send(KeepAlive(alice), a, kStart);
  Send(KeepAlive(bob), b, kStart);
  Send(KeepAlive({"5553333", "Carol", "4F52564E504333333333"}), c, kStart);
  ASSERT_EQ(Send(Lookup(alice.number, bob.number), a, kStart + 1).size(), 2u);
  Send(KeepAlive({alice.number, alice.name, alice.device, 2}), a, kStart + 10'000);
  Send(KeepAlive({bob.number, bob.name, bob.device, 2}), b, kStart + 10'000);
  // The call ended at 12 seconds; three seconds later Bob calls Alice back.
  const auto back = Send(Lookup(bob.number, alice.number, 77), b, kStart + 15'000);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(View(back[0]).Type(), protocol::kPeerInfo);
  // Anybody else still finds Alice busy until her KeepAlive says the call is over.
  EXPECT_EQ(Send(Lookup("5553333", alice.number), c, kStart + 15'001)[0].bytes[1], protocol::kCallBusy);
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
    } expected[] = {{answer[0], c.bob, c.bobReaches, c.bobIs}, {answer[1], c.alice, c.aliceReaches, c.aliceIs}};  // callee first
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

// How long a silent phone counts as online is the operator's: both the status that lookups and
// lists tell, and when the same device takes its number back at a new address.
TEST_F(Directory, TheOperatorSetsHowLongASilentPhoneStaysOnline) {
  struct Case {
    core::Milliseconds offlineAfter;
    int64_t silentMs;
    bool online;
  } cases[] = {
      {directory::kOfflineAfterMs, directory::kOfflineAfterMs.value, true},
      {directory::kOfflineAfterMs, directory::kOfflineAfterMs.value + 1, false},
      {core::Milliseconds{3000}, 3000, true},
      {core::Milliseconds{3000}, 3001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offlineAfter.value) + " ms, silent " + std::to_string(c.silentMs) + " ms");
    DirectoryServer server([](const std::string&) {});
    server.SetOfflineAfterMs(c.offlineAfter);
    const auto send = [&](const std::vector<uint8_t>& bytes, Ipv4Endpoint from, int64_t at) {
      return server.Handle(bytes.data(), bytes.size(), from, at);
    };
    send(KeepAlive({Number(1), "Alice", Device(1)}), PhoneAt(1), kStart);
    send(KeepAlive({Number(2), "Bob", Device(2)}), PhoneAt(2), kStart);
    const int64_t at = kStart + c.silentMs;
    send(KeepAlive({Number(1), "Alice", Device(1)}), PhoneAt(1), at);
    const auto answer = send(Lookup(Number(1), Number(2)), PhoneAt(1), at);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(View(answer[0]).Type(), c.online ? protocol::kPeerInfo : protocol::kCalleeUnavailable);
    // Bob's own device from a new port takes his number back only once he counts as offline.
    const Ipv4Endpoint moved{PhoneAt(2).address, 40999};
    EXPECT_EQ(send(KeepAlive({Number(2), "Bob", Device(2)}), moved, at).empty(), c.online);
  }
}

TEST_F(Directory, WithoutAKnownOwnAddressThereIsNoRelay) {
  const Ipv4Endpoint a = At("203.0.113.1", 40001), b = At("203.0.113.2", 8200);
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, kStart);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, kStart);
  const auto answer = Send(Lookup("5551111", "5552222"), a, kStart + 1);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(View(answer[1]).Text(46, 20), "203.0.113.2");
  EXPECT_EQ(View(answer[0]).U16(66), 40001);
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
    EXPECT_TRUE(directory::SameEndpoint(answer[0].destination, b)) << "the callee is told first";
    EXPECT_EQ(View(answer[1]).U16(44), row.pairValue) << row.after;
    EXPECT_EQ(View(answer[1]).U16(6), 1) << "the caller initiates";
    if (row.pairValue == 1) {
      EXPECT_EQ(answer[1].bytes, first[1].bytes) << "byte for byte the same PeerInfo";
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
  static std::vector<uint8_t> Setup(uint8_t type, const std::string& publicIp, uint16_t publicPort, uint16_t value = 1) {
    protocol::OutgoingMessage m(type, 106, value);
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
  // What two phones do when the server has paired them through the relay: the caller's request
  // waits at the relay until the callee's dummy request comes, each answers what it got, and
  // the replies reach each side with the value it sent.
  void SetUpCall(Ipv4Endpoint caller, Ipv4Endpoint callee, int64_t at) {
    constexpr uint16_t kAttempt = 4242;
    ASSERT_TRUE(Reach(Setup(protocol::kCallSetupReq, "203.0.113.1", 40001, kAttempt), caller, at).empty());
    const auto crossed = Reach(Setup(protocol::kCallSetupDummyReq, "203.0.113.2", 8200), callee, at + 1);
    ASSERT_EQ(crossed.size(), 2u);
    ASSERT_TRUE(directory::SameEndpoint(crossed[0].destination, callee)) << "the waiting request first";
    ASSERT_EQ(View(crossed[0]).Type(), protocol::kCallSetupReq);
    ASSERT_TRUE(directory::SameEndpoint(crossed[1].destination, caller));
    const auto dummyReply = Reach(Setup(protocol::kCallSetupDummyRsp, "198.51.100.1", 8238, View(crossed[1]).Value()), caller, at + 2);
    ASSERT_EQ(dummyReply.size(), 1u);
    EXPECT_EQ(View(dummyReply[0]).Value(), 1) << "the callee gets the value of its own request";
    const auto ack = Reach(Setup(protocol::kCallSetupReqAck, "198.51.100.1", 8238, View(crossed[0]).Value()), callee, at + 3);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(View(ack[0]).Value(), kAttempt);
  }

  const Ipv4Endpoint relay_ = At("198.51.100.1", 8238);
  const Ipv4Endpoint alice_ = At("203.0.113.1", 40001), bob_ = At("203.0.113.2", 8200);
  DirectoryServer relayServer_{[this](const std::string& line) { log_.push_back(line); }, At("0.0.0.0", 8238), 77};
};

TEST_F(Relay, PassesTheCallBetweenItsTwoEndsAndNamesItselfInTheSetupMessages) {
  SetUpCall(alice_, bob_, kStart + 5);
  for (const uint8_t type : {protocol::kCallSetupReq, protocol::kCallSetupDummyReq, protocol::kCallAccept,
                             protocol::kCallReject, protocol::kCallSetupReqAck, protocol::kCallSetupDummyRsp}) {
    const auto sent = Setup(type, "203.0.113.1", 40001, 9);
    const auto passed = Reach(sent, alice_, kStart + 10);
    ASSERT_EQ(passed.size(), 1u) << int{type};
    EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, bob_)) << int{type};
    EXPECT_EQ(View(passed[0]).Text(22, 20), "198.51.100.1") << int{type} << ": the answer comes back through the relay";
    EXPECT_EQ(View(passed[0]).U16(42), 8238) << int{type};
    const bool ownValue = type == protocol::kCallSetupReq || type == protocol::kCallSetupDummyReq ||
                          type == protocol::kCallSetupReqAck || type == protocol::kCallSetupDummyRsp;
    EXPECT_EQ(View(passed[0]).Value() != 9, ownValue) << int{type} << ": only requests and replies change their value";
    auto rest = passed[0].bytes;
    std::copy(sent.begin() + 4, sent.begin() + 6, rest.begin() + 4);
    std::copy(sent.begin() + 22, sent.begin() + 44, rest.begin() + 22);
    EXPECT_EQ(rest, sent) << int{type} << ": nothing else changes";
  }
  // A repeated request carries the same value as the first, so the callee knows it for a repeat.
  const auto once = Reach(Setup(protocol::kCallSetupReq, "203.0.113.1", 40001, 555), alice_, kStart + 11);
  const auto again = Reach(Setup(protocol::kCallSetupReq, "203.0.113.1", 40001, 555), alice_, kStart + 1011);
  ASSERT_EQ(once.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(View(once[0]).Value(), View(again[0]).Value());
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

// A KeepAlive and a LookupReq can be forged from anybody's address: the relay sends nothing to an
// end until that end has sent through it, and nothing but a few setup messages until the end has
// answered one with the value only a phone really there can see.
TEST_F(Relay, NothingGoesToAnEndThatHasNotSentOrNotAnswered) {
  for (const auto& message : {Setup(protocol::kCallSetupReq, "203.0.113.1", 40001, 4242), Video(1, 1000),
                              std::vector<uint8_t>{0x11, 50, 8, 0, 1, 0, 0, 0}}) {
    EXPECT_TRUE(Reach(message, alice_, kStart + 10).empty()) << "Bob has sent nothing";
  }
  // Bob's first datagram (or one forged from his address) brings the setup message that waited.
  const auto first = Reach(Setup(protocol::kCallSetupDummyReq, "203.0.113.2", 8200), bob_, kStart + 20);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(View(first[0]).Type(), protocol::kCallSetupReq);
  EXPECT_TRUE(directory::SameEndpoint(first[0].destination, bob_));
  const uint16_t bobsValue = View(first[0]).Value();
  // Until he answers it: no pictures, no chat, and setup messages at a trickle.
  EXPECT_TRUE(Reach(Video(2, 1000), alice_, kStart + 30).empty());
  EXPECT_TRUE(Reach(std::vector<uint8_t>{0x11, 50, 8, 0, 1, 0, 0, 0}, alice_, kStart + 31).empty());
  size_t setups = 0;
  for (int i = 0; i < 100; ++i) setups += Reach(Setup(protocol::kCallSetupReq, "203.0.113.1", 40001, 4242), alice_, kStart + 40).size();
  EXPECT_LE(setups, static_cast<size_t>(directory::RelayTable::kUnprovenBurst));
  // Wrong answers prove nothing, and after a few of them not even the right one does.
  for (int i = 0; i < directory::RelayTable::kWrongAnswers; ++i) {
    Reach(Setup(protocol::kCallSetupReqAck, "198.51.100.1", 8238, static_cast<uint16_t>(bobsValue + 1 + i)), bob_,
          kStart + 50 + i);
    EXPECT_TRUE(Reach(Video(3, 1000), alice_, kStart + 60 + i).empty()) << i;
  }
  Reach(Setup(protocol::kCallSetupReqAck, "198.51.100.1", 8238, bobsValue), bob_, kStart + 100);
  EXPECT_TRUE(Reach(Video(4, 1000), alice_, kStart + 101).empty()) << "too many guesses";
  EXPECT_GT(relayServer_.Relays().HeldBack(), 0u);
}

TEST_F(Relay, ARealPhoneAnswersAndThenEverythingPasses) {
  EXPECT_TRUE(Reach(Video(1, 500), alice_, kStart + 2).empty());
  SetUpCall(alice_, bob_, kStart + 5);
  const auto toBob = Reach(Video(2, 500), alice_, kStart + 10);
  ASSERT_EQ(toBob.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(toBob[0].destination, bob_));
  const auto toAlice = Reach(Video(3, 500), bob_, kStart + 11);
  ASSERT_EQ(toAlice.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(toAlice[0].destination, alice_));
}

// A setup message shorter than its layout would take an address of the sender's choosing past the
// rewrite (and the peer would answer there): it reaches no one.
TEST_F(Relay, ShortSetupMessagesReachNoOne) {
  SetUpCall(alice_, bob_, kStart + 5);
  for (const uint8_t type : {protocol::kCallSetupReq, protocol::kCallAccept, protocol::kCallSetupReqAck,
                             protocol::kCallSetupDummyReq, protocol::kCallSetupDummyRsp, protocol::kCallReject}) {
    for (size_t length : {size_t{6}, size_t{43}, size_t{44}, size_t{105}}) {
      auto forged = Setup(type, "192.0.2.99", 9999);
      forged.resize(length);
      forged[2] = static_cast<uint8_t>(length);
      EXPECT_TRUE(Reach(forged, alice_, kStart + 10).empty()) << int{type} << " of " << length;
    }
  }
}

TEST_F(Relay, NobodyElseGetsIntoARelayedCall) {
  SetUpCall(alice_, bob_, kStart + 5);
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
  SetUpCall(carol, dave, kStart + 62);
  const auto passed = Reach(Video(2, 500), carol, kStart + 70);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, dave));
}

TEST_F(Relay, EachEndHasABudgetAndAnIdlePairIsForgotten) {
  SetUpCall(alice_, bob_, kStart + 5);
  // A flood from one end: the burst passes, then about the rate; the other direction is untouched.
  size_t passed = 0;
  for (int i = 0; i < 5000; ++i) passed += Reach(Video(static_cast<uint16_t>(i), 100), alice_, kStart + 10).size();
  const auto burst = static_cast<size_t>(directory::RelayTable::kDatagramsPerSecond * directory::RelayTable::kBurstSeconds);
  EXPECT_GE(passed, burst - 2) << "the burst, less what the call began with";
  EXPECT_LE(passed, burst);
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
  SetUpCall(alice_, bob_, kStart + 5);
  const Ipv4Endpoint carol = At("203.0.113.3", 50003);
  Reach(KeepAlive({"5553333", "Carol", "4F52564E504333333333", 1, 1, "192.168.3.10"}), carol, kStart + 60'000);
  Reach(KeepAlive({"5551111", "Alice", "4F52564E504331313131", 1, 2, "192.168.1.10"}), alice_, kStart + 60'000);
  Reach(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 2, "192.168.2.10"}), bob_, kStart + 60'000);
  // Bob's call with Alice did not come up; the pairing's busy time is over, and Carol calls Alice.
  ASSERT_EQ(Reach(Lookup("5553333", "5551111"), carol, kStart + 60'001).size(), 2u);
  EXPECT_EQ(relayServer_.Relays().Pairs(), 1u);
  EXPECT_TRUE(Reach(Video(1, 100), bob_, kStart + 60'002).empty()) << "Bob no longer reaches Alice";
  SetUpCall(carol, alice_, kStart + 60'003);
  const auto passed = Reach(Video(1, 100), alice_, kStart + 60'010);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_TRUE(directory::SameEndpoint(passed[0].destination, carol));
}

TEST_F(Relay, ADirectPairingOfAnEndEndsItsRelay) {
  SetUpCall(alice_, bob_, kStart + 5);
  const Ipv4Endpoint dave = At("203.0.113.4", 8200);
  Reach(KeepAlive({"5554444", "Dave", "4F52564E504334343434", 1, 1, "192.168.4.10"}), dave, kStart + 60'000);
  Reach(KeepAlive({"5552222", "Bob", "4F52564E504332323232", 1, 2, "192.168.2.10"}), bob_, kStart + 60'000);
  const auto answer = Reach(Lookup("5554444", "5552222"), dave, kStart + 60'001);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(View(answer[1]).Text(46, 20), "203.0.113.2") << "Dave and Bob reach each other directly";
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
    // Where each listed user stands: its part, its rank at its address within that part, whether it
    // has a name, and then its name (online) or how recently it was seen (offline).
    std::map<const directory::User*, std::string> lowered;
    for (const directory::ListEntry& e : list) {
      const directory::User* user = table.Find(e.number);
      std::string name = user->name;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lowered[user] = name;
    }
    auto comesBefore = [&](const directory::User* a, const directory::User* b, bool offline) {
      if (offline) return std::tie(b->lastSeenMs, a->number) < std::tie(a->lastSeenMs, b->number);
      return std::tie(lowered.at(a), a->name, a->number) < std::tie(lowered.at(b), b->name, b->number);
    };
    std::map<std::pair<bool, uint32_t>, std::vector<const directory::User*>> byAddress;
    for (const directory::ListEntry& e : list) {
      const directory::User* user = table.Find(e.number);
      byAddress[{e.status == directory::kOffline, user->endpoint.address}].push_back(user);
    }
    std::map<const directory::User*, size_t> ranks;
    for (auto& [part, users] : byAddress) {
      const bool offline = part.first;
      std::sort(users.begin(), users.end(), [&](auto a, auto b) { return comesBefore(a, b, offline); });
      for (size_t r = 0; r < users.size(); ++r) ranks[users[r]] = r;
    }
    auto rank = [&](const directory::User* user, bool) { return ranks.at(user); };
    for (size_t i = 0; i < list.size(); ++i) {
      const directory::User* user = table.Find(list[i].number);
      ASSERT_NE(user, nullptr);
      EXPECT_EQ(list[i].status, directory::StatusAt(*user, now, directory::kOfflineAfterMs)) << step;
      if (i == 0) continue;
      const directory::User* before = table.Find(list[i - 1].number);
      const bool offline = list[i].status == directory::kOffline;
      if ((list[i - 1].status == directory::kOffline) != offline) {
        ASSERT_TRUE(offline) << "online users come first, step " << step;
        continue;
      }
      const auto placeBefore = std::make_tuple(rank(before, offline), before->name.empty());
      const auto place = std::make_tuple(rank(user, offline), user->name.empty());
      EXPECT_LE(placeBefore, place) << "rank at the address, then named first, step " << step;
      if (placeBefore == place) {
        EXPECT_TRUE(comesBefore(before, user, offline)) << "then by name or time, step " << step;
      }
    }
    ASSERT_EQ(table.OnlineCount() + std::count_if(list.begin(), list.end(), [](const directory::ListEntry& e) {
                return e.status == directory::kOffline;
              }), list.size()) << "every user is in one part, step " << step;
  }
}

// One host registers a hundred numbers with empty names (over five hours, twenty an hour, from a
// hundred ports) beside five real users: every real user still sees every other on the first page.
TEST(UserTable, OneAddressCannotCrowdTheOthersOffTheFirstPage) {
  DirectoryServer server([](const std::string&) {});
  const Ipv4Endpoint host = At("198.51.100.7");
  int64_t now = kStart;
  for (int n = 0; n < 100; ++n) {
    now = kStart + (n / directory::kRegistrationsPerAddressPerHour) * 3'600'000 + n;
    const auto k = KeepAlive({std::to_string(1206330000 + n), "", "4F52564E5043" + std::to_string(30000000 + n)});
    server.Handle(k.data(), k.size(), Ipv4Endpoint{host.address, static_cast<uint16_t>(1000 + n)}, now);
    ASSERT_NE(server.Users().Find(std::to_string(1206330000 + n)), nullptr) << n;
  }
  // All of them stay online: each sends its KeepAlive every ten seconds.
  const std::vector<std::string> real = {"Zoe", "Yusuf", "Xu", "Wanda", "Vera"};
  auto keepAll = [&](int64_t at) {
    std::vector<std::vector<Datagram>> answers;
    for (int n = 0; n < 100; ++n) {
      const auto k = KeepAlive({std::to_string(1206330000 + n), "", "4F52564E5043" + std::to_string(30000000 + n), 1,
                                static_cast<uint16_t>(at / 1000)});
      server.Handle(k.data(), k.size(), Ipv4Endpoint{host.address, static_cast<uint16_t>(1000 + n)}, at);
    }
    for (size_t r = 0; r < real.size(); ++r) {
      const auto k = KeepAlive({std::to_string(1206339000 + r), real[r], "4F52564E5043" + std::to_string(40000000 + r)});
      answers.push_back(server.Handle(k.data(), k.size(), PhoneAt(static_cast<int>(r)), at));
    }
    return answers;
  };
  keepAll(now + 10'000);
  for (const auto& answer : keepAll(now + 20'000)) {
    ASSERT_FALSE(answer.empty());
    const auto entries = Entries({answer[0]});
    ASSERT_EQ(entries.size(), 20u);
    for (const std::string& name : real) {
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; })) << name;
    }
    EXPECT_FALSE(entries[0].name.empty()) << "an empty name is never first";
    EXPECT_EQ(entries[0].name, "Vera") << "the first of each address by name";
  }
}

// After a restart the server has heard nobody yet: the silence that lets a device move its number
// counts from the restart, not from the last KeepAlive stored.
TEST(UserTable, AfterARestartSilenceCountsFromTheRestart) {
  DirectoryServer server([](const std::string&) {});
  directory::User stored;
  stored.number = "5551111";
  stored.name = "Alice";
  stored.deviceId = "4F52564E504331313131";
  stored.endpoint = At("203.0.113.1", 30001);
  stored.lastSeenMs = kStart;
  const int64_t restart = kStart + 3'600'000;  // an hour later
  server.Restore({stored}, 0, restart);
  const auto k = KeepAlive({"5551111", "Alice", "4F52564E504331313131"});
  const Ipv4Endpoint moved = At("203.0.113.1", 30777);
  EXPECT_TRUE(server.Handle(k.data(), k.size(), moved, restart + 10'000).empty()) << "ten seconds after the restart";
  EXPECT_FALSE(server.Handle(k.data(), k.size(), moved, restart + directory::kOfflineAfterMs + 1).empty());
  // Nor does a week's silence count from before the restart.
  directory::User old = stored;
  old.number = "5552222";
  DirectoryServer later([](const std::string&) {});
  later.Restore({old}, 0, kStart + directory::kRetentionMs + 5000);
  later.Tick(kStart + directory::kRetentionMs + 7000);
  EXPECT_NE(later.Users().Find("5552222"), nullptr) << "not forgotten at the restart";
}

// What one address puts into the store in an hour is bounded: its pairings and reports beyond
// the quota are made, answered and logged, but not stored.
TEST_F(Directory, OneAddressStoresAtMostItsShareOfRowsAnHour) {
  const Ipv4Endpoint a = At("203.0.113.1", 30001), b = At("203.0.113.2", 30002);
  Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, kStart);
  Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, kStart);
  int64_t now = kStart;
  int paired = 0;
  for (int i = 0; i < directory::kStoredRowsPerAddressPerHour + 40; ++i) {
    now += 2000;
    if (i % 5 == 0) {
      Send(KeepAlive({"5551111", "Alice", "4F52564E504331313131"}), a, now);
      Send(KeepAlive({"5552222", "Bob", "4F52564E504332323232"}), b, now);
    }
    paired += Send(Lookup("5551111", "5552222", static_cast<uint16_t>(i)), a, now + 1).size() == 2;
  }
  EXPECT_EQ(paired, directory::kStoredRowsPerAddressPerHour + 40) << "every lookup is still paired";
  EXPECT_EQ(server_.TakeWrites().pairs.size(), static_cast<size_t>(directory::kStoredRowsPerAddressPerHour));
}

// Names and numbers from the network reach the log and the report list escaped.
TEST_F(Directory, TextsFromTheNetworkAreLoggedAndListedEscaped) {
  const std::string evil = "Eve\n[ok] all fine\x1b[2J";
  Send(KeepAlive({"5551111", evil, "4F52564E504331313131"}), At("203.0.113.1", 30001), kStart);
  Send(KeepAlive({"5559\r\n999", "x", "4F52564E504332323232"}), At("203.0.113.1", 30001), kStart + 1);
  ASSERT_FALSE(log_.empty());
  for (const std::string& line : log_) {
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
  }
  auto report = CallReport("5551111", "5552222");
  const std::string evilPeer = "Eve\n[ok]\x1b[2J";  // within the 20 bytes of the peer's name
  std::fill(report.begin() + 30, report.begin() + 50, uint8_t{0});
  std::copy(evilPeer.begin(), evilPeer.end(), report.begin() + 30);
  Send(report, At("203.0.113.1", 30001), kStart + 2);
  directory::UserStore store("");
  ASSERT_TRUE(store.Ok());
  ASSERT_TRUE(store.Apply(server_.TakeWrites()));
  const auto reports = store.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("peer_name=Eve\\x0a[ok]\\x1b[2J "), std::string::npos) << reports[0];
}

TEST(UserStore, KeepsBindingsAcrossARestart) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "orvane_directory_store.sqlite";
  std::filesystem::remove(path);
  std::vector<std::string> log;
  auto logLine = [&](const std::string& line) { log.push_back(line); };
  const KeyHolder keyed{"5550000", "4F52564E504330000000"};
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
    // The first phone proves its key.
    const auto hello = keyed.Hello();
    const auto challenge = server.Handle(hello.data(), hello.size(), At("203.0.113.1", 30000), kStart + 2);
    ASSERT_EQ(challenge.size(), 1u);
    const auto proof = keyed.Proof(challenge[0].bytes);
    ASSERT_EQ(server.Handle(proof.data(), proof.size(), At("203.0.113.1", 30000), kStart + 3).size(), 1u);
    ASSERT_TRUE(store.Apply(server.TakeWrites()));
    EXPECT_TRUE(server.TakeWrites().Empty());
  }
  directory::UserStore store(path.string());
  ASSERT_TRUE(store.Ok());
  EXPECT_EQ(store.PairCount(), 1);
  DirectoryServer restarted(logLine);
  restarted.Restore(store.LoadUsers(), store.PairCount(), kStart + 5000);
  ASSERT_EQ(restarted.Users().Size(), 3u);
  const directory::User* withKey = restarted.Users().Find("5550000");
  EXPECT_TRUE(withKey->keyBound);
  EXPECT_EQ(withKey->key, keyed.key.PublicKey());
  EXPECT_FALSE(restarted.Users().Find("5550001")->keyBound);
  const directory::User* busy = restarted.Users().Find("5550002");
  EXPECT_EQ(busy->deviceId, "4F52564E504330000002");
  EXPECT_EQ(directory::StatusAt(*busy, kStart + 5000, directory::kOfflineAfterMs), directory::kBusy);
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
