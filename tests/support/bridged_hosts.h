// Three hosts for the end-to-end tests of calls across a real network: the directory server ("d"),
// Alice ("a") and Bob ("b"), each in a network namespace of its own on a bridge in a fourth, at
// 10.77.0.1, .2 and .3. Each phone's namespace has an nftables chain on its input ("inet path
// input") whose rules shape the path into that phone: a share of the UDP datagrams dropped, a rate
// limit, or nothing. Everything is removed again when the object goes.
//
// Test threads only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/shell_steps.h"

namespace testing_support {

// An nftables rule that drops percent of the UDP datagrams, at random.
inline std::string LossRule(int percent) {
  return "meta l4proto udp numgen random mod 100 < " + std::to_string(percent) + " counter drop";
}

// An nftables rule that passes at most kbitPerSecond of UDP and drops the rest; a second's worth
// may come at once, as a router's buffer would hold it.
inline std::string RateRule(int kbitPerSecond) {
  const int bytes = kbitPerSecond * 1000 / 8;
  return "meta l4proto udp limit rate over " + std::to_string(bytes) + " bytes/second burst " + std::to_string(bytes) +
         " bytes counter drop";
}

class BridgedHosts {
 public:
  BridgedHosts() : suffix_(std::to_string(getpid())) {
    const char* hosts[] = {"d", "a", "b"};
    if (!steps_.Step("ip netns add " + Name("sw"))) return;
    for (const char* h : hosts) {
      if (!steps_.Step("ip netns add " + Name(h))) return;
    }
    if (!steps_.Step("ip -n " + Name("sw") + " link add br0 type bridge") || !steps_.Step("ip -n " + Name("sw") + " link set br0 up")) {
      return;
    }
    int octet = 1;
    for (const char* h : hosts) {
      const std::string port = std::string("v") + h;
      if (!steps_.Step("ip -n " + Name("sw") + " link add " + port + " type veth peer name eth0 netns " + Name(h)) ||
          !steps_.Step("ip -n " + Name("sw") + " link set " + port + " master br0 up") ||
          !steps_.Step("ip -n " + Name(h) + " addr add " + Address(octet) + "/24 dev eth0") ||
          !steps_.Step("ip -n " + Name(h) + " link set eth0 up") || !steps_.Step("ip -n " + Name(h) + " link set lo up")) {
        return;
      }
      ++octet;
    }
    for (const char* h : {"a", "b"}) {
      const std::string nft = "ip netns exec " + Name(h) + " nft ";
      if (!steps_.Step(nft + "add table inet path") ||
          !steps_.Step(nft + "'add chain inet path input { type filter hook input priority 0 ; }'")) {
        return;
      }
    }
    ready_ = true;
  }
  ~BridgedHosts() {
    for (const char* h : {"a", "b", "d", "sw"}) Shell("ip netns del " + Name(h) + " 2>/dev/null");
  }
  BridgedHosts(const BridgedHosts&) = delete;
  BridgedHosts& operator=(const BridgedHosts&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return steps_.Failure(); }
  std::string Name(const std::string& host) const { return "orvane_" + host + "_" + suffix_; }
  static std::string Address(int octet) { return "10.77.0." + std::to_string(octet); }
  std::vector<std::string> Launcher(const std::string& host) const { return {"/usr/sbin/ip", "netns", "exec", Name(host)}; }

  // The path into a phone ("a" or "b") from now on: the rule, or none when it is empty.
  bool ShapeInput(const std::string& host, const std::string& rule) {
    const std::string nft = "ip netns exec " + Name(host) + " nft ";
    return steps_.Step(nft + "flush chain inet path input") && (rule.empty() || steps_.Step(nft + "'add rule inet path input " + rule + "'"));
  }

  // UDP datagrams the rule into a phone dropped so far (-1 when it has no rule).
  long Dropped(const std::string& host) const {
    std::string out;
    Shell("ip netns exec " + Name(host) + " nft list chain inet path input 2>&1", &out);
    const size_t at = out.find("packets ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 8);
  }

 private:
  std::string suffix_;
  bool ready_ = false;
  ShellSteps steps_;
};

}  // namespace testing_support
