/*
 * Runs SIP calls on one thread that owns libre's loop, the stack and the calls. Dial, Answer and
 * the other orders only queue through Push; the wake-up brings DrainOrders and Do on the SIP
 * thread, which find the call by its id. An incoming INVITE enters at Connect and an outgoing call
 * at PlaceCall; both open ports in PrepareMedia, pass Guard once the SDP is agreed, and reach
 * StartMedia when the session is established. A call leaves calls_ through End, through the plain
 * retry in OnClose, or when Close clears them all.
 */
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
#include <re/re_udp.h>
#include <re/re_uri.h>
#include <re/re_sip.h>
#include <re/re_sipsess.h>
#include <re/re_sipreg.h>
#include <re/re_tmr.h>
}

#include "core/diagnostic_log.h"
#include "core/wide_text.h"
#include "sipcall/libre.h"
#include "sipcall/sip_request.h"

namespace sipcall {
namespace {

constexpr uint32_t kTransactionTableSize = 32;
constexpr int kSessionTableSize = 32;
constexpr const char* kSoftware = "Orvane";
// Goes into messages through a "%s" format as a finished header line, so it must keep its closing
// CRLF.
constexpr const char* kAllow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\n";
constexpr const char* kContactUser = "orvane";
// Ports tried for the audio that an offer names (it is never sent or read).
constexpr int kAudioPortTries = 16;


// Whether the peer's Allow header names MESSAGE (libre keeps each of its values apart).
bool TakesMessages(const sip_msg& message) { return sip_msg_hdr_has_value(&message, SIP_HDR_ALLOW, "MESSAGE"); }

// Audio that arrives on the offered port is dropped: Orvane has no voice path.
void DropAudio(const sa*, mbuf*, void*) {}

}  // namespace

// Owned by calls_ once libre has taken the session, and by a local unique_ptr before that, so each
// early return in Connect and PlaceCall frees its ports. libre's handlers and the keying timer
// hold its raw address, so the object must stay where it was made.
struct SipAgent::Call {
  SipAgent* agent = nullptr;
  uint32_t id = 0;
  bool outgoing = false;
  std::string uri;              // the address called
  bool offeredPrivate = false;  // the offer was DTLS-SRTP
  sipsess* session = nullptr;
  std::unique_ptr<MediaDescription> media;
  std::unique_ptr<VideoStream> video;
  std::unique_ptr<TextStream> text;
  udp_sock* audio = nullptr;
  std::string answer;
  std::string peerIp;  // where the peer's SIP comes from
  bool established = false;
  bool peerTakesMessages = false;
  std::deque<std::string> messages;    // lines waiting to go as MESSAGEs, the first on its way
  struct sip_request* message = nullptr;  // the MESSAGE on its way
  std::unique_ptr<tmr> keying;            // a private call's time for its keys

