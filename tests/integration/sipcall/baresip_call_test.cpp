// A standard SIP video phone and Orvane's SIP agent, both ways: Debian's baresip dials the agent,
// the call rings, is answered with the SDP answer, and baresip's H.264 pictures arrive over RTP, are
// put together and decode with libavcodec; a picture loss indication from the agent brings an IDR
// picture; then the agent hangs up. The agent dials baresip, which answers; the pictures the agent
// sends reach baresip's own decoder (its snapshot of what it received is CIF).
#include "sipcall/sip_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/diagnostic_log.h"
#include "tests/support/baresip.h"
#include "tests/support/loopback.h"
#include "tests/support/h264_reader.h"
#include "tests/support/wait.h"
#include "video/video_transport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::WaitFor;

// Each test has its own ports: ctest runs them side by side.
constexpr const char* kAgentAddress = "127.0.0.190";
constexpr const char* kBaresipAddress = "127.0.0.191";
struct Ports {
  uint16_t agentSip, agentMedia, baresipSip, baresipControl, baresipMedia;
};
// Each way, with baresip's media in plain RTP and in SRTP keyed by DTLS.
struct Variant {
  const char* name;
  bool dtlsSrtp;
  Ports called, calling, asking;
};
const Variant kVariants[] = {
    {"plain_rtp", false, {15099, 42600, 15070, 15081, 45500}, {15098, 42650, 15074, 15082, 45600}, {15097, 42550, 15076, 15083, 45700}},
    {"dtls_srtp", true, {15120, 45000, 15130, 15133, 45100}, {15121, 45050, 15140, 15143, 45200}, {15122, 45300, 15150, 15153, 45400}},
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class SipWithBaresip : public ::testing::TestWithParam<Variant> {};

// What the agent's events brought, read by the test's thread.
struct Heard {
  std::mutex mutex;
  std::optional<sipcall::IncomingCall> incoming;
  std::optional<sipcall::AgreedMedia> established;
  std::optional<sipcall::CallEnded> ended;
  bool ringing = false;
  int keyframesWanted = 0;
  int receptionReports = 0;
  std::vector<std::vector<uint8_t>> pictures;  // EncodedFrames, in arrival order
  std::vector<uint16_t> numbers;

  sipcall::AgentEvents Events() {
    sipcall::AgentEvents events;
    events.incoming = [this](const sipcall::IncomingCall& call) { With([&] { incoming = call; }); };
    events.ringing = [this](uint32_t) { With([&] { ringing = true; }); };
    events.established = [this](uint32_t, const sipcall::AgreedMedia& media) { With([&] { established = media; }); };
    events.ended = [this](const sipcall::CallEnded& end) { With([&] { ended = end; }); };
    events.picture = [this](uint32_t, std::span<const uint8_t> frame, uint16_t number) {
      With([&] {
        pictures.emplace_back(frame.begin(), frame.end());
        numbers.push_back(number);
      });
    };
    events.keyframeWanted = [this](uint32_t) { With([&] { ++keyframesWanted; }); };
    events.reception = [this](uint32_t, uint8_t) { With([&] { ++receptionReports; }); };
    return events;
  }
  template <typename F>
  void With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex);
    f();
  }
  size_t PictureCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures.size();
  }
  std::vector<std::vector<uint8_t>> PicturesFrom(size_t first) {
    std::lock_guard<std::mutex> lock(mutex);
    return {pictures.begin() + static_cast<std::ptrdiff_t>(std::min(first, pictures.size())), pictures.end()};
  }
};

testing_support::BaresipSetup BaresipAt(const Ports& ports, bool answerAtOnce, bool dtlsSrtp) {
  testing_support::BaresipSetup setup{kBaresipAddress, ports.baresipSip, ports.baresipControl, ports.baresipMedia, answerAtOnce};
  setup.dtlsSrtp = dtlsSrtp;
  return setup;
}

// The call's media is private exactly when baresip's is SRTP, and the log says which keys came.
void ExpectPrivacy(const sipcall::AgreedMedia& media, bool dtlsSrtp) {
  EXPECT_EQ(media.Private(), dtlsSrtp);
  if (dtlsSrtp) {
    EXPECT_TRUE(WaitFor([] { return core::DiagnosticLogText().find("the video is private: SRTP") != std::string::npos; }, 5s))
        << core::DiagnosticLogText();
  }
}

