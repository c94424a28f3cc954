// Byte-exact layouts of every message, and the receiver's reading rules.
#include "protocol/wire_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using protocol::MessageView;
using protocol::OutgoingMessage;

// Takes ints so that values above 127, such as 0xbe, can be listed without a cast at each use. The
// cast to char keeps the low eight bits, so one value makes exactly one byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A text field as it must stand: the text, then zeros to the field's width.
std::string Field(const std::string& text, size_t width) {
  // The cut comes before the padding, so the result is always exactly width bytes. "hello, are you
  // there?" has 21 characters and gets three zeros in a field of 24. A text that fills the width
  // is left without a terminator, so a cut field's expected bytes need a shorter text.
  std::string s = text.substr(0, width);
  s.resize(width, '\0');
  return s;
}

// Low byte first, as the protocol's 16-bit fields stand: 40000 is 0x9C40 and gives 40 9C.
std::string U16(int v) { return Bytes({v & 0xff, (v >> 8) & 0xff}); }

// The offset counts from the start of the message, header included. The length of bytes decides
// how much is compared, so a wrong padding byte fails as surely as a wrong letter.
struct FieldCheck {
  size_t offset;
  std::string bytes;
};

// One row of the layout table: a builder and what its message must hold. length, type and value
// are checked against the header, fields against the body. Body bytes that no field names are not
// compared, so a new field needs its own entry.
struct LayoutCase {
  const char* name;
  // A function rather than a finished message, so that building happens inside the loop, under the
  // trace that names the case.
  std::function<OutgoingMessage()> build;
  size_t length;
  int type;
  int value;
  std::vector<FieldCheck> fields;
};

const protocol::SetupFields kAlice{"5551234", "203.0.113.7", 40000, "Alice Signer", 1005};
// The device id has 20 hex digits, one less than its 21-byte field, so the table can check for the
// zero at offset 113. The closing false is inCall, which goes out as status 1.
const protocol::KeepAliveFields kAliceAlive{"5551234", "192.168.1.20", "Alice Signer", "41424344454647484950", false};
// The values stand in the order in which the message carries them, from offset 6 to the port at
// 132. Both 8200 ports are equal, so a swap of those two would not show here.
const protocol::CallReportFields kReport{1,  0, 0, 4, "5559876", "Bob", 77, "198.51.100.9", 8200, "5551234", "192.168.1.20",
                                         8200, "203.0.113.7", 40000};