  ~Call() {
    // The timer and the MESSAGE under way both carry this Call's address as their argument, so
    // they are let go first and cannot call back into a freed Call.
    if (keying) tmr_cancel(keying.get());
    // The media before the session: freeing an established session sends its BYE.
    mem_deref(message);
    video.reset();
    text.reset();
    mem_deref(audio);
    mem_deref(session);
  }
};

SipAgent::SipAgent(AgentConfig config, AgentEvents events) : config_(std::move(config)), events_(std::move(events)) {}

SipAgent::~SipAgent() {
  // Not joinable means Start never ran or failed, and there is nothing to stop. Otherwise Stop
  // queues behind earlier orders, and those are still carried out before the loop ends.
  if (!thread_.joinable()) return;
  Push({Order::Stop});
  thread_.join();
}

bool SipAgent::Start() {
  if (thread_.joinable()) return false;
  std::promise<bool> started;
  std::future<bool> opened = started.get_future();
  thread_ = std::thread([this, &started] { Run(&started); });
  // Run holds a pointer to the promise on this stack, so Start must wait for the value before it
  // returns. True means that Open succeeded; after a failure the join leaves thread_ empty, so
  // Start can be called again.
  if (opened.get()) return true;
  thread_.join();
  return false;
}

uint32_t SipAgent::Dial(const std::string& uri) {
  // The id is handed out before the call exists, so a failure in PlaceCall comes back as an ended
  // event under this id. Connect draws from the same counter, which keeps incoming and outgoing
  // ids apart.
  const uint32_t id = nextId_.fetch_add(1);
  Push({Order::Dial, id, uri});
  return id;
}
void SipAgent::Answer(uint32_t id) { Push({Order::Answer, id}); }
void SipAgent::Decline(uint32_t id) { Push({Order::Decline, id}); }
void SipAgent::HangUp(uint32_t id) { Push({Order::HangUp, id}); }
void SipAgent::AskForKeyframe(uint32_t id) { Push({Order::AskForKeyframe, id}); }
// The text travels in the queued order's uri field, which Do reads back for Type and Message as
// well as for Dial.
void SipAgent::Type(uint32_t id, const std::string& text) { Push({Order::Type, id, text}); }
void SipAgent::SendMessage(uint32_t id, const std::string& line) {
  Push({Order::Message, id, line.substr(0, kMaxMessageBytes)});
}

void SipAgent::SendPicture(uint32_t id, std::span<const uint8_t> frame, uint32_t timestampMs) {
  Push({Order::Picture, id, {}, {frame.begin(), frame.end()}, timestampMs});
}

void SipAgent::Push(Queued queued) {
  // The queue's wake-up goes under the lock, so that the SIP thread cannot close the queue while
  // another thread writes to it.
  core::MutexLock lock(ordersMutex_);
  // There is no queue before Open has set it or after Close has taken it: the order is dropped and
  // nobody is told.
  if (wake_ == nullptr) return;
  if (queued.order == Order::Picture) {
    // Only pictures are capped: when the SIP thread falls behind, a new picture is dropped here
    // rather than piling up, while other orders still get in.
    if (picturesQueued_ >= kPicturesWaiting) return;
    ++picturesQueued_;
  }
  orders_.push_back(std::move(queued));
  mqueue_push(wake_, 0, nullptr);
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
  // Runs after a failed Open too, and releases whatever its steps had made.
  Close();
  re_thread_close();
}

bool SipAgent::Open() {
  sa address{};
  mqueue* wake = nullptr;
  // The order matters: the transport and both listeners need stack_, and || stops at the first
  // failure. mqueue_alloc is last, so a failure in this chain leaves no queue behind, and Close
  // frees the rest.
  if (sa_set_str(&address, config_.address.c_str(), config_.port) != 0 ||
      sip_alloc(&stack_, nullptr, kTransactionTableSize, kTransactionTableSize, kTransactionTableSize, kSoftware, nullptr,
                nullptr) != 0 ||
      sip_transp_add(stack_, SIP_TRANSP_UDP, &address) != 0 ||
      sipsess_listen(&sessions_, stack_, kSessionTableSize, OnConnect, this) != 0 ||
      sip_listen(&requests_, stack_, true, OnRequest, this) != 0 ||
      mqueue_alloc(&wake, OnWake, this) != 0) {
    core::DiagnosticLog("[sip] cannot take SIP at %s:%u\n", config_.address.c_str(), config_.port);
    return false;
  }
  if (config_.privateOffers || config_.privateOnly) identity_ = DtlsIdentity::Make();
  if (config_.privateOnly && identity_ == nullptr) {
    // The queue is still only in this local, where Close cannot find it, so it is freed here.
    mem_deref(wake);
    return false;
  }
  {
    core::MutexLock lock(ordersMutex_);
    wake_ = wake;
  }
  core::DiagnosticLog("[sip] taking calls at sip:%s:%u%s\n", config_.address.c_str(), config_.port,
                      config_.privateOnly ? ", private ones only" : "");
  if (const std::optional<SipAccount>& account = config_.account) {
    if (sipreg_register(&registration_, stack_, account->registrar.c_str(), account->address.c_str(),
                        config_.displayName.c_str(), account->address.c_str(), account->expiresSeconds, kContactUser,
                        nullptr, 0, 0, OnAuthenticate, this, false, OnRegistered, this, nullptr, nullptr) != 0) {
      core::DiagnosticLog("[sip] cannot register %s at %s\n", core::Printable(account->address).c_str(),
                          core::Printable(account->registrar).c_str());
    }
  }
  return true;
}

std::string SipAgent::OwnAddress() const {
  if (config_.account) return config_.account->address;
  return "sip:" + std::string(kContactUser) + "@" + config_.address + ":" + std::to_string(config_.port);
}

// The account's digest credentials, for a registrar's or a proxy's challenge; none without an account.
int SipAgent::OnAuthenticate(char** user, char** password, const char*, void* arg) {
  const auto* agent = static_cast<SipAgent*>(arg);
  if (!agent->config_.account) return EAUTH;
  const SipAccount& account = *agent->config_.account;
  // libre takes over both copies and frees them. The argument is the agent, not a Call, because
  // registration and calls share this handler.
  if (str_dup(user, account.user.c_str()) != 0 || str_dup(password, account.password.c_str()) != 0) return ENOMEM;
  return 0;
}

void SipAgent::OnRegistered(int error, const sip_msg* message, void* arg) {
  auto* agent = static_cast<SipAgent*>(arg);
  const uint16_t status = error == 0 && message != nullptr ? message->scode : 0;
  if (status > 100 && status < 200) return;
  const bool registered = status >= 200 && status < 300;
  // Refreshes of the registration come here too; only a change of state goes on, so a 200 after a
  // 200 raises no event.
  if (agent->registered_ == registered) return;
  agent->registered_ = registered;
  core::DiagnosticLog(registered ? "[sip] registered as %s\n" : "[sip] registration of %s failed (%u)\n",
                      core::Printable(agent->config_.account->address).c_str(), status);
  if (agent->events_.registration) agent->events_.registration(registered, status);
}

void SipAgent::Close() {
  calls_.clear();
  // Freeing the registration unregisters.
  registration_ = static_cast<sipreg*>(mem_deref(registration_));
  mqueue* wake = nullptr;
  {
    core::MutexLock lock(ordersMutex_);
    // Taken under the lock, so no Push can be between its check of wake_ and its write when the
    // queue is freed below.
    wake = std::exchange(wake_, nullptr);
    orders_.clear();
    picturesQueued_ = 0;
  }
  mem_deref(wake);
  sessions_ = static_cast<sipsess_sock*>(mem_deref(sessions_));
  requests_ = static_cast<sip_lsnr*>(mem_deref(requests_));
  if (stack_ != nullptr) sip_close(stack_, true);
  stack_ = static_cast<sip*>(mem_deref(stack_));
}

// Opens the ports and builds the session for the SDP. outgoing and offeredPrivate must be set
// before, since they decide on the audio port and the fingerprint. A false return leaves what was
// opened to the Call's destructor. The stream handlers keep the id, not the Call.
bool SipAgent::PrepareMedia(Call& call) {
  const uint32_t id = call.id;
  call.video = std::make_unique<VideoStream>(VideoStreamEvents{[this, id](std::span<const uint8_t> frame, uint16_t number) {
                                                                 if (events_.picture) events_.picture(id, frame, number);
                                                               },
                                                               [this, id] {
                                                                 if (events_.keyframeWanted) events_.keyframeWanted(id);
                                                               },
                                                               [this, id](uint8_t fractionLost) {
                                                                 if (events_.reception) events_.reception(id, fractionLost);
                                                               },
                                                               [this, id](uint64_t bitsPerSecond) {
                                                                 if (events_.ceiling) events_.ceiling(id, bitsPerSecond);
                                                               }});
  const uint16_t videoPort = call.video->Listen(config_.address, config_.mediaPorts);
  if (videoPort == 0) return false;
  LocalMedia local{config_.address, 0, videoPort, 0};
  // An incoming call's answer takes private media whenever this phone has its certificate.
  if (identity_ != nullptr && (!call.outgoing || call.offeredPrivate)) local.fingerprint = identity_->Fingerprint();
  local.plainTaken = !config_.privateOnly;
  if (config_.text) {
    call.text = std::make_unique<TextStream>([this, id](const std::string& text) {
      if (events_.text) events_.text(id, text);
    });
    local.textPort = call.text->Listen(config_.address, config_.mediaPorts);
    if (local.textPort == 0) return false;
  }
  if (call.outgoing) {
    // The even ports after the video's, round the range: the video may have taken its last.
    const int first = config_.mediaPorts.first + (config_.mediaPorts.first & 1);
    // With the range 40000 to 40999 there are 500 even ports. If video sits on 40998, k = 1 gives
    // (499 + 1) % 500 = 0 and so port 40000. Stopping at k < evenPorts keeps the search from
    // coming round to the video port; a port that text already holds makes udp_listen fail, and
    // the next is tried.
    const int evenPorts = (config_.mediaPorts.last - first) / 2 + 1;
    sa at{};
    for (int k = 1; k <= kAudioPortTries && k < evenPorts && call.audio == nullptr; ++k) {
      const int port = first + ((videoPort - first) / 2 + k) % evenPorts * 2;
      if (sa_set_str(&at, config_.address.c_str(), static_cast<uint16_t>(port)) != 0) break;
      if (udp_listen(&call.audio, &at, DropAudio, nullptr) == 0) local.audioPort = static_cast<uint16_t>(port);
    }
    if (call.audio == nullptr) return false;
  }
  call.media = MediaDescription::Make(local);
  return call.media != nullptr;
}

void SipAgent::StartMedia(Call& call) {
  // A second report would connect the streams again and start another timer.
  if (call.established) return;
  call.established = true;
  AgreedMedia agreed = call.media->Agreed();
  agreed.messages = call.peerTakesMessages;
  const std::string cname = std::string(kContactUser) + "@" + config_.address;
  if (agreed.video) call.video->Connect(*agreed.video, call.peerIp, cname);
  if (agreed.text && call.text) call.text->Connect(*agreed.text, call.peerIp, cname);
  if (agreed.Private()) {
    // Looks once, after kKeyingTime, whether the handshakes brought keys; nothing stops the timer
    // when they do.
    call.keying = std::make_unique<tmr>();
    tmr_init(call.keying.get());
    tmr_start(call.keying.get(), std::chrono::milliseconds(kKeyingTime).count(), OnKeyingTime, &call);
  }
  if (events_.established) events_.established(call.id, agreed);
}

// Must run after the SDP is agreed and before StartMedia, so that media agreed private does not
// leave in clear. Plain media passes as done. On false, Connect refuses the call with 500 and
// OnAnswer returns EPROTO.
bool SipAgent::Guard(Call& call) {
  if (identity_ == nullptr) return true;  // without a certificate nothing is agreed private
  const AgreedMedia& agreed = call.media->Agreed();
  auto protect = [this](RtpPort& port, const auto& media) {
    return !media->dtls || port.Protect(*identity_, *media->dtls, media->address, media->port);
  };
  return (!agreed.video || protect(call.video->Port(), agreed.video)) &&
         (!agreed.text || !call.text || protect(call.text->Port(), agreed.text));
}

void SipAgent::OnKeyingTime(void* arg) {
  auto* call = static_cast<Call*>(arg);
  const AgreedMedia& agreed = call->media->Agreed();
  const bool keyed = (!agreed.video || call->video->Port().Keyed()) && (!agreed.text || !call->text || call->text->Port().Keyed());
  if (keyed) return;
  core::DiagnosticLog("[sip] call %u: no SRTP keys from the peer within %lld s: hung up\n", call->id,
                      static_cast<long long>(kKeyingTime.count()));
  call->agent->End(call->id, 0, "no keys for its private media");
}

void SipAgent::OnConnect(const sip_msg* message, void* arg) { static_cast<SipAgent*>(arg)->Connect(message); }

void SipAgent::Connect(const sip_msg* message) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!invitesBySource_.Take(sa_in(&message->src), 1, now)) {
    // Unanswered: a source that sends more is a scanner or a flood, and a forged one would have its
    // victim receive the answers. The log names every hundredth.
    if (droppedInvites_++ % 100 == 0) {
      // The count is tested before it rises and printed after, so the lines read 1, 101, 201.
      core::DiagnosticLog("[sip] dropped INVITEs beyond the budget of their source (%llu so far)\n",
                          static_cast<unsigned long long>(droppedInvites_));
    }
    return;
  }
  // Refusals go once, without a transaction: a transaction would send its final answer again and
  // again until an ACK came, and a forged source never sends one, so that its victim would get many
  // times the INVITE's bytes.
  if (calls_.size() >= kCallsAtOnce) {
    sip_reply(stack_, message, 486, "Busy Here");
    return;
  }
  const InviteParts invite = ReadInvite(*message);
  auto call = std::make_unique<Call>();
  call->agent = this;
  call->id = nextId_.fetch_add(1);
  std::optional<std::string> answer;
  // An INVITE without an SDP offer ends in 488 too, and no port is opened for it.
  if (!invite.offer.empty() && PrepareMedia(*call)) answer = call->media->Answer(invite.offer);
  if (!answer) {
    core::DiagnosticLog("[sip] refused a call from %s: nothing in its offer to take\n", core::Printable(invite.fromUri).c_str());
    sip_reply(stack_, message, 488, "Not Acceptable Here");
    return;
  }
  call->answer = *answer;
  call->peerIp = invite.sourceIp;
  // Guarded before it rings, so the peer's handshake can be taken while the user has not answered
  // yet; RtpPort keeps the address it came from until its own Connect.
  if (!Guard(*call)) {
    sip_reply(stack_, message, 500, "Server Internal Error");
    return;
  }
  call->peerTakesMessages = TakesMessages(*message);
  // Sends 180 without a body: the SDP answer waits in call->answer for the user's Answer order.
  if (sipsess_accept(&call->session, sessions_, message, 180, "Ringing", kContactUser, "application/sdp", nullptr,
                     nullptr, nullptr, false, OnOffer, OnAnswer, OnEstablished, nullptr, nullptr, OnClose, call.get(),
                     "%s", kAllow) != 0) {
    sip_reply(stack_, message, 500, "Server Internal Error");
    return;
  }
  // Copied out before the move below empties call.
  IncomingCall incoming{call->id, invite.fromUri, invite.displayName, call->media->Agreed()};
  calls_[call->id] = std::move(call);
  if (events_.incoming) events_.incoming(incoming);
}

