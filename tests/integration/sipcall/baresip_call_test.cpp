// A standard SIP video phone calls Orvane's SIP agent: Debian's baresip dials it, the call rings,
// is answered with the SDP answer, and baresip's H.264 pictures arrive over RTP, are put together
// from their payloads and decode with libavcodec; then the agent hangs up.
#include "sipcall/sip_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtp/h264_payload.h"
#include "rtp/rtcp_feedback.h"
#include "tests/support/child_process.h"
#include "tests/support/h264_reader.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAgentAddress = "127.0.0.190";
constexpr uint16_t kAgentPort = 15099;
constexpr const char* kBaresipAddress = "127.0.0.191";
constexpr uint16_t kBaresipPort = 15070;
constexpr uint16_t kVideoPort = 41002;

struct RtpHeader {
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  uint8_t payloadType = 0;
  size_t payloadAt = 0;
};

// The fixed header, its CSRCs and an extension (RFC 3550); nothing when the datagram is shorter.
std::optional<RtpHeader> ParseRtp(const std::vector<uint8_t>& d) {
  if (d.size() < 12 || (d[0] >> 6) != 2) return std::nullopt;
  RtpHeader h;
  h.marker = (d[1] & 0x80) != 0;
  h.payloadType = d[1] & 0x7F;
  h.sequence = static_cast<uint16_t>(d[2] << 8 | d[3]);
  h.timestamp = static_cast<uint32_t>(d[4]) << 24 | static_cast<uint32_t>(d[5]) << 16 | static_cast<uint32_t>(d[6]) << 8 | d[7];
  size_t at = 12 + 4 * static_cast<size_t>(d[0] & 0x0F);
  if ((d[0] & 0x10) != 0) {
    if (d.size() < at + 4) return std::nullopt;
    at += 4 + 4 * static_cast<size_t>(d[at + 2] << 8 | d[at + 3]);
  }
  if (d.size() < at) return std::nullopt;
  h.payloadAt = at;
  return h;
}