// Runs each builder in the table and compares the raw bytes with literal expectations. Builder and
// parser could agree on a wrong layout and still pass a round trip; fixed offsets and bytes catch
// that.
TEST(WireProtocolLayout, EveryMessageIsByteExact) {
  // A setup request as another phone would send it: the replies copy its address fields.
  OutgoingMessage request(protocol::kCallSetupReq, 106, 4242);
  request.PutText(6, 16, "5550001");
  request.PutText(22, 20, "10.9.8.7");
  request.PutU16(42, 31000);
  // The name is filled in to show that it does not come back: both replies copy the number,
  // address and port, then must hold 62 zeros from offset 44 to the end at 106.
  request.PutText(44, 32, "Carol");
  OutgoingMessage probe(protocol::kProbeReq, 12, 0x1234);
  // The three words differ so that a reply with two of them swapped fails. The reply also takes
  // the first word, 0xabcd, as its header value, not the probe's own 0x1234.
  probe.PutU16(6, 0xabcd);
  probe.PutU16(8, 0x0102);
  probe.PutU16(10, 0x0304);

  // The reply rows capture request and probe by reference, which holds because the builders run
  // within this test. In the ReceiverReport row the 32-bit fields go out as two words, low word
  // first: 0x12345 becomes 0x2345 then 0x1. Runs of zeros are written as std::string(n, '\0')
  // because a literal would end at its first zero.
  const std::vector<LayoutCase> cases = {
      {"CallSetupReq", [] { return protocol::BuildCallSetupReq(31999, kAlice); }, 106, 1, 31999,
       {{6, Field("5551234", 16)}, {22, Field("203.0.113.7", 20)}, {42, U16(40000)}, {44, Field("Alice Signer", 32)},
        {76, U16(1005)}, {78, U16(176)}, {80, U16(144)}, {82, Field("hello, are you there?", 24)}}},
      {"CallSetupDummyReq", [] { return protocol::BuildCallSetupDummyReq(kAlice); }, 106, 7, 1,
       {{6, Field("5551234", 16)}, {22, Field("203.0.113.7", 20)}, {42, U16(40000)}, {44, Field("", 32)},
        {76, U16(1005)}, {78, U16(176)}, {80, U16(144)}, {82, Field("", 24)}}},
      {"CallAccept", [] { return protocol::BuildCallAnswer(true, kAlice); }, 106, 2, 1,
       {{6, Field("5551234", 16)}, {44, Field("Alice Signer", 32)}, {76, U16(1005)},
        {82, "welcome! enjoy the call!"}}},
      {"CallReject", [] { return protocol::BuildCallAnswer(false, kAlice); }, 106, 3, 1,
       {{22, Field("203.0.113.7", 20)}, {82, "welcome! enjoy the call!"}}},
      {"CallSetupReqAck", [&] { return protocol::BuildSetupReply(protocol::kCallSetupReqAck, request.View()); }, 106, 6, 4242,
       {{6, Field("5550001", 16)}, {22, Field("10.9.8.7", 20)}, {42, U16(31000)}, {44, std::string(62, '\0')}}},
      {"CallSetupDummyRsp", [&] { return protocol::BuildSetupReply(protocol::kCallSetupDummyRsp, request.View()); }, 106, 8,
       4242, {{6, Field("5550001", 16)}, {42, U16(31000)}, {44, std::string(62, '\0')}}},
      {"CallRelease", [] { return protocol::BuildCallRelease(); }, 106, 17, 1, {{6, std::string(100, '\0')}}},
      {"SeqMismatchReport", [] { return protocol::BuildSeqMismatchReport(7, 5); }, 10, 33, 5, {{6, U16(7) + U16(5)}}},
      {"ProbeRsp", [&] { return protocol::BuildProbeRsp(probe.View()); }, 12, 35, 0xabcd,
       {{6, U16(0xabcd) + U16(0x0102) + U16(0x0304)}}},
      {"Capabilities", [] { return protocol::BuildCapabilities({352, 288, 25, true}); }, 20, 35, 0,
       {{6, "ORVQ"}, {10, Bytes({1, 1})}, {12, U16(352) + U16(288) + U16(25) + U16(1)}}},
      {"ReceiverReport", [] { return protocol::BuildReceiverReport({7, 26, 3, 0x12345, 24, 0xbeef, 0xa1b2c3d4, 250}); }, 32, 35, 0,
       {{6, "ORVQ"}, {10, Bytes({1, 2})},
        {12, U16(7) + U16(26) + U16(3) + U16(0x2345) + U16(0x1) + U16(24) + U16(0xbeef) + U16(0xc3d4) + U16(0xa1b2) + U16(250)}}},
      {"VideoHiddenState shown", [] { return protocol::BuildVideoHiddenState(false); }, 7, 51, 1, {{6, "0"}}},
      {"VideoHiddenState hidden", [] { return protocol::BuildVideoHiddenState(true); }, 7, 51, 1, {{6, "1"}}},
      {"KeepAlive", [] { return protocol::BuildKeepAlive(65535, kAliceAlive); }, 124, 65, 65535,
       {{6, Field("5551234", 16)}, {22, Field("192.168.1.20", 20)}, {42, U16(8200)}, {44, Field("Alice Signer", 32)},
        {76, Field("1.0.5", 16)}, {92, Field("41424344454647484950", 21)}, {113, Bytes({0})}, {114, U16(1)},
        {116, "keep ali"}}},
      {"LookupReq", [] { return protocol::BuildLookupReq(3, "5551234", "5559876"); }, 38, 67, 3,
       {{6, Field("5551234", 16)}, {22, Field("5559876", 16)}}},
      {"CallReport", [] { return protocol::BuildCallReport(5, kReport); }, 134, 69, 5,
       {{6, U16(1)}, {8, U16(0)}, {10, U16(0)}, {12, U16(4)}, {14, Field("5559876", 16)}, {30, Field("Bob", 20)},
        {50, U16(77)}, {52, Field("198.51.100.9", 20)}, {72, U16(8200)}, {74, Field("5551234", 16)},
        {90, Field("192.168.1.20", 20)}, {110, U16(8200)}, {112, Field("203.0.113.7", 20)}, {132, U16(40000)}}},
      {"ChatText empty", [] { return protocol::BuildChatText(u"", 1); }, 8, 50, 1, {{6, U16(0)}}},
      {"ChatText", [] { return protocol::BuildChatText(u"Hi\u00e9", 1); }, 14, 50, 1,
       {{6, U16('H') + U16('i') + U16(0xe9) + U16(0)}}},
  };

  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OutgoingMessage m = c.build();
    // The length is asserted before the rest because the field checks and the sweep over the tail
    // depend on it. A failure here ends the whole test, so later rows are not run.
    ASSERT_EQ(m.length, c.length);
    const MessageView v = m.View();
    EXPECT_EQ(v.Byte(0), 0x11);
    EXPECT_EQ(v.Type(), c.type);
    // Bytes 2 and 3 repeat the length of the whole message, header included, so this must equal
    // the length the builder reported.
    EXPECT_EQ(v.U16(2), c.length);
    EXPECT_EQ(v.Value(), c.value);
    for (const FieldCheck& f : c.fields) {
      // Reads the buffer directly, not through the view's Text, which would stop at the first zero
      // and hide what follows it. Offset plus size must stay inside the buffer when a row is
      // added.
      const std::string actual(reinterpret_cast<const char*>(m.bytes.data()) + f.offset, f.bytes.size());
      EXPECT_EQ(actual, f.bytes) << "field at offset " << f.offset;
    }
    // The sender clears the message: nothing lies beyond its length.
    for (size_t i = m.length; i < m.bytes.size(); ++i) ASSERT_EQ(m.bytes[i], 0) << "byte " << i;
  }
}