void SipAgent::PlaceCall(uint32_t id, const std::string& uri, bool offerPrivate) {
  auto call = std::make_unique<Call>();
  call->agent = this;
  call->id = id;
  call->outgoing = true;
  call->uri = uri;
  // Without a certificate a private offer falls back to plain RTP. With privateOnly set that
  // cannot happen, as Open fails when there is none.
  call->offeredPrivate = offerPrivate && identity_ != nullptr;
  if (!PrepareMedia(*call)) {
    if (events_.ended) events_.ended({id, 500, "no media port free"});
    return;
  }
  const std::string from = OwnAddress();
  // With an account, calls go through its service (the registrar as the outbound proxy; libre
  // writes the Route header, loose routing, around it).
  const char* routes[] = {config_.account ? config_.account->registrar.c_str() : ""};
  mbuf* offer = BufferOf(call->media->Offer());
  const int error = offer == nullptr ? ENOMEM
                                     : sipsess_connect(&call->session, sessions_, uri.c_str(), config_.displayName.c_str(),
                                                       from.c_str(), kContactUser, config_.account ? routes : nullptr,
                                                       config_.account ? 1 : 0, "application/sdp", offer,
                                                       OnAuthenticate, this, false, OnOffer, OnAnswer, OnProgress,
                                                       OnEstablished, nullptr, nullptr, OnClose, call.get(), "%s", kAllow);
  mem_deref(offer);
  if (error != 0) {
    core::DiagnosticLog("[sip] cannot call %s (error %d)\n", uri.c_str(), error);
    if (events_.ended) events_.ended({id, 400, "not a SIP address this phone can call"});
    return;
  }
  core::DiagnosticLog("[sip] calling %s\n", uri.c_str());
  calls_[id] = std::move(call);
}

