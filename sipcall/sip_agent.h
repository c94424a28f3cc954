// The standard call's SIP user agent: libre's SIP stack on a thread of its own, taking calls sent
// to the address the person chose (SIP over UDP). An INVITE whose offer this phone can answer
// rings (180) and is told to the owner; the owner answers (200 with the SDP answer) or declines
// (486); an offer with nothing to take is refused with 488 and never rings.
//
//   peer --INVITE--> SIP thread: libre parses, MediaDescription answers --incoming--> owner
//   owner --Answer/Decline/Hang up--> [libre's message queue] --> SIP thread --200/486/BYE--> peer
//
// A phone that takes SIP is found by scanners within minutes: it takes calls only on the address it
// was given, a source gets at most kInvitesBurst INVITEs and then one each kInviteInterval (the
// others are dropped unanswered, so that a forged source reflects nothing), and a request that does
// not parse, or offers nothing to take, never rings.
//
// Threads: the agent's own runs libre's loop and every libre object; the events are called there
// (the owner posts them to its own thread), and Answer, Decline and HangUp may be called from any
// thread: they reach the SIP thread through libre's queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/rate_limit.h"
#include "sipcall/media_description.h"

struct mqueue;
struct sip;
struct sip_msg;
struct sipsess;
struct sipsess_sock;

namespace sipcall {

inline constexpr double kInvitesBurst = 5;
inline constexpr std::chrono::seconds kInviteInterval{5};
inline constexpr size_t kTrackedSources = 4096;

struct AgentConfig {
  std::string address;  // where SIP is taken (an address of this machine)
  uint16_t port = 5060;
  LocalMedia media;     // where this phone takes each call's media
};

struct IncomingCall {
  uint32_t id = 0;
  std::string fromUri;      // the caller's address (sip:...)
  std::string displayName;  // as the caller gave it, possibly empty
  AgreedMedia media;
};

// Called on the SIP thread.
struct AgentEvents {
  std::function<void(const IncomingCall&)> incoming;
  std::function<void(uint32_t id)> established;
  std::function<void(uint32_t id)> ended;
};

class SipAgent {
 public:
  SipAgent(AgentConfig config, AgentEvents events);
  ~SipAgent();
  SipAgent(const SipAgent&) = delete;
  SipAgent& operator=(const SipAgent&) = delete;

  // Starts the SIP thread; false when the address cannot be taken.
  bool Start();
  // Any thread.
  void Answer(uint32_t id);
  void Decline(uint32_t id);
  void HangUp(uint32_t id);

 private:
  struct Call {
    SipAgent* agent = nullptr;
    uint32_t id = 0;
    sipsess* session = nullptr;
    std::unique_ptr<MediaDescription> media;
    std::string answer;
  };
  enum Command : int { kStop = 1, kAnswer, kDecline, kHangUp };

  void Run(std::promise<bool>* started);
  bool Open();
  void Close();
  void Push(Command command, uint32_t id);
  // The SIP thread's handlers.
  static void OnConnect(const sip_msg* message, void* arg);
  static void OnEstablished(const sip_msg* message, void* arg);
  static void OnClose(int error, const sip_msg* message, void* arg);
  static void OnCommand(int id, void* data, void* arg);
  void Connect(const sip_msg* message);
  void Do(Command command, uint32_t id);
  void End(uint32_t id);

  const AgentConfig config_;
  const AgentEvents events_;
  std::thread thread_;
  std::atomic<mqueue*> commands_{nullptr};
  // The SIP thread's own.
  sip* stack_ = nullptr;
  sipsess_sock* sessions_ = nullptr;
  std::map<uint32_t, std::unique_ptr<Call>> calls_;
  uint32_t nextId_ = 1;
  core::KeyedTokenBuckets invitesBySource_{{1.0 / static_cast<double>(kInviteInterval.count()), kInvitesBurst}, kTrackedSources};
  uint64_t droppedInvites_ = 0;
};

}  // namespace sipcall