// The quality messages share type 35 with the ordinary ProbeRsp, so QualityKind must tell them
// apart by the tag, the two bytes behind it and the length. Both are read back first, then each
// near miss must give 0.
TEST(WireProtocolLayout, OrvanesOwnMessagesAreReadBackAndNoOtherProbeRspIsTakenForThem) {
  const protocol::CapabilityFields capabilities{352, 288, 25, false};
  // Sequence and time fields are at their largest values, and 4000000 needs both halves of its
  // 32-bit field: 0x3D0900 goes out as 0x0900 then 0x3D. A parser that dropped a high word would
  // fail here.
  const protocol::ReceiverReportFields report{65535, 30, 2, 4000000, 25, 12, 4294967295u, 251};
  const OutgoingMessage c = protocol::BuildCapabilities(capabilities);
  const OutgoingMessage r = protocol::BuildReceiverReport(report);
  EXPECT_EQ(protocol::QualityKind(c.View()), protocol::quality::kCapabilities);
  EXPECT_EQ(protocol::ParseCapabilities(c.View()), capabilities);
  EXPECT_EQ(protocol::QualityKind(r.View()), protocol::quality::kReceiverReport);
  EXPECT_EQ(protocol::ParseReceiverReport(r.View()), report);

  OutgoingMessage probe(protocol::kProbeReq, 12, 0x1234);
  // A reply to a probe whose three words are zero: right type, but no tag at offset 6.
  const OutgoingMessage plain = protocol::BuildProbeRsp(probe.View());
  OutgoingMessage otherVersion = c;
  // Byte 10 is 1 in both messages and byte 11 tells them apart, 1 for capabilities and 2 for a
  // report. Each copy changes a single byte, so a failure points at the one check that let it
  // through.
  otherVersion.bytes[10] = 2;
  OutgoingMessage otherKind = c;
  otherKind.bytes[11] = 9;
  OutgoingMessage notProbeRsp = c;
  notProbeRsp.bytes[1] = protocol::kChatText;
  // The views do not own their bytes, so the messages they point into must live until the loop
  // below has run.
  const struct {
    const char* name;
    MessageView view;
  } others[] = {
      {"a phone's ProbeRsp", plain.View()},
      {"another version", otherVersion.View()},
      {"another kind", otherKind.View()},
      {"another type", notProbeRsp.View()},
      {"a cut report", MessageView{r.bytes.data(), protocol::quality::kReportLength - 1}},
      {"a report whose length field is short", [&] {
         // Static because the view returned from the lambda points into this message; a plain
         // local would be gone before the loop reads it.
         static OutgoingMessage shortLength = protocol::BuildReceiverReport(report);
         // Changes just the header's length field, to 20, which is what capabilities take, where a
         // report needs 32. The bytes of the report are all still there, so the field itself must
         // be checked.
         shortLength.PutU16(2, 20);
         return shortLength.View();
       }()},
      {"the tag alone", MessageView{c.bytes.data(), 10}},
  };
  for (const auto& other : others) EXPECT_EQ(protocol::QualityKind(other.view), 0) << other.name;
}

