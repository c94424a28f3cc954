// Two call sessions over fakes that make private calls: the handshake between them as their
// messages cross (some lost), what each side then seals, holds back or sends in clear, and what
// each person is told: private, checked, a key that changed, a call that lost its privacy.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "call/call_session.h"
#include "core/phone_state.h"
#include "secure/peer_keys.h"
#include "tests/support/fake_call_ports.h"

namespace {

using call::CallSession;
using call::Privacy;
using ui::BoxAnswer;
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

// One phone: a session over fakes with its device key, its book of peers' keys and its own number.
struct PrivatePhone {
  PrivatePhone(std::string ownNumber, std::string name, uint8_t keySeed, bool makesPrivateCalls = true)
      : number(std::move(ownNumber)),
        userName(std::move(name)),
        key(secure::DeviceKey::FromSeed(Seed(keySeed))),
        session(ports.phone, Wired(makesPrivateCalls)) {}
  call::Ports Wired(bool makesPrivateCalls) {
    own.deviceKey = &key;
    own.deviceIdHex = number == kAliceNumber ? "A1A1A1A1A1A1A1A1A1A1" : "B2B2B2B2B2B2B2B2B2B2";
    own.peerKeys = &book;
    if (makesPrivateCalls) ports.privateCalls = &own;
    ports.phone.own.phoneNumber.Set(number);
    ports.phone.own.userName.Set(userName);
    return ports.Ports();
  }
  void Handle(const call::Event& e) {
    session.Handle(e);
    ports.loop.RunPosted();
  }
  void Advance(int64_t ms) { ports.loop.Advance(ms, session); }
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

  // relayMask: what a relay between them does to the request's header value (it changes it).
  uint16_t Dial(uint16_t relayMask = 0) {
    alice.Handle(call::PlaceCall{kBobNumber, "Bob"});
    alice.Handle(call::PeerInfoArrived{
        protocol::PeerInfoFields{true, kBobNumber, "Bob", 31, "198.51.100.9", 40001, "203.0.113.7", 40000}});
    bob->Handle(call::PeerInfoArrived{
        protocol::PeerInfoFields{false, kAliceNumber, "Alice", 32, "203.0.113.7", 40000, "198.51.100.9", 40001}});
    const uint16_t value = alice.ports.transport.Of("CallSetupReq").back().value;
    protocol::OutgoingMessage request(protocol::kCallSetupReq, protocol::setup::kLength,
                                      static_cast<uint16_t>(value ^ relayMask));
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

  // Both phones' peer-holding times pass, so that the next Dial is a new call.
  void Later() {
    alice.ports.loop.Advance(20000, alice.session);
    bob->ports.loop.Advance(20000, bob->session);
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
    alice.Advance(call::kHandshakeRepeatMs.value);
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
  alice.Advance(call::kHandshakeWaitMs.value);
  EXPECT_TRUE(alice.session.CallUp());
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Clear);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::None);
  EXPECT_TRUE(alice.ports.alerts.boxes.empty());
}

// A man in the middle strips the handshake toward a number that was private before: both sides
// hold the call's messages back from the setup on, and only the person's "go on" lets them out in
// clear; who ends the call instead has sent nothing of it but the release.
class StrippedHandshake : public PrivateCall, public ::testing::WithParamInterface<BoxAnswer> {};

TEST_P(StrippedHandshake, NothingOfTheCallLeavesInClearUntilThePersonAgrees) {
  alice.book.Remember(kBobNumber, bob->key.PublicKey());
  bob->book.Remember(kAliceNumber, alice.key.PublicKey());
  Dial();
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding) << "held from the setup on";
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Holding);
  Carry([](protocol::OutgoingMessage&) { return false; }, [](protocol::OutgoingMessage&) { return false; });
  Answer();
  alice.Advance(call::kHandshakeWaitMs.value);
  bob->Advance(call::kHandshakeWaitMs.value);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::NotPrivate);
  ASSERT_FALSE(alice.ports.alerts.boxes.empty());
  EXPECT_EQ(alice.ports.alerts.boxes.back().kind, "ask");
  EXPECT_NE(alice.ports.alerts.boxes.back().text.find("earlier calls with this number were"), std::string::npos);
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding) << "the question is open: nothing goes yet";
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Holding);

  const BoxAnswer answer = GetParam();
  alice.ports.alerts.AnswerQuestion(answer);
  alice.ports.loop.RunPosted();
  switch (answer) {
    case BoxAnswer::No:
      EXPECT_TRUE(alice.session.CallUp());
      EXPECT_EQ(alice.ports.transport.sealing, Sealing::Clear) << "Alice said to go on";
      EXPECT_EQ(bob->ports.transport.sealing, Sealing::Holding) << "Bob has not said so";
      break;
    case BoxAnswer::Yes:
      EXPECT_FALSE(alice.session.CallUp());
      EXPECT_EQ(alice.ports.media.stops, 1);
      ASSERT_EQ(alice.ports.transport.releaseSealing.size(), 1u);
      EXPECT_EQ(alice.ports.transport.releaseSealing[0], Sealing::Clear) << "the release, after the media stopped";
      break;
    default:
      EXPECT_TRUE(alice.session.CallUp());
      EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding) << "a box closed is no agreement";
      break;
  }
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, bob->key.PublicKey()), secure::KeyStanding::Same);
}