// A peer that offers again within the call (a re-INVITE) gets the answer to its new offer.
int SipAgent::OnOffer(mbuf** description, const sip_msg* message, void* arg) {
  auto* call = static_cast<Call*>(arg);
  const std::optional<std::string> answer = call->media->Answer(SdpOf(*message));
  // A non-zero return makes libre refuse the new offer; the buffer set below becomes libre's to
  // free.
  if (!answer) return EPROTO;
  *description = BufferOf(*answer);
  return *description != nullptr ? 0 : ENOMEM;
}

int SipAgent::OnAnswer(const sip_msg* message, void* arg) {
  auto* call = static_cast<Call*>(arg);
  // For an incoming call this phone made the answer itself, in Connect, so there is nothing to
  // take here.
  if (!call->outgoing) return 0;
  if (!call->media->TakeAnswer(SdpOf(*message))) {
    core::DiagnosticLog("[sip] the answer to call %u agrees on nothing this phone takes\n", call->id);
    return EPROTO;
  }
  call->peerIp = AddressOf(message->src);
  return call->agent->Guard(*call) ? 0 : EPROTO;
}

void SipAgent::OnProgress(const sip_msg* message, void* arg) {
  const auto* call = static_cast<Call*>(arg);
  if (message != nullptr && message->scode == 180 && call->agent->events_.ringing) call->agent->events_.ringing(call->id);
}

