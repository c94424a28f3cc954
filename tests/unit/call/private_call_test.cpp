// Two call sessions over fakes that make private calls: the handshake between them as their
// messages cross (some lost), what each side then seals, holds back or sends in clear, and what
// each person is told: private, checked, a key that changed, a call that lost its privacy.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "call/call_session.h"
#include "core/process_state.h"
#include "secure/peer_keys.h"
#include "tests/support/fake_call_ports.h"

namespace {

using call::CallSession;
using call::Privacy;
using platform::BoxAnswer;
using testing_support::FakeCallPorts;
using Sealing = testing_support::FakeTransport::Sealing;

platform::Ipv4Endpoint At(const std::string& ip, uint16_t port) {
  uint32_t address = 0;
  platform::ParseIpv4(ip, &address);
  return platform::Ipv4Endpoint{address, port};
}

constexpr const char* kAliceNumber = "12063331234";
constexpr const char* kBobNumber = "12063335678";
const platform::Ipv4Endpoint kAliceAt = At("203.0.113.7", 40000);
const platform::Ipv4Endpoint kBobAt = At("198.51.100.9", 40001);

std::array<uint8_t, 32> Seed(uint8_t first) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first * 7 + i);
  return seed;
}

// One phone: a session over fakes with its device key and its book of peers' keys. The process
// state holds one own number, so each phone puts its own there before it acts.
struct PrivatePhone {
  PrivatePhone(std::string ownNumber, std::string name, uint8_t keySeed, bool makesPrivateCalls = true)
      : number(std::move(ownNumber)),
        userName(std::move(name)),
        key(secure::DeviceKey::FromSeed(Seed(keySeed))),
        session(Wired(makesPrivateCalls)) {}
  call::Ports Wired(bool makesPrivateCalls) {
    own.deviceKey = &key;
    own.deviceIdHex = number == kAliceNumber ? "A1A1A1A1A1A1A1A1A1A1" : "B2B2B2B2B2B2B2B2B2B2";
    own.peerKeys = &book;
    if (makesPrivateCalls) ports.privateCalls = &own;
    return ports.Ports();
  }
  void Handle(const call::Event& e) {
    Become();
    session.Handle(e);
    ports.loop.RunPosted();
  }
  void Advance(int64_t ms) {
    Become();
    ports.loop.Advance(ms, session);
  }
  void Become() const {
    g_ownPhoneNumber.Set(number);
    g_ownUserName.Set(userName);
  }
  // The handshake messages sent since the last take.
  std::vector<protocol::OutgoingMessage> TakeHandshake() {
    std::vector<protocol::OutgoingMessage> taken = std::move(ports.transport.handshakeSent);
    ports.transport.handshakeSent.clear();
    return taken;
  }

  std::string number, userName;
  secure::DeviceKey key;
  secure::PeerKeyBook book{""};
  call::PrivateCalls own;
  FakeCallPorts ports;
  CallSession session;
};

call::HandshakeMessageArrived Arrived(const protocol::OutgoingMessage& m, platform::Ipv4Endpoint from) {
  call::HandshakeMessageArrived e;
  std::copy_n(m.bytes.begin(), e.message.size(), e.message.begin());
  e.size = m.length;
  e.from = call::Origin{net::Transport::Udp, from, false};
  return e;
}

// Alice (caller, 203.0.113.7:40000) calls Bob (198.51.100.9:40001) through the directory server.
class PrivateCall : public ::testing::Test {
 protected:
  void SetUp() override { core::ResetProcessState(); }

  // What a path does to each handshake message: deliver, drop or change it.
  using Path = std::function<bool(protocol::OutgoingMessage&)>;
  static bool Deliver(protocol::OutgoingMessage&) { return true; }

  // Carries the handshake messages each side has sent to the other, as the path lets them.
  void Carry(const Path& aliceToBob = Deliver, const Path& bobToAlice = Deliver) {
    for (int round = 0; round < 8; ++round) {
      for (protocol::OutgoingMessage m : alice.TakeHandshake()) {
        if (aliceToBob(m)) bob->Handle(Arrived(m, kAliceAt));
      }
      for (protocol::OutgoingMessage m : bob->TakeHandshake()) {
        if (bobToAlice(m)) alice.Handle(Arrived(m, kBobAt));
      }
    }
  }