INSTANTIATE_TEST_SUITE_P(Answers, StrippedHandshake, ::testing::Values(BoxAnswer::No, BoxAnswer::Yes, BoxAnswer::Closed));

TEST_F(PrivateCall, ThroughARelayThatChangesTheRequestsValueTheCallIsStillPrivate) {
  const uint16_t value = Dial(0x5A3C);
  Carry();
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Sealed);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Sealed);
  EXPECT_EQ(bob->ports.transport.sealedValue, value) << "bound to the Commit's value, which the relay leaves";
  Answer();
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::Private);
  EXPECT_EQ(bob->session.PrivacyShown().privacy, Privacy::Private);
  EXPECT_EQ(alice.session.PrivacyShown().check, bob->session.PrivacyShown().check);
  EXPECT_TRUE(alice.ports.alerts.boxes.empty());
}

// Someone posing as Alice (her address on the path, another key) begins one handshake for Bob's
// prompt; a second Commit, for the same request or a new one, gets no second guess at the check.
TEST_F(PrivateCall, TheCalleeRunsOneHandshakeAPrompt) {
  Dial();
  const secure::DeviceKey malloryKey = secure::DeviceKey::FromSeed(Seed(7));
  const auto mallorysCommit = [&](uint16_t value) {
    secure::CallBinding binding;
    binding.callValue = value;
    binding.ownNumber = kAliceNumber;
    binding.peerNumber = kBobNumber;
    binding.ownDeviceIdHex = "C3C3C3C3C3C3C3C3C3C3";
    return *secure::Handshake(malloryKey, binding).Start();
  };
  const protocol::OutgoingMessage first = mallorysCommit(1111);
  bob->Handle(Arrived(first, kAliceAt));
  const std::vector<protocol::OutgoingMessage> key = bob->TakeHandshake();
  ASSERT_EQ(key.size(), 1u) << "the first Commit of the prompt is answered";
  bob->Handle(Arrived(mallorysCommit(2222), kAliceAt));
  bob->Handle(Arrived(mallorysCommit(1111), kAliceAt));
  for (const protocol::OutgoingMessage& m : alice.TakeHandshake()) bob->Handle(Arrived(m, kAliceAt));
  EXPECT_TRUE(bob->TakeHandshake().empty()) << "no second handshake for the same prompt";
  bob->Handle(Arrived(first, kAliceAt));
  const std::vector<protocol::OutgoingMessage> again = bob->TakeHandshake();
  ASSERT_EQ(again.size(), 1u) << "the first Commit repeated gets its Key again";
  EXPECT_TRUE(std::equal(key[0].bytes.begin(), key[0].bytes.begin() + key[0].length, again[0].bytes.begin()));
}