void SipAgent::OnEstablished(const sip_msg* message, void* arg) {
  auto* call = static_cast<Call*>(arg);
  // An incoming call has these from its INVITE; the ACK that establishes it need not carry an
  // Allow header and could wipe peerTakesMessages.
  if (call->outgoing && message != nullptr) {
    call->peerIp = AddressOf(message->src);
    call->peerTakesMessages = TakesMessages(*message);
  }
  call->agent->StartMedia(*call);
}

void SipAgent::OnClose(int error, const sip_msg* message, void* arg) {
  const auto* call = static_cast<Call*>(arg);
  // Only a refusal or another answer from 300 up gives a status. A BYE is a request without a
  // status code, and a failure may bring no message: both leave 0.
  const uint16_t status = message != nullptr && message->scode >= 300 ? message->scode : 0;
  SipAgent* agent = call->agent;
  if (status == 488 && call->outgoing && call->offeredPrivate && !agent->config_.privateOnly) {
    // A phone without SRTP refuses the private offer: the call is placed again, in plain RTP.
    const uint32_t id = call->id;
    // Copied because erase frees the Call. The second attempt keeps the id, so the user sees one
    // call, and passes false, so another 488 ends it instead of starting a third attempt.
    const std::string uri = call->uri;
    core::DiagnosticLog("[sip] %s takes no private media: called again without\n", core::Printable(uri).c_str());
    agent->calls_.erase(id);
    agent->PlaceCall(id, uri, false);
    return;
  }
  std::string reason = message != nullptr && status != 0 ? TextOf(message->reason) : "";
  if (status == 0 && error != 0 && !call->established) reason = "no answer";
  // A refusal with 404 ends as 404. An INVITE that timed out has status 0 and was not established,
  // so it ends as 408 with "no answer". A BYE in an established call ends as 0 with no reason.
  call->agent->End(call->id, status != 0 || call->established ? status : 408, reason);
}