// The key challenge names the address the server saw, in network order then the port, and the
// proof's signature covers that address with the rest.
TEST(WireProtocolLayout, KeyChallengesAndProofsCarryTheSeenAddressUnderTheSignature) {
  // The address is a number with its first part in the top byte. The u suffix matters: 203 shifted
  // by 24 does not fit a signed 32-bit int.
  const protocol::SeenAddress seen{(203u << 24) | (113u << 8) | 2u, 30002};
  const protocol::KeyChallengeFields challenge{"5552222", {1, 2, 3}, seen};
  const OutgoingMessage c = protocol::BuildKeyChallenge(protocol::number_check::kKeyChallenge, challenge);
  ASSERT_EQ(c.length, protocol::number_check::kChallengeLength);
  EXPECT_EQ(protocol::ParseKeyChallenge(c.View()), challenge);
  // Bytes 44 to 47 hold the address, most significant first, and 48 to 49 the port, low byte
  // first: 30002 is 0x7532 and stands as 32 75.
  const std::vector<uint8_t> address(c.bytes.begin() + 44, c.bytes.begin() + 50);
  EXPECT_EQ(address, (std::vector<uint8_t>{203, 0, 113, 2, 0x32, 0x75}));

  // The signature is left empty in the braces and filled on the next line. The proof answers the
  // challenge's nonce and names the same seen address.
  protocol::KeyProofFields proof{{"5552222", "4F52564E504332323232", {9}}, challenge.nonce, {}, seen};
  proof.signature.fill(0xAB);
  const OutgoingMessage p = protocol::BuildKeyProof(proof);
  ASSERT_EQ(p.length, protocol::number_check::kProofLength);
  EXPECT_EQ(protocol::ParseKeyProof(p.View()), proof);
  // The bytes the signature is made over. They must change with the port and stay the same when
  // the signature changes, since a signature cannot cover itself.
  const auto signedBytes = protocol::KeyProofSigned(proof);
  protocol::KeyProofFields elsewhere = proof;
  elsewhere.seen.port = 30003;
  EXPECT_NE(protocol::KeyProofSigned(elsewhere), signedBytes) << "the address is signed";
  // Starts again from the original proof; with the changed port still in place the comparison
  // below would fail for the wrong reason.
  elsewhere = proof;
  elsewhere.signature.fill(0xCD);
  EXPECT_EQ(protocol::KeyProofSigned(elsewhere), signedBytes) << "the signature is not";
}

// Builds each private call message, reads it back and checks its kind, then cuts sealed, hello and
// reveal messages one byte below their least length, which must give kind 0.
TEST(WireProtocolLayout, PrivateCallMessagesAreReadBackAndCutOnesAreNone) {
  protocol::HelloFields hello;
  hello.callValue = 0xBEEF;
  hello.flags = protocol::private_call::kCanSeal;
  hello.deviceIdHex = "0123456789ABCDEF0123";
  // The two keys get different fill bytes so that a parser that swaps them does not pass. The
  // reveal below does the same with 1, 2 and 3.
  hello.deviceKey.fill(0xAA);
  hello.keyOrCommitment.fill(0x55);
  protocol::RevealFields reveal{0xBEEF, {}, {}, {}};
  reveal.ephemeralKey.fill(1);
  reveal.mac.fill(2);
  reveal.signature.fill(3);
  // Carries the same mac and signature as the reveal, so the kind has to come from the message's
  // own marking and not from its contents.
  const protocol::ConfirmFields confirm{0xBEEF, reveal.mac, reveal.signature};
  const OutgoingMessage commit = protocol::BuildHello(protocol::private_call::kCommit, hello);
  const OutgoingMessage r = protocol::BuildReveal(reveal);
  const OutgoingMessage c = protocol::BuildConfirm(confirm);
  EXPECT_EQ(protocol::PrivateCallKind(commit.View()), protocol::private_call::kCommit);
  EXPECT_EQ(protocol::ParseHello(commit.View()), hello);
  EXPECT_EQ(protocol::PrivateCallKind(r.View()), protocol::private_call::kReveal);
  EXPECT_EQ(protocol::ParseReveal(r.View()), reveal);
  EXPECT_EQ(protocol::PrivateCallKind(c.View()), protocol::private_call::kConfirm);
  EXPECT_EQ(protocol::ParseConfirm(c.View()), confirm);
  // Neither the quality link nor the number check takes them, nor they those.
  EXPECT_EQ(protocol::QualityKind(commit.View()), 0);
  // The other direction of the check above: a quality message must not be taken for a private call
  // one.
  const OutgoingMessage capabilities = protocol::BuildCapabilities({});
  EXPECT_EQ(protocol::PrivateCallKind(capabilities.View()), 0);

  std::array<uint8_t, 64> sealed{};
  // Writes only the part ahead of the sealed bytes, for a message of 50 bytes in a buffer of 64.
  // The counter's eight bytes all differ, so a wrong byte order or a lost half shows up when it is
  // read back.
  protocol::WriteSealedPrefix(sealed.data(), 50, 0xBEEF, 3, 0x0102030405060708ull);
  const MessageView s{sealed.data(), 50};
  EXPECT_EQ(protocol::PrivateCallKind(s), protocol::private_call::kSealed);
  const protocol::SealedPrefix prefix = protocol::ParseSealedPrefix(s);
  EXPECT_EQ(prefix.callValue, 0xBEEF);
  EXPECT_EQ(prefix.epoch, 3);
  EXPECT_EQ(prefix.counter, 0x0102030405060708ull);
  // What is sealed is itself a message and has at least a header, so the least size is the sealing
  // overhead plus kHeaderLength. One byte less is no sealed message.
  const size_t shortest = protocol::private_call::kSealOverhead + protocol::kHeaderLength;
  EXPECT_EQ(protocol::PrivateCallKind(MessageView{sealed.data(), shortest - 1}), 0);
  EXPECT_EQ(protocol::PrivateCallKind(MessageView{commit.bytes.data(), protocol::private_call::kHelloLength - 1}), 0);
  EXPECT_EQ(protocol::PrivateCallKind(MessageView{r.bytes.data(), protocol::private_call::kRevealLength - 1}), 0);
}