  uint16_t Dial() {
    alice.Handle(call::PlaceCall{kBobNumber, "Bob"});
    alice.Handle(call::PeerInfoArrived{
        protocol::PeerInfoFields{true, kBobNumber, "Bob", 31, "198.51.100.9", 40001, "203.0.113.7", 40000}});
    bob->Handle(call::PeerInfoArrived{
        protocol::PeerInfoFields{false, kAliceNumber, "Alice", 32, "203.0.113.7", 40000, "198.51.100.9", 40001}});
    const uint16_t value = alice.ports.transport.Of("CallSetupReq").back().value;
    protocol::OutgoingMessage request(protocol::kCallSetupReq, protocol::setup::kLength, value);
    request.PutText(protocol::setup::kPhoneNumber, 16, kAliceNumber);
    request.PutText(protocol::setup::kPublicIp, 20, "203.0.113.7");
    request.PutU16(protocol::setup::kPublicPort, 40000);
    request.PutText(protocol::setup::kUserName, 32, "Alice");
    request.PutU16(protocol::setup::kFormatCode, protocol::setup::kFormatWithSize);
    request.PutU16(protocol::setup::kWidth, 176);
    request.PutU16(protocol::setup::kHeight, 144);
    call::SetupRequestArrived arrived;
    std::copy_n(request.bytes.begin(), arrived.request.size(), arrived.request.begin());
    arrived.from = call::Origin{net::Transport::Udp, kAliceAt, false};
    bob->Handle(arrived);
    alice.Handle(call::SetupAcknowledged{call::Origin{net::Transport::Udp, kBobAt, false}});
    return value;
  }

  // Bob says Yes; a second later his CallAccept reaches Alice.
  void Answer() {
    bob->ports.alerts.AnswerPrompt(BoxAnswer::Yes);
    bob->Advance(1000);
    alice.Handle(call::CallAcceptArrived{protocol::SetupBody{kBobNumber, "198.51.100.9", 40001, "Bob", 1005, 176, 144},
                                         call::Origin{net::Transport::Udp, kBobAt, false}});
  }

  void Release() {
    alice.Handle(call::ReleaseCommand{});
    alice.ports.alerts.AnswerQuestion(BoxAnswer::Yes);
    alice.ports.loop.RunPosted();
    bob->Handle(call::CallReleaseArrived{call::Origin{net::Transport::Udp, kAliceAt, false}});
  }

  PrivatePhone alice{kAliceNumber, "Alice", 1};
  std::unique_ptr<PrivatePhone> bob = std::make_unique<PrivatePhone>(kBobNumber, "Bob", 2);
};

TEST_F(PrivateCall, TwoOrvanePhonesSealTheirCallWithMirroredKeysAndShowTheSameCheck) {
  const uint16_t value = Dial();
  Carry();
  // Sealed before the call is up: nothing of it ever goes in clear.
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Sealed);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Sealed);
  EXPECT_EQ(alice.ports.transport.sealedValue, value);
  EXPECT_EQ(bob->ports.transport.sealedValue, value);
  EXPECT_EQ(alice.ports.transport.sealingPeer.address, kBobAt.address);
  EXPECT_EQ(bob->ports.transport.sealingPeer.port, kAliceAt.port);
  EXPECT_EQ(alice.ports.transport.sealKeys.first, bob->ports.transport.sealKeys.second);
  EXPECT_EQ(alice.ports.transport.sealKeys.second, bob->ports.transport.sealKeys.first);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::None) << "told when the call is up";

  Answer();
  ASSERT_TRUE(alice.session.CallUp());
  ASSERT_TRUE(bob->session.CallUp());
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::Private);
  EXPECT_EQ(bob->session.PrivacyShown().privacy, Privacy::Private);
  EXPECT_EQ(alice.session.PrivacyShown().check, bob->session.PrivacyShown().check);
  EXPECT_TRUE(alice.ports.alerts.boxes.empty());
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, bob->key.PublicKey()), secure::KeyStanding::Same);

  Release();
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Clear);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Clear);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::None);
  EXPECT_EQ(bob->session.PrivacyShown().privacy, Privacy::None);
}

TEST_F(PrivateCall, LostHandshakeMessagesAreSentAgainUntilTheyArrive) {
  Dial();
  int commits = 0, reveals = 0, keys = 0;
  const Path aliceToBob = [&](protocol::OutgoingMessage& m) {
    const uint8_t kind = protocol::PrivateCallKind(m.View());
    if (kind == protocol::private_call::kCommit) return ++commits > 2;
    return ++reveals > 1;
  };
  const Path bobToAlice = [&](protocol::OutgoingMessage& m) {
    return protocol::PrivateCallKind(m.View()) != protocol::private_call::kKey || ++keys > 1;
  };
  for (int i = 0; i < 8; ++i) {
    Carry(aliceToBob, bobToAlice);
    alice.Advance(call::kHandshakeRepeatMs);
  }
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Sealed);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Sealed);
  EXPECT_FALSE(alice.ports.loop.Running(call::kHandshakeRepeatTimer)) << "repeats end when the handshake does";
  Answer();
  EXPECT_EQ(alice.session.PrivacyShown().check, bob->session.PrivacyShown().check);
}