void SipAgent::OnWake(int, void*, void* arg) { static_cast<SipAgent*>(arg)->DrainOrders(); }

// The lock is let go before Do, because an event handler called from there may queue an order
// itself and would wait on a lock its own thread holds. The loop empties the queue, so a later
// wake-up may find nothing to do.
void SipAgent::DrainOrders() {
  for (;;) {
    Queued queued;
    {
      core::MutexLock lock(ordersMutex_);
      if (orders_.empty()) return;
      queued = std::move(orders_.front());
      orders_.pop_front();
      if (queued.order == Order::Picture) --picturesQueued_;
    }
    if (queued.order == Order::Stop) {
      re_cancel();
      return;
    }
    Do(queued);
  }
}

void SipAgent::Do(Queued& queued) {
  // Dial comes before the lookup, since its id has no Call yet.
  if (queued.order == Order::Dial) {
    PlaceCall(queued.id, queued.uri, config_.privateOffers || config_.privateOnly);
    return;
  }
  const auto found = calls_.find(queued.id);
  if (found == calls_.end()) return;
  Call& call = *found->second;
  switch (queued.order) {
    case Order::Answer: {
      if (call.outgoing) return;
      mbuf* answer = BufferOf(call.answer);
      if (answer == nullptr || sipsess_answer(call.session, 200, "OK", answer, "%s", kAllow) != 0) {
        core::DiagnosticLog("[sip] the answer to call %u did not go\n", queued.id);
      }
      mem_deref(answer);
      return;
    }
    case Order::Decline:
      if (!call.outgoing && !call.established) sipsess_reject(call.session, 486, "Busy Here", "%s", "");
      End(queued.id, 0, "");
      return;
    case Order::HangUp: End(queued.id, 0, ""); return;
    case Order::Picture:
      if (call.established) call.video->SendPicture(queued.frame, queued.timestampMs);
      return;
    case Order::AskForKeyframe: call.video->AskForKeyframe(); return;
    case Order::Type:
      if (call.established && call.text) call.text->Type(queued.uri);
      return;
    case Order::Message:
      if (!call.established || !call.peerTakesMessages) return;
      call.messages.push_back(std::move(queued.uri));
      // A size above 1 means a MESSAGE is already under way; OnMessageAnswer sends the next one,
      // so the lines go in order, one transaction at a time.
      if (call.messages.size() == 1) SendNextMessage(call);
      return;
    case Order::Stop:
    case Order::Dial: return;
  }
}