// The status word at offset 114 is 1 when idle and 2 in a call. Going back to false shows that the
// second message keeps nothing from the first.
TEST(WireProtocolLayout, KeepAliveStatusFollowsTheCall) {
  protocol::KeepAliveFields fields = kAliceAlive;
  fields.inCall = true;
  const OutgoingMessage inCall = protocol::BuildKeepAlive(0, fields);
  EXPECT_EQ(inCall.View().U16(114), 2);
  fields.inCall = false;
  const OutgoingMessage idle = protocol::BuildKeepAlive(0, fields);
  EXPECT_EQ(idle.View().U16(114), 1);
}

// A text field gives up its last byte to the terminator, so 40 letters in a field of 32 leave 31,
// and 20 digits in a field of 16 leave 15.
TEST(WireProtocolLayout, OverlongTextsAreCutWithTheirTerminator) {
  protocol::SetupFields longName = kAlice;
  longName.userName = std::string(40, 'x');
  const OutgoingMessage request = protocol::BuildCallSetupReq(1, longName);
  const MessageView v = request.View();
  EXPECT_EQ(v.Text(44, 32), std::string(31, 'x'));
  // Checks the raw byte as well, because Text would return 31 letters even if the field's last
  // byte were not zero.
  EXPECT_EQ(v.Byte(44 + 31), 0);
  const OutgoingMessage lookup = protocol::BuildLookupReq(0, "5551234", "12345678901234567890");
  EXPECT_EQ(lookup.View().Text(22, 16), "123456789012345");
  EXPECT_EQ(lookup.bytes[22 + 15], 0);

  // A 45-byte name in a 32-byte field: cut after the last whole character that fits (31 bytes
  // would end inside "р"), in the setup messages, KeepAlive and the directory's list pages alike.
  longName.userName = "Анна-Мария Кузнецова-Лин";
  // Fifteen Cyrillic letters at two bytes each would not come out even with the hyphen and space:
  // here 14 letters make 28, plus 2. The next letter would bring it to 32 and leave no room for
  // the terminator.
  const std::string whole = "Анна-Мария Кузне";  // 30 bytes
  const OutgoingMessage setup = protocol::BuildCallSetupReq(1, longName);
  EXPECT_EQ(setup.View().Text(44, 32), whole);
  const OutgoingMessage keepAlive = protocol::BuildKeepAlive(1, {"12063330001", "192.0.2.1", longName.userName, "00", false});
  EXPECT_EQ(keepAlive.View().Text(protocol::keep_alive::kUserName, 32), whole);
}

