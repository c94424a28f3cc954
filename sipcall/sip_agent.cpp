#include "sipcall/sip_agent.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

extern "C" {
#include <re/re_types.h>
#include <re/re_fmt.h>
#include <re/re_list.h>
#include <re/re_main.h>
#include <re/re_mbuf.h>
#include <re/re_mem.h>
#include <re/re_mqueue.h>
#include <re/re_msg.h>
#include <re/re_sa.h>
#include <re/re_uri.h>
#include <re/re_sip.h>
#include <re/re_sipsess.h>
}

#include "core/diagnostic_log.h"
#include "sipcall/libre.h"

namespace sipcall {
namespace {

constexpr uint32_t kTransactionTableSize = 32;
constexpr int kSessionTableSize = 32;
constexpr const char* kSoftware = "Orvane";
constexpr const char* kAllow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\n";

std::string Text(const pl& text) { return std::string(text.p != nullptr ? text.p : "", text.l); }

}  // namespace

SipAgent::SipAgent(AgentConfig config, AgentEvents events) : config_(std::move(config)), events_(std::move(events)) {}

SipAgent::~SipAgent() {
  if (!thread_.joinable()) return;
  Push(kStop, 0);
  thread_.join();
}

bool SipAgent::Start() {
  if (thread_.joinable()) return false;
  std::promise<bool> started;
  std::future<bool> opened = started.get_future();
  thread_ = std::thread([this, &started] { Run(&started); });
  if (opened.get()) return true;
  thread_.join();
  return false;
}

void SipAgent::Answer(uint32_t id) { Push(kAnswer, id); }
void SipAgent::Decline(uint32_t id) { Push(kDecline, id); }
void SipAgent::HangUp(uint32_t id) { Push(kHangUp, id); }

void SipAgent::Push(Command command, uint32_t id) {
  if (mqueue* queue = commands_.load()) {
    mqueue_push(queue, command, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  }
}

void SipAgent::Run(std::promise<bool>* started) {
  // libre is started for the process, and this thread gets a loop of its own.
  if (!StartLibre() || re_thread_init() != 0) {
    started->set_value(false);
    return;
  }
  const bool open = Open();
  started->set_value(open);
  if (open) re_main(nullptr);
  Close();
  re_thread_close();
}

bool SipAgent::Open() {
  sa address{};
  mqueue* queue = nullptr;
  if (sa_set_str(&address, config_.address.c_str(), config_.port) != 0 ||
      sip_alloc(&stack_, nullptr, kTransactionTableSize, kTransactionTableSize, kTransactionTableSize, kSoftware, nullptr,
                nullptr) != 0 ||
      sip_transp_add(stack_, SIP_TRANSP_UDP, &address) != 0 ||
      sipsess_listen(&sessions_, stack_, kSessionTableSize, OnConnect, this) != 0 ||
      mqueue_alloc(&queue, OnCommand, this) != 0) {
    core::DiagnosticLog("[sip] cannot take SIP at %s:%u\n", config_.address.c_str(), config_.port);
    return false;
  }
  commands_.store(queue);
  core::DiagnosticLog("[sip] taking calls at sip:%s:%u\n", config_.address.c_str(), config_.port);
  return true;
}

void SipAgent::Close() {
  for (auto& [id, call] : calls_) call->session = static_cast<sipsess*>(mem_deref(call->session));
  calls_.clear();
  mqueue* queue = commands_.exchange(nullptr);
  mem_deref(queue);
  sessions_ = static_cast<sipsess_sock*>(mem_deref(sessions_));
  if (stack_ != nullptr) sip_close(stack_, true);
  stack_ = static_cast<sip*>(mem_deref(stack_));
}

void SipAgent::OnConnect(const sip_msg* message, void* arg) { static_cast<SipAgent*>(arg)->Connect(message); }

void SipAgent::Connect(const sip_msg* message) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!invitesBySource_.Take(sa_in(&message->src), 1, now)) {
    // Unanswered: a source that sends more is a scanner or a flood, and a forged one would have its
    // victim receive the answers. The log names every hundredth.
    if (droppedInvites_++ % 100 == 0) {
      core::DiagnosticLog("[sip] dropped INVITEs beyond the budget of their source (%llu so far)\n",
                          static_cast<unsigned long long>(droppedInvites_));
    }
    return;
  }
  const bool sdp = msg_ctype_cmp(&message->ctyp, "application", "sdp") && mbuf_get_left(message->mb) > 0;
  auto call = std::make_unique<Call>();
  call->agent = this;
  call->id = nextId_++;
  call->media = MediaDescription::Make(config_.media);
  std::optional<std::string> answer;
  if (sdp && call->media != nullptr) {
    answer = call->media->Answer(
        std::string_view(reinterpret_cast<const char*>(mbuf_buf(message->mb)), mbuf_get_left(message->mb)));
  }
  if (!answer) {
    core::DiagnosticLog("[sip] refused a call from %s: nothing in its offer to take\n", Text(message->from.auri).c_str());
    sip_treply(nullptr, stack_, message, 488, "Not Acceptable Here");
    return;
  }
  call->answer = *answer;
  if (sipsess_accept(&call->session, sessions_, message, 180, "Ringing", "orvane", "application/sdp", nullptr, nullptr,
                     nullptr, false, nullptr, nullptr, OnEstablished, nullptr, nullptr, OnClose, call.get(), "%s",
                     kAllow) != 0) {
    sip_treply(nullptr, stack_, message, 500, "Server Internal Error");
    return;
  }
  IncomingCall incoming{call->id, Text(message->from.auri), Text(message->from.dname), call->media->Agreed()};
  calls_[call->id] = std::move(call);
  if (events_.incoming) events_.incoming(incoming);
}

void SipAgent::OnEstablished(const sip_msg*, void* arg) {
  const auto* call = static_cast<Call*>(arg);
  if (call->agent->events_.established) call->agent->events_.established(call->id);
}

void SipAgent::OnClose(int, const sip_msg*, void* arg) {
  const auto* call = static_cast<Call*>(arg);
  call->agent->End(call->id);
}

void SipAgent::OnCommand(int id, void* data, void* arg) {
  static_cast<SipAgent*>(arg)->Do(static_cast<Command>(id), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
}

void SipAgent::Do(Command command, uint32_t id) {
  if (command == kStop) {
    re_cancel();
    return;
  }
  const auto found = calls_.find(id);
  if (found == calls_.end()) return;
  Call& call = *found->second;
  switch (command) {
    case kAnswer: {
      mbuf* answer = BufferOf(call.answer);
      if (answer == nullptr || sipsess_answer(call.session, 200, "OK", answer, "%s", kAllow) != 0) {
        core::DiagnosticLog("[sip] the answer to call %u did not go\n", id);
      }
      mem_deref(answer);
      return;
    }
    case kDecline:
      sipsess_reject(call.session, 486, "Busy Here", "%s", "");
      End(id);
      return;
    case kHangUp: End(id); return;
    case kStop: return;
  }
}

void SipAgent::End(uint32_t id) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return;
  // Freeing an established session sends its BYE.
  mem_deref(found->second->session);
  calls_.erase(found);
  if (events_.ended) events_.ended(id);
}

}  // namespace sipcall