void SipAgent::SendNextMessage(Call& call) {
  if (call.messages.empty()) return;
  const std::string& line = call.messages.front();
  if (sip_drequestf(&call.message, stack_, true, "MESSAGE", sipsess_dialog(call.session), 0, nullptr, nullptr,
                    OnMessageAnswer, &call, "Content-Type: text/plain;charset=utf-8\r\nContent-Length: %zu\r\n\r\n%s",
                    line.size(), line.c_str()) != 0) {
    // The line is given up and the next one tried by recursion; each step takes one line off, so
    // this ends at the latest with an empty queue. The reference line is dead after the pop.
    call.messages.pop_front();
    if (events_.messageAnswered) events_.messageAnswered(call.id, false);
    SendNextMessage(call);
  }
}

void SipAgent::OnMessageAnswer(int error, const sip_msg* message, void* arg) {
  auto* call = static_cast<Call*>(arg);
  // A provisional answer is not the result: the line stays first until a final answer or an error.
  if (error == 0 && message != nullptr && message->scode < 200) return;
  const bool delivered = error == 0 && message != nullptr && message->scode < 300;
  call->message = static_cast<struct sip_request*>(mem_deref(call->message));
  call->messages.pop_front();
  SipAgent* agent = call->agent;
  if (agent->events_.messageAnswered) agent->events_.messageAnswered(call->id, delivered);
  agent->SendNextMessage(*call);
}

// A MESSAGE within one of the calls is the peer's chat line; any other one is nobody's.
bool SipAgent::OnRequest(const sip_msg* message, void* arg) {
  auto* agent = static_cast<SipAgent*>(arg);
  // False hands the request on to libre's other listeners.
  if (pl_strcmp(&message->met, "MESSAGE") != 0) return false;
  for (auto& [id, call] : agent->calls_) {
    if (!call->established || !sip_dialog_cmp(sipsess_dialog(call->session), message)) continue;
    const size_t size = message->mb != nullptr ? mbuf_get_left(message->mb) : 0;
    if (size > kMaxMessageBytes) {
      sip_treply(nullptr, agent->stack_, message, 413, "Request Entity Too Large");
      return true;
    }
    sip_treply(nullptr, agent->stack_, message, 200, "OK");
    if (msg_ctype_cmp(&message->ctyp, "text", "plain") && size > 0 && agent->events_.text) {
      // Handed on through the same event as the text stream's, with the bytes made valid UTF-8
      // first, since they come from the peer.
      agent->events_.text(id, rtp::ValidUtf8(std::span<const uint8_t>(mbuf_buf(message->mb), size)) +
                                  std::string("\xE2\x80\xA8"));
    }
    return true;
  }
  sip_treply(nullptr, agent->stack_, message, 481, "Call Does Not Exist");
  return true;
}

// The one place that raises ended for a call held in calls_; an unknown id does nothing, so a call
// is not reported twice. The Call is destroyed before the event, so reason must not refer to a
// string inside it, and the caller must not touch the Call again.
void SipAgent::End(uint32_t id, uint16_t status, const std::string& reason) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return;
  calls_.erase(found);
  if (events_.ended) events_.ended({id, status, reason});
}

}  // namespace sipcall