// What the directory server sends and reads, through the same layouts.
TEST(WireProtocolLayout, DirectoryMessagesRoundTrip) {
  // The two ports and the two addresses differ, so that the peer's and the own public ones cannot
  // be mixed up unnoticed.
  const protocol::PeerInfoFields info{true, "5559876", "Bob", 31, "198.51.100.9", 40001, "203.0.113.7", 40000};
  const OutgoingMessage peerInfo = protocol::BuildPeerInfo(31, info);
  EXPECT_EQ(peerInfo.length, 90);
  const protocol::PeerInfoFields read = protocol::ParsePeerInfo(peerInfo.View());
  EXPECT_TRUE(read.initiator);
  EXPECT_EQ(read.peerPhoneNumber, "5559876");
  EXPECT_EQ(read.peerUserName, "Bob");
  EXPECT_EQ(read.peerValue, 31);
  EXPECT_EQ(read.peerIp, "198.51.100.9");
  EXPECT_EQ(read.peerPort, 40001);
  EXPECT_EQ(read.ownPublicIp, "203.0.113.7");
  EXPECT_EQ(read.ownPublicPort, 40000);

  // A short PeerInfo reads its missing fields as zero.
  const protocol::PeerInfoFields shortInfo = protocol::ParsePeerInfo(MessageView{peerInfo.bytes.data(), 30});
  // The number lies within the 30 bytes kept of the message's 90 and is read whole; the fields
  // behind it come back as 0 or empty instead of failing.
  EXPECT_EQ(shortInfo.peerPhoneNumber, "5559876");
  EXPECT_EQ(shortInfo.peerValue, 0);
  EXPECT_EQ(shortInfo.peerIp, "");
  EXPECT_EQ(shortInfo.peerPort, 0);

  const OutgoingMessage keepAlive = protocol::BuildKeepAlive(9, kAliceAlive);
  const protocol::KeepAliveFields alive = protocol::ParseKeepAlive(keepAlive.View());
  EXPECT_EQ(alive.phoneNumber, kAliceAlive.phoneNumber);
  EXPECT_EQ(alive.userName, kAliceAlive.userName);
  EXPECT_EQ(alive.deviceIdHex, kAliceAlive.deviceIdHex);
  EXPECT_EQ(alive.localIp, kAliceAlive.localIp);
  // inCall does not travel as a bool: the parser has to derive it from the status word, here 1.
  EXPECT_FALSE(alive.inCall);

  const OutgoingMessage reportMessage = protocol::BuildCallReport(5, kReport);
  const protocol::CallReportFields report = protocol::ParseCallReport(reportMessage.View());
  EXPECT_EQ(report.repetitions, 4);
  EXPECT_EQ(report.peerUserName, "Bob");
  EXPECT_EQ(report.ownPublicPort, 40000);

  const OutgoingMessage busy = protocol::BuildCallBusy(41, "5559876", "Bob");
  EXPECT_EQ(busy.length, 76);
  // CallBusy ends at 76, right behind the 32-byte name at offset 44, so the setup parser can read
  // its name although the message is shorter than a setup request.
  EXPECT_EQ(protocol::ParseSetupBody(busy.View()).userName, "Bob");
  // Six bytes are the header alone; this message has no body.
  EXPECT_EQ(protocol::BuildCalleeUnavailable(3).length, 6);
}

TEST(ChatText, LengthsFollowTheLine) {
  // Six header bytes, 255 units of two bytes and a two-byte terminator: 6 + 510 + 2 = 518.
  EXPECT_EQ(protocol::BuildChatText(std::u16string(255, u'a'), 1).length, 518);
  // A line longer than the message buffer holds is cut there and keeps its terminator.
  const OutgoingMessage longest = protocol::BuildChatText(std::u16string(5000, u'b'), 1);
  // The buffer leaves 1018 bytes behind the header, which is 509 units: 508 letters and the
  // terminator at offset 1022.
  EXPECT_EQ(longest.length, 1024);
  EXPECT_EQ(longest.View().WideText(6), std::u16string(508, u'b'));
  EXPECT_EQ(longest.View().U16(1022), 0);
}

TEST(VideoData, FrameIsCopiedAndCutAtTheMessageLimit) {
  std::vector<uint8_t> frame(40000);
  // The step of 7 keeps neighbouring bytes different, so a copy shifted by a byte or so fails the
  // comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> buffer(32768);

  EXPECT_EQ(protocol::BuildVideoData(buffer.data(), buffer.size(), frame.data(), 9, 100), 106u);
  MessageView v{buffer.data(), 106};
  EXPECT_EQ(v.Type(), 49);
  EXPECT_EQ(v.U16(2), 106);
  EXPECT_EQ(v.Value(), 9);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 100, buffer.begin() + 6));

  // The message limit of 32768 includes the six header bytes, so 32762 bytes of the frame go in
  // and the rest is dropped without an error.
  EXPECT_EQ(protocol::BuildVideoData(buffer.data(), buffer.size(), frame.data(), 10, frame.size()), 32768u);
  // 32768 sets the top bit of the length field, so it must be read as unsigned. The extra
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ((MessageView{buffer.data(), 32768}.U16(2)), 32768);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 32762, buffer.begin() + 6));

  // A message needing 106 bytes gets a capacity of 50: the result is 0, not a shortened frame as
  // at the message limit.
  EXPECT_EQ((protocol::BuildVideoData(buffer.data(), 50, frame.data(), 10, 100)), 0u) << "a small buffer is not overrun";
}

TEST(MessageView, MissingBytesReadAsZero) {
  // Eight bytes in all: the six of the header and two of the body.
  const uint8_t shortMessage[] = {0x11, 0x44, 8, 0, 0, 0, 'A', 'B'};
  const MessageView v{shortMessage, sizeof shortMessage};
  EXPECT_EQ(v.U16(6), 'A' | ('B' << 8));
  // Byte 7 is the last one; the missing byte 8 counts as zero and becomes the high half, which
  // leaves 'B' alone.
  EXPECT_EQ(v.U16(7), 'B');
  EXPECT_EQ(v.U16(88), 0);
  EXPECT_EQ(v.Text(6, 16), "AB") << "a text that runs past the end stops there";
  EXPECT_EQ(v.Text(60, 20), "");
}