// A man in the middle takes one call with his own key; Alice ends it as the warning says. Bob's
// checked key stays hers: the next direct call shows checked without a warning, and the next call
// through the man in the middle warns again. Only "go on" takes a changed key.
TEST_F(PrivateCall, AChangedKeyIsStoredOnlyWhenThePersonGoesOnWithIt) {
  const secure::DeviceKey realBobKey = bob->key;
  const secure::DeviceKey mallory = secure::DeviceKey::FromSeed(Seed(9));
  alice.book.MarkChecked(kBobNumber, realBobKey.PublicKey());
  const auto callWith = [&](const secure::DeviceKey& key) {
    Later();
    bob->key = key;
    alice.ports.alerts.boxes.clear();
    Dial();
    Carry();
    Answer();
  };

  callWith(mallory);
  EXPECT_TRUE(alice.session.PrivacyShown().keyChanged);
  alice.ports.alerts.AnswerQuestion(BoxAnswer::Yes);
  alice.ports.loop.RunPosted();
  EXPECT_FALSE(alice.session.CallUp());
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, realBobKey.PublicKey()), secure::KeyStanding::Checked);

  callWith(realBobKey);
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::PrivateChecked);
  EXPECT_TRUE(alice.ports.alerts.boxes.empty());
  Release();

  callWith(mallory);
  EXPECT_TRUE(alice.session.PrivacyShown().keyChanged) << "warned again";
  alice.ports.alerts.AnswerQuestion(BoxAnswer::Closed);
  alice.ports.loop.RunPosted();
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, realBobKey.PublicKey()), secure::KeyStanding::Checked);
  Release();

  callWith(mallory);
  alice.ports.alerts.AnswerQuestion(BoxAnswer::No);
  alice.ports.loop.RunPosted();
  EXPECT_TRUE(alice.session.CallUp());
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, mallory.PublicKey()), secure::KeyStanding::Same) << "taken on the No";
}

TEST_F(PrivateCall, AHandshakeThatBeganButNeverFinishedHoldsTheCallBackThenSaysSo) {
  Dial();
  // Bob's Key arrives; Alice's Reveal never does.
  Carry([](protocol::OutgoingMessage& m) { return protocol::PrivateCallKind(m.View()) == protocol::private_call::kCommit; });
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding);
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Holding);
  Answer();
  EXPECT_EQ(alice.ports.transport.sealing, Sealing::Holding) << "the handshake gets its moment";
  alice.Advance(call::kHandshakeWaitMs.value);
  bob->Advance(call::kHandshakeWaitMs.value);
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

  Later();
  Dial();
  Carry();
  Answer();
  EXPECT_EQ(alice.session.PrivacyShown().privacy, Privacy::PrivateChecked);
  EXPECT_EQ(bob->session.PrivacyShown().privacy, Privacy::Private) << "Bob never checked Alice's key";
  Release();
  ASSERT_FALSE(alice.ports.transport.releaseSealing.empty());
  EXPECT_EQ(alice.ports.transport.releaseSealing.back(), Sealing::Sealed) << "a sealed call's release goes sealed";

  // Bob's number comes from another device now.
  Later();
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

// Pictures that differ mean someone in between: the key this call brought goes, and the number's
// earlier entry (none, or a checked key) is what stays.
TEST_F(PrivateCall, ChecksThatDifferAskWhetherToEndTheCallAndKeepTheEarlierKey) {
  Dial();
  Carry();
  Answer();
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, bob->key.PublicKey()), secure::KeyStanding::Same) << "a first key, on trust";
  alice.Handle(call::CheckCompared{false});
  ASSERT_FALSE(alice.ports.alerts.boxes.empty());
  EXPECT_NE(alice.ports.alerts.boxes.back().text.find("The pictures differ"), std::string::npos);
  EXPECT_FALSE(alice.book.WasPrivate(kBobNumber));
  alice.ports.alerts.AnswerQuestion(BoxAnswer::No);
  alice.ports.loop.RunPosted();
  Release();

  const secure::DeviceKey checkedKey = bob->key;
  alice.book.MarkChecked(kBobNumber, checkedKey.PublicKey());
  Later();
  bob->key = secure::DeviceKey::FromSeed(Seed(9));
  Dial();
  Carry();
  Answer();
  alice.ports.alerts.AnswerQuestion(BoxAnswer::No);  // goes on with the changed key
  alice.ports.loop.RunPosted();
  alice.Handle(call::CheckCompared{false});
  EXPECT_EQ(alice.book.StandingOf(kBobNumber, checkedKey.PublicKey()), secure::KeyStanding::Checked);
}

TEST_F(PrivateCall, HandshakeMessagesFromAnyoneButThePeerChangeNothing) {
  Dial();
  const platform::Ipv4Endpoint stranger = At("192.0.2.66", 40000);
  for (const protocol::OutgoingMessage& m : alice.TakeHandshake()) bob->Handle(Arrived(m, stranger));
  EXPECT_TRUE(bob->TakeHandshake().empty());
  EXPECT_EQ(bob->ports.transport.sealing, Sealing::Clear);
}

}  // namespace