TEST(SipWithBaresip, BaresipsVideoCallRingsIsAnsweredAndItsPicturesDecode) {
  if (std::system("command -v baresip >/dev/null") != 0) GTEST_FAIL() << "baresip is installed by scripts/install-deps.sh";
  const fs::path root = fs::path(::testing::TempDir()) / "orvane_sip_baresip";
  fs::remove_all(root);
  fs::create_directories(root / "baresip");
  {
    std::ofstream config(root / "baresip" / "config");
    config << "sip_listen " << kBaresipAddress << ":" << kBaresipPort << "\n"
           << "audio_player aufile,/dev/null\naudio_source ausine,440\n"
           << "video_source fakevideo,nil\nvideo_display fakevideo,nil\nvideo_size 352x288\nvideo_fps 25\n"
           << "rtp_ports 42400-42499\nmodule_path /usr/lib/baresip/modules\n";
    for (const char* module : {"g711", "avcodec", "fakevideo", "ausine", "aufile", "account", "menu", "stdio"}) {
      config << "module " << module << ".so\n";
    }
    config << "module_app account.so\nmodule_app menu.so\n";
    std::ofstream(root / "baresip" / "accounts") << "\"Bob Baresip\" <sip:bob@" << kBaresipAddress << ":" << kBaresipPort
                                                  << ">;regint=0\n";
  }

  // Where the agent's answer says its video goes, and its RTCP (the port after RTP's).
  testing_support::UdpEndpoint video(kAgentAddress, kVideoPort);
  testing_support::UdpEndpoint videoControl(kAgentAddress, kVideoPort + 1);
  ASSERT_TRUE(video.bound());
  ASSERT_TRUE(videoControl.bound());
  std::mutex mutex;
  std::optional<sipcall::IncomingCall> incoming;
  std::atomic<bool> established{false}, ended{false};
  sipcall::SipAgent agent({kAgentAddress, kAgentPort, {kAgentAddress, 41000, kVideoPort, 41004}},
                          {[&](const sipcall::IncomingCall& call) {
                             std::lock_guard<std::mutex> lock(mutex);
                             incoming = call;
                           },
                           [&](uint32_t) { established = true; }, [&](uint32_t) { ended = true; }});
  ASSERT_TRUE(agent.Start());

  const std::string log = (root / "baresip.log").string();
  testing_support::ChildProcess baresip(
      {"/usr/bin/baresip", "-f", (root / "baresip").string(), "-e",
       "/dial sip:orvane@" + std::string(kAgentAddress) + ":" + std::to_string(kAgentPort)},
      {}, log);
  ASSERT_TRUE(testing_support::WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return incoming.has_value();
  }, 15s)) << testing_support::ReadFile(log);
  sipcall::IncomingCall call;
  {
    std::lock_guard<std::mutex> lock(mutex);
    call = *incoming;
  }
  EXPECT_EQ(call.fromUri, "sip:bob@" + std::string(kBaresipAddress) + ":" + std::to_string(kBaresipPort));
  EXPECT_EQ(call.displayName, "Bob Baresip");
  ASSERT_TRUE(call.media.video.has_value());
  EXPECT_EQ(call.media.video->mode, rtp::PacketizationMode::NonInterleaved);
  EXPECT_FALSE(established.load()) << "it rings until it is answered";

  agent.Answer(call.id);
  ASSERT_TRUE(testing_support::WaitFor([&] { return established.load(); }, 10s)) << testing_support::ReadFile(log);

  // baresip's pictures, in the payload type agreed, put together and decoded.
  rtp::H264Depacketizer depacketizer;
  testing_support::H264Reader reader(false);
  int decoded = 0, packets = 0;
  std::vector<testing_support::DecodedPicture> pictures;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (decoded < 5 && std::chrono::steady_clock::now() < until) {
    const std::optional<std::vector<uint8_t>> datagram = video.Receive(-1, 500ms);
    if (!datagram) continue;
    const std::optional<RtpHeader> header = ParseRtp(*datagram);
    if (!header || header->payloadType != call.media.video->payloadType) continue;
    ++packets;
    const rtp::Depacketized got = depacketizer.Take(
        header->sequence, header->timestamp, header->marker,
        std::span<const uint8_t>(datagram->data() + header->payloadAt, datagram->size() - header->payloadAt));
    if (!got.complete) continue;
    const size_t before = pictures.size();
    if (reader.DecodeAnnexB(got.complete->annexB, &pictures) && pictures.size() > before) ++decoded;
  }
  EXPECT_GE(decoded, 5) << packets << " packets came\n" << testing_support::ReadFile(log);
  if (!pictures.empty()) {
    EXPECT_EQ(pictures.back().width, 352);
    EXPECT_EQ(pictures.back().height, 288);
  }

  // baresip's own RTCP reads whole: its first packets (an APP that opens the way through routers)
  // and then its sender report with the source description.
  rtp::RtcpReader rtcp(0x01020304);
  int controlPackets = 0;
  bool report = false;
  const auto reportBy = std::chrono::steady_clock::now() + 12s;
  while (!report && std::chrono::steady_clock::now() < reportBy) {
    const std::optional<std::vector<uint8_t>> control = videoControl.Receive(-1, 500ms);
    if (!control) continue;
    ++controlPackets;
    EXPECT_FALSE(rtcp.Read(*control).malformed) << "RTCP packet " << controlPackets;
    report = control->size() >= 8 && ((*control)[1] == rtp::kRtcpSenderReport || (*control)[1] == rtp::kRtcpReceiverReport);
  }
  EXPECT_TRUE(report) << controlPackets << " RTCP packets came, none a report";

  agent.HangUp(call.id);
  EXPECT_TRUE(testing_support::WaitFor([&] { return ended.load(); }, 5s));
  EXPECT_TRUE(testing_support::WaitFor([&] {
    const std::string text = testing_support::ReadFile(log);
    return text.find("terminated") != std::string::npos || text.find("closed") != std::string::npos;
  }, 10s)) << "baresip saw the call end\n" << testing_support::ReadFile(log);
}

}  // namespace