// The last byte of a field belongs to the terminator and is not read as text even when it holds a
// letter, so 20 letters give 19.
TEST(MessageView, TextCopyStopsAtWidthMinusOne) {
  std::string field(20, 'z');  // no terminator inside the field
  // Bytes of 'q' follow the field, so a read beyond its width would show in the result.
  std::vector<uint8_t> message(6 + 20 + 4, 'q');
  std::copy(field.begin(), field.end(), message.begin() + 6);
  const MessageView v{message.data(), message.size()};
  EXPECT_EQ(v.Text(6, 20), std::string(19, 'z'));
}

TEST(MessageView, WideTextStopsAtTerminatorOrEnd) {
  const uint8_t withTerminator[] = {0x11, 50, 12, 0, 1, 0, 'o', 0, 'k', 0, 0, 0};
  EXPECT_EQ((MessageView{withTerminator, sizeof withTerminator}.WideText(6)), u"ok");
  // The length is odd: after 'o' a single byte remains, which makes no 16-bit unit and is left
  // out.
  const uint8_t oddEnd[] = {0x11, 50, 9, 0, 1, 0, 'o', 0, 'k'};
  EXPECT_EQ((MessageView{oddEnd, sizeof oddEnd}.WideText(6)), u"o");
  // The view ends with the header, so the text would start right at the end and comes back empty.
  EXPECT_EQ((MessageView{withTerminator, 6}.WideText(6)), u"");
}

}  // namespace

// Finding users: what a phone and an Orvane directory server read back, and how the counts of a
// cut or lying answer are held to what it holds.
TEST(DirectorySearchMessages, RoundTripAndCountsHeldToTheMessage) {
  namespace check = protocol::number_check;
  // The name has a letter outside ASCII and the 64-bit value uses eight different bytes, so lost
  // bytes or a wrong order fail the comparison.
  const protocol::SearchFields search{"15550000001", 0x1122334455667788ull, "Bob Bü"};
  const auto s = protocol::BuildSearch(search);
  EXPECT_EQ(s.length, check::kSearchLength);
  EXPECT_EQ(protocol::NumberCheckKind(s.View()), check::kSearch);
  EXPECT_EQ(protocol::ParseSearch(s.View()), search);

  // 321 is the total that were found, which is carried apart from the entries: it must survive
  // although far fewer are in the message.
  protocol::SearchMatchesFields matches{7, check::kAnswered, 321, {}};
  for (int i = 0; i < 25; ++i) matches.matches.push_back({1, "1555000" + std::to_string(1000 + i), "Name " + std::to_string(i)});
  const auto m = protocol::BuildSearchMatches(matches);
  EXPECT_LE(m.length, protocol::kSmallMessageCapacity);
  // The answer's size is bounded by a multiple of the search's, whose length is fixed by padding.
  // More or larger entries would have to keep within this bound.
  EXPECT_LE(m.length, check::kSearchAnswerFactor * s.length);
  const auto parsedMatches = protocol::ParseSearchMatches(m.View());
  // Asserted before entry 19 is read, because indexing past the end of a short vector is
  // undefined.
  ASSERT_EQ(parsedMatches.matches.size(), static_cast<size_t>(check::kMaxMatches));
  EXPECT_EQ(parsedMatches.matches[19], matches.matches[19]);
  EXPECT_EQ(parsedMatches.total, 321);

  std::vector<std::string> numbers;
  for (int i = 0; i < 70; ++i) numbers.push_back("1666000" + std::to_string(1000 + i));
  const auto q = protocol::BuildPresenceQuery({"15550000001", 9, numbers});
  const auto parsedQuery = protocol::ParsePresenceQuery(q.View());
  ASSERT_EQ(parsedQuery.numbers.size(), static_cast<size_t>(check::kMaxPresenceNumbers));
  // The builder keeps the front of the list, so the last number read is the one at
  // kMaxPresenceNumbers - 1, not the last of the 70.
  EXPECT_EQ(parsedQuery.numbers.back(), numbers[check::kMaxPresenceNumbers - 1]);
  const auto p = protocol::BuildPresence({9, check::kAnswered, {1, 2, 0, 3}});
  EXPECT_EQ(protocol::ParsePresence(p.View()), (protocol::PresenceFields{9, check::kAnswered, {1, 2, 0, 3}}));

  // Each cut to fewer bytes than its counts say: only whole entries are read.
  struct Cut {
    // keep is the number of bytes left of the message, entries how many whole ones fit in them.
    // The message is held by reference and copied before it is changed.
    const char* what;
    const protocol::OutgoingMessage& message;
    size_t keep;
    size_t entries;
  } cuts[] = {
      {"matches, two and a half entries", m, check::kFirstMatch + 2 * protocol::list_page::kEntrySize + 25, 2},
      {"matches, the header only", m, check::kMatchesHeaderLength, 0},
      {"presence query, three numbers and a byte", q, check::kPresenceNumbers + 3 * check::kNumberWidth + 1, 3},
      {"presence, two statuses", p, check::kPresenceStatuses + 2, 2},
  };
  for (const Cut& c : cuts) {
    std::vector<uint8_t> bytes(c.message.bytes.begin(), c.message.bytes.begin() + c.keep);
    // The length field is set to the cut size, low byte first, so that header and size agree and
    // the message is still recognised. Just the entry count then claims more than is there.
    bytes[protocol::kLengthOffset] = static_cast<uint8_t>(c.keep);
    bytes[protocol::kLengthOffset + 1] = static_cast<uint8_t>(c.keep >> 8);
    const protocol::MessageView v{bytes.data(), bytes.size()};
    ASSERT_NE(protocol::NumberCheckKind(v), 0) << c.what;
    // The kind byte of the uncut message chooses the parser; the number of entries it returns is
    // what counts.
    const size_t read = c.message.bytes[protocol::quality::kKind] == check::kSearchMatches ? protocol::ParseSearchMatches(v).matches.size()
                        : c.message.bytes[protocol::quality::kKind] == check::kPresenceQuery
                            ? protocol::ParsePresenceQuery(v).numbers.size()
                            : protocol::ParsePresence(v).statuses.size();
    EXPECT_EQ(read, c.entries) << c.what;
  }
  // Unlike the lists above, a search is not read in part: one byte short of its fixed length gives
  // kind 0.
  std::vector<uint8_t> shortSearch(s.bytes.begin(), s.bytes.begin() + check::kSearchLength - 1);
  EXPECT_EQ(protocol::NumberCheckKind({shortSearch.data(), shortSearch.size()}), 0) << "a search shorter than its padding";
}