sipcall::AgentConfig AgentAt(const Ports& ports) {
  return {kAgentAddress, ports.agentSip, {ports.agentMedia, static_cast<uint16_t>(ports.agentMedia + 49)}, "Orvane Tester"};
}

// One test's baresip and agent, each at its ports.
struct BaresipAndAgent {
  BaresipAndAgent(const std::string& folder, const Ports& ports, bool answerAtOnce, bool dtlsSrtp, sipcall::AgentConfig config)
      : baresip(fs::path(::testing::TempDir()) / folder, BaresipAt(ports, answerAtOnce, dtlsSrtp)),
        agent(std::move(config), heard.Events()) {}
  bool Start() { return agent.Start() && baresip.Start(); }

  testing_support::Baresip baresip;
  Heard heard;
  sipcall::SipAgent agent;
};

// Decodes the pictures; how many gave a picture, and the size of the last.
int Decoded(const std::vector<std::vector<uint8_t>>& frames, testing_support::DecodedPicture* last) {
  testing_support::H264Reader reader(false);
  std::vector<testing_support::DecodedPicture> pictures;
  int decoded = 0;
  for (const std::vector<uint8_t>& frame : frames) {
    const size_t before = pictures.size();
    if (reader.Decode(frame.data(), &pictures) && pictures.size() > before) ++decoded;
  }
  if (!pictures.empty()) *last = pictures.back();
  return decoded;
}

TEST_P(SipWithBaresip, BaresipsCallRingsIsAnsweredItsPicturesDecodeAndAPictureLossBringsAnIdr) {
  const Variant& variant = GetParam();
  const Ports& ports = variant.called;
  BaresipAndAgent at(std::string("orvane_sip_baresip_in_") + variant.name, ports, false, variant.dtlsSrtp, AgentAt(ports));
  ASSERT_TRUE(at.Start()) << "baresip is installed by scripts/install-deps.sh\n" << at.baresip.Log();
  ASSERT_TRUE(at.baresip.Command("dial", "sip:orvane@" + std::string(kAgentAddress) + ":" + std::to_string(ports.agentSip)));

  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.incoming.has_value();
  }, 15s)) << at.baresip.Log();
  sipcall::IncomingCall call;
  at.heard.With([&] { call = *at.heard.incoming; });
  EXPECT_EQ(call.fromUri, at.baresip.Uri());
  EXPECT_EQ(call.displayName, "Bob Baresip");
  ASSERT_TRUE(call.media.video.has_value());
  EXPECT_EQ(call.media.video->mode, rtp::PacketizationMode::NonInterleaved);
  EXPECT_EQ(at.heard.PictureCount(), 0u) << "nothing comes in before the call is answered";

  EXPECT_EQ(call.media.Private(), variant.dtlsSrtp);
  at.agent.Answer(call.id);
  ASSERT_TRUE(WaitFor([&] { return at.heard.PictureCount() >= 10; }, 15s)) << core::DiagnosticLogText() << at.baresip.Log();
  at.heard.With([&] { ExpectPrivacy(at.heard.established.value_or(sipcall::AgreedMedia{}), variant.dtlsSrtp); });
  testing_support::DecodedPicture last;
  EXPECT_GE(Decoded(at.heard.PicturesFrom(0), &last), 8);
  EXPECT_EQ(last.width, 352);
  EXPECT_EQ(last.height, 288);

  // baresip's encoder sends IDR pictures seldom: a picture loss indication brings one within a second.
  const size_t before = at.heard.PictureCount();
  at.agent.AskForKeyframe(call.id);
  const auto askedAt = std::chrono::steady_clock::now();
  bool idr = false;
  while (!idr && std::chrono::steady_clock::now() - askedAt < 1s) {
    for (const std::vector<uint8_t>& frame : at.heard.PicturesFrom(before)) idr = idr || video::CarriesIdr(frame.data(), frame.size());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(idr) << "an IDR picture within a second of the PLI";

  at.agent.HangUp(call.id);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.ended.has_value();
  }, 5s));
  EXPECT_TRUE(WaitFor([&] {
    const std::string text = at.baresip.Log();
    return text.find("terminated") != std::string::npos || text.find("closed") != std::string::npos;
  }, 10s)) << "baresip saw the call end\n" << at.baresip.Log();
}

