// Debian's baresip as the SIP phone at the other end: its configuration written into a folder of
// the test's own (fakevideo as its camera and display, avcodec for H.264, G.711 for the audio it
// insists on), started on an address of its own, and driven through its TCP control interface
// (ctrl_tcp: netstrings of JSON), as a person would press its keys. Its snapshot module saves the
// next picture it decodes as snapshot-recv-*.png in its folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/wait.h"

namespace testing_support {

struct BaresipSetup {
  std::string address;     // baresip's SIP and media address
  uint16_t sipPort = 0;
  uint16_t controlPort = 0;  // not the SIP port's next: baresip takes SIP over TCP and TLS there
  uint16_t firstRtpPort = 0;  // baresip takes its media ports from here, a hundred of them
  bool answerAtOnce = false;  // answer every call without being told to
  // Its account's address and the proxy it registers at and calls through (none: it calls directly).
  std::string accountAddress = "";
  std::string outboundProxy = "";
  // What it is started by (ip netns exec, say), and commands it runs once it is up (its control
  // interface is then out of the test's reach).
  std::vector<std::string> launcher = {};
  std::vector<std::string> startCommands = {};
  // Its media is SRTP keyed by DTLS (its dtls_srtp module): it offers only that, and takes only that.
  bool dtlsSrtp = false;
};

class Baresip {
 public:
  Baresip(const std::filesystem::path& folder, const BaresipSetup& setup) : folder_(folder), setup_(setup) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "config");
    std::ofstream config(folder_ / "config" / "config");
    config << "sip_listen " << setup.address << ":" << setup.sipPort << "\n"
           << "audio_player aufile,/dev/null\naudio_source aufile," << (folder_ / "silence.wav").string() << "\n"
           << "video_source fakevideo,nil\nvideo_display fakevideo,nil\nvideo_size 352x288\nvideo_fps 25\n"
           << "rtp_ports " << setup.firstRtpPort << "-" << setup.firstRtpPort + 99 << "\n"
           << "ctrl_tcp_listen " << setup.address << ":" << setup.controlPort << "\n"
           << "net_interface " << setup.address << "\nmodule_path /usr/lib/baresip/modules\n";
    for (const char* module : {"g711", "avcodec", "fakevideo", "aufile", "snapshot"}) {
      config << "module " << module << ".so\n";
    }
    if (setup.dtlsSrtp) config << "module dtls_srtp.so\n";
    config << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n";
    WriteSilence(folder_ / "silence.wav");
    std::ofstream accounts(folder_ / "config" / "accounts");
    if (setup.outboundProxy.empty()) {
      accounts << "\"Bob Baresip\" <" << Uri() << ">;regint=0";
    } else {
      accounts << "\"Bob Baresip\" <" << Uri() << ";transport=udp>;regint=60;outbound=\"" << setup.outboundProxy << "\"";
    }
    accounts << (setup.answerAtOnce ? ";answermode=auto" : "") << (setup.dtlsSrtp ? ";mediaenc=dtls_srtp" : "") << "\n";
  }

  // Starts it; false when it is not installed.
  bool Start() {
    if (std::system("command -v baresip >/dev/null") != 0) return false;
    std::vector<std::string> command = setup_.launcher;
    command.insert(command.end(), {"/usr/bin/baresip", "-f", (folder_ / "config").string()});
    for (const std::string& start : setup_.startCommands) command.insert(command.end(), {"-e", start});
    process_ = std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{}, LogPath(), folder_.string());
    if (!setup_.launcher.empty()) return WaitForText(LogPath(), "baresip is ready", std::chrono::seconds(10));
    return WaitFor([&] { return Connect() >= 0; }, std::chrono::seconds(10));
  }

  // One command as its menu takes it ("dial", "hangup", "accept", "snapshot"), with its parameter.
  bool Command(const std::string& command, const std::string& params = "") {
    const int fd = Connect();
    if (fd < 0) return false;
    const std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
    const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
    const bool sent = send(fd, netstring.data(), netstring.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(netstring.size());
    // Its answer, read so that the command has run before the connection closes.
    char answer[512];
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    (void)recv(fd, answer, sizeof answer, 0);
    close(fd);
    return sent;
  }

  std::string Log() const { return ReadFile(LogPath()); }
  std::string LogPath() const { return (folder_ / "baresip.log").string(); }
  const std::filesystem::path& Folder() const { return folder_; }
  // Its own address: the account's, or where it listens.
  std::string Uri() const {
    return !setup_.accountAddress.empty() ? setup_.accountAddress
                                          : "sip:bob@" + setup_.address + ":" + std::to_string(setup_.sipPort);
  }

  // The newest picture it saved of what it received, if any.
  std::filesystem::path ReceivedSnapshot() const {
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("snapshot-recv", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".png") {
        if (newest.empty() || name > newest.filename().string()) newest = entry.path();
      }
    }
    return newest;
  }

 private:
  // Ten seconds of 8 kHz silence: the audio that baresip sends to an offer of G.711, whose source
  // must run at the codec's rate.
  static void WriteSilence(const std::filesystem::path& path) {
    constexpr uint32_t kRate = 8000, kSamples = kRate * 10;
    std::ofstream wav(path, std::ios::binary);
    auto word = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) wav.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    wav << "RIFF";
    word(36 + kSamples * 2, 4);
    wav << "WAVEfmt ";
    word(16, 4);
    word(1, 2);  // PCM
    word(1, 2);  // mono
    word(kRate, 4);
    word(kRate * 2, 4);
    word(2, 2);
    word(16, 2);
    wav << "data";
    word(kSamples * 2, 4);
    for (uint32_t i = 0; i < kSamples; ++i) word(0, 2);
  }

  int Connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = Address(setup_.address, setup_.controlPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  std::filesystem::path folder_;
  BaresipSetup setup_;
  std::unique_ptr<ChildProcess> process_;
};

// The width and height a PNG file's header names; zeros when it is no PNG.
inline std::pair<uint32_t, uint32_t> PngSize(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path.string());
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
  };
  return {word(16), word(20)};
}

}  // namespace testing_support
