// Debian's kamailio as the SIP service between phones: a registrar and proxy for one domain, with a
// configuration of the test's own (usrloc in memory, no database), on an address of its own. One
// user must answer a digest challenge to register, with a password the test draws and never shows.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace testing_support {

struct KamailioSetup {
  std::string address;
  uint16_t port = 0;
  std::string domain;        // the service's domain (an alias: it needs no DNS)
  std::string guardedUser;   // the user whose REGISTER is challenged
  std::string password;      // that user's password
};

class Kamailio {
 public:
  Kamailio(const std::filesystem::path& folder, const KamailioSetup& setup) : folder_(folder), setup_(setup) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::ofstream cfg(folder_ / "kamailio.cfg");
    cfg << "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\n"
        << "listen=udp:" << setup.address << ":" << setup.port << "\n"
        << "alias=\"" << setup.domain << "\"\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n";
    for (const char* module : {"tm", "sl", "rr", "pv", "maxfwd", "usrloc", "registrar", "textops", "siputils", "xlog", "auth"}) {
      cfg << "loadmodule \"" << module << ".so\"\n";
    }
    cfg << "modparam(\"usrloc\", \"db_mode\", 0)\n"
        << "request_route {\n"
        << "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
        << "  if (is_method(\"REGISTER\")) {\n"
        << "    if ($tU == \"" << setup.guardedUser << "\" && !pv_www_authenticate(\"$td\", \"" << setup.password << "\", \"0\")) {\n"
        << "      www_challenge(\"$td\", \"0\");\n      exit;\n    }\n"
        << "    if (!save(\"location\")) sl_reply_error();\n    exit;\n  }\n"
        << "  if (has_totag()) {\n    if (loose_route() || is_method(\"ACK|BYE\")) { t_relay(); }\n    exit;\n  }\n"
        << "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
        << "  record_route();\n"
        << "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
        << "  xlog(\"L_INFO\", \"routing $rm for $tU to $ru\\n\");\n"
        << "  t_relay();\n}\n";
  }

  // Starts it; false when it is not installed or does not come up.
  bool Start() {
    if (std::system("command -v kamailio >/dev/null") != 0) return false;
    // It logs to its standard error (-E), which the log file takes too; it stays in the foreground (-DD).
    const std::string command = "exec /usr/sbin/kamailio -f " + (folder_ / "kamailio.cfg").string() + " -DD -E -Y " +
                                folder_.string() + " -P " + (folder_ / "kamailio.pid").string() + " -w " + folder_.string() +
                                " 2>&1";
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                              std::map<std::string, std::string>{}, LogPath());
    return WaitForText(LogPath(), "SO_RCVBUF is finally", std::chrono::seconds(10));
  }

  // Its children end with it only when it is asked to end (SIGTERM), not when it is killed.
  ~Kamailio() {
    if (process_ && process_->Running()) {
      kill(process_->Pid(), SIGTERM);
      process_->Wait();
    }
  }
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;

  std::string Log() const { return ReadFile(LogPath()); }
  std::string LogPath() const { return (folder_ / "kamailio.log").string(); }
  // The service as a route or registrar names it.
  std::string Uri() const { return "sip:" + setup_.address + ":" + std::to_string(setup_.port); }
  std::string AddressOf(const std::string& user) const { return "sip:" + user + "@" + setup_.domain; }

 private:
  std::filesystem::path folder_;
  KamailioSetup setup_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testing_support