// A picture that baresip's decoder cannot decode (a P picture it has no picture for) makes it ask
// for an IDR picture; the agent hears the ask.
TEST_P(SipWithBaresip, BaresipAsksForAnIdrPictureWhenItCannotDecodeAndTheAgentHearsIt) {
  const Variant& variant = GetParam();
  const Ports& ports = variant.asking;
  BaresipAndAgent at(std::string("orvane_sip_baresip_pli_") + variant.name, ports, true, variant.dtlsSrtp, AgentAt(ports));
  ASSERT_TRUE(at.Start()) << at.baresip.Log();
  const uint32_t id = at.agent.Dial(at.baresip.Uri());
  ASSERT_TRUE(WaitFor([&] { return at.heard.PictureCount() >= 10; }, 15s)) << at.baresip.Log() << core::DiagnosticLogText();
  uint32_t stamp = 0;
  size_t sent = 0;
  bool asked = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !asked && std::chrono::steady_clock::now() < until;) {
    for (const std::vector<uint8_t>& frame : at.heard.PicturesFrom(sent)) {
      ++sent;
      if (!video::CarriesIdr(frame.data(), frame.size())) at.agent.SendPicture(id, frame, stamp += 40);
    }
    std::this_thread::sleep_for(20ms);
    at.heard.With([&] { asked = at.heard.keyframesWanted > 0; });
  }
  EXPECT_TRUE(asked) << at.baresip.Log();
}

TEST_P(SipWithBaresip, TheAgentCallsBaresipWhichAnswersAndDecodesWhatTheAgentSends) {
  const Variant& variant = GetParam();
  const Ports& ports = variant.calling;
  BaresipAndAgent at(std::string("orvane_sip_baresip_out_") + variant.name, ports, true, variant.dtlsSrtp, AgentAt(ports));
  ASSERT_TRUE(at.Start()) << at.baresip.Log();

  const uint32_t id = at.agent.Dial(at.baresip.Uri());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.established.has_value() || at.heard.ended.has_value();
  }, 15s)) << at.baresip.Log() << core::DiagnosticLogText();
  sipcall::AgreedMedia media;
  at.heard.With([&] { media = at.heard.established.value_or(sipcall::AgreedMedia{}); });
  ASSERT_TRUE(media.video.has_value()) << at.baresip.Log();
  ExpectPrivacy(media, variant.dtlsSrtp);

  // baresip's pictures come; the agent sends them back, and baresip's decoder shows them.
  ASSERT_TRUE(WaitFor([&] { return at.heard.PictureCount() >= 5; }, 15s)) << at.baresip.Log();
  size_t sent = 0;
  uint32_t stamp = 0;
  bool asked = false;
  const auto start = std::chrono::steady_clock::now();
  while (at.baresip.ReceivedSnapshot().empty() && std::chrono::steady_clock::now() - start < 8s) {
    const std::vector<std::vector<uint8_t>> frames = at.heard.PicturesFrom(sent);
    for (const std::vector<uint8_t>& frame : frames) at.agent.SendPicture(id, frame, stamp += 40);
    sent += frames.size();
    if (!asked && std::chrono::steady_clock::now() - start > 1s) asked = at.baresip.Command("snapshot");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(at.baresip.ReceivedSnapshot().empty()) << at.baresip.Log();
  EXPECT_TRUE(WaitFor([&] { return testing_support::PngSize(at.baresip.ReceivedSnapshot()) == std::make_pair(352u, 288u); }, 2s))
      << at.baresip.ReceivedSnapshot();

  // baresip reports on what it receives, which is what the rate follows.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.receptionReports > 0;
  }, 10s)) << "no receiver report from baresip";

  // baresip hangs up: the agent hears the BYE.
  ASSERT_TRUE(at.baresip.Command("hangup"));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.ended.has_value();
  }, 5s));
  at.heard.With([&] { EXPECT_EQ(at.heard.ended->status, 0) << at.heard.ended->reason; });
}