TEST_F(PrivateCall, APhoneWithoutPrivateCallsGetsAnOrdinaryCallAndNobodyIsAlarmed) {
  bob = std::make_unique<PrivatePhone>(kBobNumber, "Bob", 2, false);
  Dial();
  Carry();
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Clear) << "nothing held back for a phone that never answered";
  Answer();
  alice.Advance(call::kHandshakeWaitMs);
  EXPECT_TRUE(alice.session.CallUp());
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Clear);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::None);
  EXPECT_TRUE(alice.ports.alerts.boxes.empty());
}

TEST_F(PrivateCall, AStrippedHandshakeWithANumberThatWasPrivateBeforeIsShownAsADowngrade) {
  alice.book.Remember(kBobNumber, bob->key.PublicKey());
  Dial();
  Carry([](protocol::OutgoingMessage&) { return false; }, [](protocol::OutgoingMessage&) { return false; });
  Answer();
  alice.Advance(call::kHandshakeWaitMs);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::NotPrivate);
  ASSERT_FALSE(alice.ports.alerts.boxes.empty());
  EXPECT_EQ(alice.ports.alerts.boxes.back().kind, "ask");
  EXPECT_NE(alice.ports.alerts.boxes.back().text.find("earlier calls with this number were"), std::string::npos);
  // Alice ends it.
  alice.ports.alerts.AnswerQuestion(BoxAnswer::Yes);
  alice.ports.loop.RunPosted();
  EXPECT_FALSE(alice.session.CallUp());
  EXPECT_EQ(alice.ports.transport.Of("CallRelease").size(), 1u);
}

TEST_F(PrivateCall, AHandshakeThatBeganButNeverFinishedHoldsTheCallBackThenSaysSo) {
  Dial();
  // Bob's Key arrives; Alice's Reveal never does.
  Carry([](protocol::OutgoingMessage& m) { return protocol::PrivateCallKind(m.View()) == protocol::private_call::kCommit; });
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Holding);
  Answer();
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding) << "the handshake gets its moment";
  alice.Advance(call::kHandshakeWaitMs);
  bob->Advance(call::kHandshakeWaitMs);
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Clear);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Clear);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::NotPrivate);
  ASSERT_FALSE(alice.ports.alerts.boxes.empty());
  EXPECT_EQ(alice.ports.alerts.boxes.back().text, "This call could not be made private. It goes on as an ordinary call.");
}

TEST_F(PrivateCall, AKeyCheckedOnceIsShownAsCheckedInLaterCallsAndAnotherKeyIsQuestioned) {
  Dial();
  Carry();
  Answer();
  alice.Handle(call::CheckCompared{true});
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::PrivateChecked);
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, bob->key.PublicKey()), secure::KeyStanding::Checked);
  Release();

  alice.ports.loop.Advance(20000, alice.session);
  bob->ports.loop.Advance(20000, bob->session);
  Dial();
  Carry();
  Answer();
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::PrivateChecked);
  EXPECT_EQ(bob->session.PrivacyShown().privacy, Privacy::Private) << "Bob never checked Alice's key";
  Release();

  // Bob's number comes from another device now.
  alice.ports.loop.Advance(20000, alice.session);
  bob->ports.loop.Advance(20000, bob->session);
  PrivatePhone newBob{kBobNumber, "Bob", 9};
  bob->key = newBob.key;
  Dial();
  Carry();
  Answer();
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::Private);
  EXPECT_TRUE(alice.session.PrivacyShown().keyChanged);
  ASSERT_FALSE(alice.ports.alerts.boxes.empty());
  EXPECT_NE(alice.ports.alerts.boxes.back().text.find("another key"), std::string::npos);
}

TEST_F(PrivateCall, ChecksThatDifferAskWhetherToEndTheCall) {
  Dial();
  Carry();
  Answer();
  alice.Handle(call::CheckCompared{false});
  ASSERT_FALSE(alice.ports.alerts.boxes.empty());
  EXPECT_NE(alice.ports.alerts.boxes.back().text.find("The pictures differ"), std::string::npos);
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, bob->key.PublicKey()), secure::KeyStanding::Same);
}

TEST_F(PrivateCall, HandshakeMessagesFromAnyoneButThePeerChangeNothing) {
  Dial();
  const platform::Ipv4Endpoint stranger = At("192.0.2.66", 40000);
  for (const protocol::OutgoingMessage& m : alice.TakeHandshake()) bob->Handle(Arrived(m, stranger));
  EXPECT_TRUE(bob->TakeHandshake().empty());
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Clear);
}

}  // namespace