// Sign mail's messages: round trips, each kind's whole length required, and a key answer no
// larger than its question.
TEST(SignMailMessages, RoundTripAndWholeLengthsOnly) {
  namespace check = protocol::number_check;
  const auto waiting = protocol::BuildMailWaiting(12);
  EXPECT_EQ(protocol::NumberCheckKind(waiting.View()), check::kMailWaiting);
  EXPECT_EQ(protocol::ParseMailWaiting(waiting.View()), 12);

  const protocol::KeyQueryFields query{"5551111", 0x0102030405060708ull, "5552222"};
  const auto q = protocol::BuildKeyQuery(query);
  EXPECT_EQ(protocol::ParseKeyQuery(q.View()), query);
  protocol::KeyAnswerFields answer{0x0102030405060708ull, "5552222", check::kKeyHeld, {}};
  // Bytes that differ from their neighbours show a shifted or cut key, which a constant fill would
  // hide. The signature behind it is constant, 0x5C.
  for (size_t i = 0; i < answer.key.size(); ++i) answer.key[i] = static_cast<uint8_t>(i * 7 + 1);
  answer.signature.fill(0x5C);
  const auto a = protocol::BuildKeyAnswer(answer);
  EXPECT_EQ(protocol::ParseKeyAnswer(a.View()), answer);
  EXPECT_LE(a.length, q.length) << "no answer larger than its question";

  // The time in milliseconds needs more than 32 bits, so a parser that kept the low half would
  // fail. The same message layout serves the key answer here and the mail count below.
  protocol::LinkFields link{check::kLinkKeyAnswer, 99, 1'797'000'000'000, "5552222", true, answer.key, 0};
  const auto l = protocol::BuildLink(link);
  EXPECT_EQ(l.length, check::kLinkAnswerLength);
  EXPECT_EQ(protocol::ParseLink(l.View()), link);
  // The fields left out keep their defaults, and the round trip must give those back as well.
  protocol::LinkFields count{check::kLinkMailCount, 5, 1'797'000'000'001, "5552222"};
  count.count = 50;
  const auto c = protocol::BuildLink(count);
  EXPECT_EQ(protocol::ParseLink(c.View()), count);

  for (const protocol::OutgoingMessage* message : {&waiting, &q, &a, &l}) {
    const protocol::MessageView view = message->View();
    // Shortens the view by one byte and leaves the message untouched, so the header still states
    // the full length and the kind must be refused for the bytes that are missing.
    const protocol::MessageView cut{view.data, view.size - 1};
    EXPECT_EQ(protocol::NumberCheckKind(cut), 0) << "a message one byte short is no message";
  }
}