INSTANTIATE_TEST_SUITE_P(Media, SipWithBaresip, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// What a DTLS client's first flight is: a ClientHello, made by OpenSSL and never answered.
std::vector<uint8_t> DtlsClientHello() {
  std::vector<uint8_t> hello;
  SSL_CTX* context = SSL_CTX_new(DTLS_client_method());
  SSL* connection = context != nullptr ? SSL_new(context) : nullptr;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (connection != nullptr && in != nullptr && out != nullptr) {
    SSL_set_bio(connection, in, out);
    SSL_connect(connection);
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(out, &bytes);
    if (size > 0) hello.assign(bytes, bytes + size);
  } else {
    BIO_free(in);
    BIO_free(out);
  }
  SSL_free(connection);
  SSL_CTX_free(context);
  return hello;
}

// The agent's ports that answer a DTLS hello (with their HelloVerifyRequest): those that take
// handshakes now.
std::vector<uint16_t> PortsTakingHandshakes(const std::string& from, const Ports& ports, const std::vector<uint8_t>& hello) {
  std::vector<uint16_t> found;
  testing_support::UdpEndpoint probe(from, 0);
  for (uint16_t port = ports.agentMedia; port < ports.agentMedia + 49; ++port) {
    probe.SendTo(kAgentAddress, port, hello);
    if (probe.Receive(-1, 30ms)) found.push_back(port);
  }
  return found;
}

// A stranger's whole DTLS handshake with the port, showing a self-signed certificate of its own:
// whether the handshake finished.
bool StrangersHandshake(const std::string& from, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{}, peer{};
  local.sin_family = peer.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  inet_pton(AF_INET, kAgentAddress, &peer.sin_addr);
  peer.sin_port = htons(port);
  const timeval wait{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return false;
  }
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  SSL_CTX* context = SSL_CTX_new(DTLS_client_method());
  bool finished = false;
  if (key != nullptr && certificate != nullptr && context != nullptr) {
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_sign(certificate, key, EVP_sha256());
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
    SSL_CTX_set_tlsext_use_srtp(context, "SRTP_AES128_CM_SHA1_80");
    SSL* connection = SSL_new(context);
    BIO* socket = BIO_new_dgram(fd, BIO_NOCLOSE);
    BIO_ctrl(socket, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &peer);
    SSL_set_bio(connection, socket, socket);
    finished = SSL_connect(connection) == 1;
    SSL_free(connection);
  }
  SSL_CTX_free(context);
  X509_free(certificate);
  EVP_PKEY_free(key);
  close(fd);
  return finished;
}

// A private call from baresip while a stranger, who knows the agent's media ports, sends each of
// them a DTLS hello and plain RTP as H.264 IDR pictures from eight ports of its host, while it
// rings and once it is up: the hellos get at most their own size back (the cookie exchange), none
// of the forged packets reaches the pictures, which all decode, a stranger's finished handshake
// with its own certificate gets no keys, and the call stays private.
TEST(SipPrivateCall, AStrangersHellosHandshakeAndRtpGetNothingOfThePrivateCall) {
  const Ports ports{15200, 45800, 15205, 15208, 45900};
  BaresipAndAgent at("orvane_sip_private_strangers", ports, false, true, AgentAt(ports));
  ASSERT_TRUE(at.Start()) << at.baresip.Log();
  ASSERT_TRUE(at.baresip.Command("dial", "sip:orvane@" + std::string(kAgentAddress) + ":" + std::to_string(ports.agentSip)));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.incoming.has_value();
  }, 15s)) << at.baresip.Log();

  const std::vector<uint8_t> hello = DtlsClientHello();
  ASSERT_GT(hello.size(), 50u);
  // One stranger's host, from many ports: each a source of its own to the agent.
  std::vector<std::unique_ptr<testing_support::UdpEndpoint>> strangers;
  for (int i = 0; i < 8; ++i) {
    strangers.push_back(std::make_unique<testing_support::UdpEndpoint>("127.0.0.192", 0));
    ASSERT_TRUE(strangers.back()->bound());
  }
  // An IDR slice header after an RTP header of payload type 97 (baresip's mode 1).
  std::vector<uint8_t> forged = {0x80, 0x61, 0x00, 0x01, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78, 0x65, 0x88, 0x84, 0x00};
  forged.resize(400, 0xAB);
  auto strike = [&] {
    for (uint16_t port = ports.agentMedia; port < ports.agentMedia + 49; ++port) {
      for (const auto& stranger : strangers) {
        stranger->SendTo(kAgentAddress, port, hello);
        for (int i = 0; i < 5; ++i) {
          forged[3] = static_cast<uint8_t>(i);
          stranger->SendTo(kAgentAddress, port, forged);
        }
      }
    }
    size_t back = 0;
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      for (const auto& stranger : strangers) {
        while (const std::optional<std::vector<uint8_t>> got = stranger->Receive(-1, 5ms)) back += got->size();
      }
    }
    // At most one hello's size from each socket that takes handshakes (the video's and the text's
    // RTP and RTCP) to each source; without the cookie it would be each one's certificate, again
    // and again.
    EXPECT_LE(back, 4 * strangers.size() * hello.size()) << "a forged source gets no more than its hellos";
  };
  strike();
  // A stranger who finishes a handshake, showing its own certificate, gets no keys: the agent
  // says so and waits on for baresip's.
  const std::vector<uint16_t> taking = PortsTakingHandshakes("127.0.0.193", ports, hello);
  ASSERT_FALSE(taking.empty()) << "the call's sockets take handshakes while it rings";
  EXPECT_TRUE(StrangersHandshake("127.0.0.193", taking.front()));
  EXPECT_TRUE(WaitFor([] {
    return core::DiagnosticLogText().find("shows a certificate that its SDP does not name") != std::string::npos;
  }, 2s)) << core::DiagnosticLogText();
  sipcall::IncomingCall call;
  at.heard.With([&] { call = *at.heard.incoming; });
  at.agent.Answer(call.id);
  ASSERT_TRUE(WaitFor([&] { return at.heard.PictureCount() >= 5; }, 15s)) << at.baresip.Log() << core::DiagnosticLogText();
  strike();
  const size_t before = at.heard.PictureCount();
  ASSERT_TRUE(WaitFor([&] { return at.heard.PictureCount() >= before + 10; }, 10s));
  testing_support::DecodedPicture last;
  const std::vector<std::vector<uint8_t>> all = at.heard.PicturesFrom(0);
  EXPECT_EQ(Decoded(all, &last), static_cast<int>(all.size())) << "every picture is baresip's and decodes";
  EXPECT_NE(core::DiagnosticLogText().find("packets without the peer's key"), std::string::npos) << core::DiagnosticLogText();
  at.heard.With([&] {
    ASSERT_TRUE(at.heard.established.has_value());
    EXPECT_TRUE(at.heard.established->Private());
    EXPECT_FALSE(at.heard.ended.has_value()) << "the call went on";
  });
}

// A phone that takes only private calls refuses baresip's plain call (488, it never rings) and ends
// its own call to a plain baresip with baresip's refusal, never placing it in plain RTP.
TEST(SipPrivateCall, APhoneThatTakesOnlyPrivateCallsRefusesPlainOnesBothWays) {
  const Ports ports{15210, 46000, 15215, 15218, 46100};
  sipcall::AgentConfig config = AgentAt(ports);
  config.privateOnly = true;
  BaresipAndAgent at("orvane_sip_private_only", ports, true, false, config);
  ASSERT_TRUE(at.Start()) << at.baresip.Log();

  ASSERT_TRUE(at.baresip.Command("dial", "sip:orvane@" + std::string(kAgentAddress) + ":" + std::to_string(ports.agentSip)));
  EXPECT_TRUE(WaitFor([&] { return at.baresip.Log().find("488") != std::string::npos; }, 10s)) << at.baresip.Log();
  at.heard.With([&] { EXPECT_FALSE(at.heard.incoming.has_value()) << "a plain call never rings"; });

  at.agent.Dial(at.baresip.Uri());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(at.heard.mutex);
    return at.heard.ended.has_value();
  }, 10s)) << at.baresip.Log();
  at.heard.With([&] {
    EXPECT_EQ(at.heard.ended->status, 488);
    EXPECT_FALSE(at.heard.established.has_value());
  });
  EXPECT_EQ(core::DiagnosticLogText().find("called again without"), std::string::npos) << "never placed in plain RTP";
}

}  // namespace
