// The standard call's SIP user agent: libre's SIP stack on a thread of its own, taking calls sent
// to the address the person chose and placing calls to SIP addresses (SIP over UDP), with each
// call's video on RTP (video_stream.h).
//
//   peer --INVITE--> SIP thread: libre parses, MediaDescription answers --incoming--> owner
//   owner --Answer/Decline/Hang up/Dial/pictures--> [orders, woken through libre's queue]
//        --> SIP thread --200/486/BYE/INVITE, RTP--> peer
//   peer --RTP--> SIP thread: pictures put together --picture--> owner (the receive ring)
//
// A private call's media is SRTP keyed by DTLS (dtls_srtp.h); one whose keys have not come
// kKeyingTime after it came up is hung up rather than left without pictures.
//
// An INVITE whose offer this phone can answer rings (180) and is told to the owner; the owner
// answers (200 with the SDP answer) or declines (486); an offer with nothing to take is refused
// with 488 and never rings. An outgoing call offers audio (inactive), H.264 and text as it is
// typed (RFC 4103); the peer's answer says what comes up.
//
// A phone that takes SIP is found by scanners within minutes: it takes calls only on the address it
// was given, a source gets at most kInvitesBurst INVITEs and then one each kInviteInterval (the
// others are dropped unanswered, so that a forged source reflects nothing), and a request that does
// not parse, or offers nothing to take, never rings.
//
// Threads: the agent's own runs libre's loop and every libre object; the events are called there
// (the owner posts them to its own thread). Dial, Answer, Decline, HangUp, SendPicture and
// AskForKeyframe may be called from any thread: they queue an order for the SIP thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/rate_limit.h"
#include "sipcall/dtls_srtp.h"
#include "sipcall/media_description.h"
#include "sipcall/text_stream.h"
#include "sipcall/video_stream.h"

struct mqueue;
struct sip;
struct sip_msg;
struct sipsess;
struct sipsess_sock;
struct sipreg;
struct sip_lsnr;
struct udp_sock;
struct mbuf;

namespace sipcall {

inline constexpr double kInvitesBurst = 5;
inline constexpr std::chrono::seconds kInviteInterval{5};
inline constexpr size_t kTrackedSources = 4096;
// Pictures waiting for the SIP thread at most: a later one while they wait is dropped (the
// encoder's next IDR picture mends it).
inline constexpr size_t kPicturesWaiting = 3;
// Calls at once, ringing or up: a caller beyond them hears 486 (the phone rings for one at a time,
// and each call holds media ports).
inline constexpr size_t kCallsAtOnce = 8;
// A MESSAGE's text at most, either way; a longer one is refused (413) or cut.
inline constexpr size_t kMaxMessageBytes = 1000;
inline constexpr std::chrono::seconds kKeyingTime{10};

// An account at a SIP service: the phone registers its address there (and refreshes it), and its
// calls carry the account's address and answer its digest challenges.
struct SipAccount {
  std::string address;    // the account's own, sip:alice@example.org
  std::string registrar;  // sip:example.org, or sip:host:port
  std::string user;       // the user name its digest authentication asks for
  std::string password;   // from its owner-only file: never logged, shown or sent in clear
  uint32_t expiresSeconds = 600;
};

struct AgentConfig {
  std::string address;  // where SIP is taken (an address of this machine)
  uint16_t port = 5060;
  PortRange mediaPorts;  // where each call's media is taken
  std::string displayName = {};  // the name an outgoing call carries
  bool text = true;         // text as it is typed is offered and answered
  // Calls placed offer DTLS-SRTP, and are placed again in plain RTP when the peer refuses it (488);
  // a peer's DTLS-SRTP offer is answered in kind either way.
  bool privateOffers = true;
  bool privateOnly = false;  // a call that would not be private is refused, either way
  std::optional<SipAccount> account = {};  // none: calls go and come directly
};

struct IncomingCall {
  uint32_t id = 0;
  std::string fromUri;      // the caller's address (sip:...)
  std::string displayName;  // as the caller gave it, possibly empty
  AgreedMedia media;
};

// How a call ended: by a BYE or a hang-up (status 0), or refused with a SIP status.
struct CallEnded {
  uint32_t id = 0;
  uint16_t status = 0;
  std::string reason;
};

// Called on the SIP thread.
struct AgentEvents {
  std::function<void(const IncomingCall&)> incoming;
  std::function<void(uint32_t id)> ringing;  // a call placed rings at the peer
  std::function<void(uint32_t id, const AgreedMedia& media)> established;
  std::function<void(const CallEnded&)> ended;
  // The peer's picture (an EncodedFrame) and its number, skipping a number for each one broken.
  std::function<void(uint32_t id, std::span<const uint8_t> frame, uint16_t number)> picture;
  // The peer asked for an IDR picture.
  std::function<void(uint32_t id)> keyframeWanted;
  // The registration at the account's registrar succeeded (status 200) or failed (its status;
  // 0 when no answer came); again at each refresh that changes it.
  std::function<void(bool registered, uint16_t status)> registration;
  // The peer's receiver report on this phone's video: the fraction lost (of 256).
  std::function<void(uint32_t id, uint8_t fractionLost)> reception;
  // The highest rate the peer asks of this phone's video (TMMBR or REMB), bit/s.
  std::function<void(uint32_t id, uint64_t bitsPerSecond)> ceiling;
  // The peer typed (T.140 in UTF-8: U+2028 a new line, U+0008 an erasure); a SIP MESSAGE from the
  // peer comes as its line and a line separator.
  std::function<void(uint32_t id, const std::string& text)> text;
  // The peer took a MESSAGE sent (or refused it, or no answer came).
  std::function<void(uint32_t id, bool delivered)> messageAnswered;
};

class SipAgent {
 public:
  SipAgent(AgentConfig config, AgentEvents events);
  ~SipAgent();
  SipAgent(const SipAgent&) = delete;
  SipAgent& operator=(const SipAgent&) = delete;

  // Starts the SIP thread; false when the address cannot be taken.
  bool Start();
  // Any thread. Dial returns the new call's id; a call that cannot be placed ends at once (ended).
  uint32_t Dial(const std::string& uri);
  void Answer(uint32_t id);
  void Decline(uint32_t id);
  void HangUp(uint32_t id);
  // An EncodedFrame from the encoder, stamped at timestampMs.
  void SendPicture(uint32_t id, std::span<const uint8_t> frame, uint32_t timestampMs);
  void AskForKeyframe(uint32_t id);
  // Text typed, T.140 in UTF-8, for the call's text stream.
  void Type(uint32_t id, const std::string& text);
  // A finished chat line, as a SIP MESSAGE, for a call without a text stream whose peer takes them.
  void SendMessage(uint32_t id, const std::string& line);

 private:
  struct Call;
  enum class Order : uint8_t { Stop, Dial, Answer, Decline, HangUp, Picture, AskForKeyframe, Type, Message };
  struct Queued {
    Order order = Order::Stop;
    uint32_t id = 0;
    std::string uri = {};  // a call's address, or the text typed
    std::vector<uint8_t> frame = {};
    uint32_t timestampMs = 0;
  };

  void Run(std::promise<bool>* started);
  bool Open();
  void Close();
  void Push(Queued queued);
  // The SIP thread's handlers.
  static void OnConnect(const sip_msg* message, void* arg);
  static int OnOffer(mbuf** description, const sip_msg* message, void* arg);
  static int OnAnswer(const sip_msg* message, void* arg);
  static void OnProgress(const sip_msg* message, void* arg);
  static void OnEstablished(const sip_msg* message, void* arg);
  static void OnClose(int error, const sip_msg* message, void* arg);
  static void OnWake(int id, void* data, void* arg);
  static bool OnRequest(const sip_msg* message, void* arg);
  static void OnMessageAnswer(int error, const sip_msg* message, void* arg);
  void SendNextMessage(Call& call);
  static int OnAuthenticate(char** user, char** password, const char* realm, void* arg);
  static void OnRegistered(int error, const sip_msg* message, void* arg);
  // The address calls carry as their From.
  std::string OwnAddress() const;
  void Connect(const sip_msg* message);
  void DrainOrders();
  void Do(Queued& queued);
  void PlaceCall(uint32_t id, const std::string& uri, bool offerPrivate);
  // Takes the call's media sockets and its description; false when there are none to take.
  bool PrepareMedia(Call& call);
  void StartMedia(Call& call);
  // Guards the media agreed private; false when it cannot be guarded.
  bool Guard(Call& call);
  static void OnKeyingTime(void* arg);
  void End(uint32_t id, uint16_t status, const std::string& reason);

  const AgentConfig config_;
  const AgentEvents events_;
  std::thread thread_;
  std::unique_ptr<DtlsIdentity> identity_;  // the SIP thread's, made when it opens
  std::atomic<uint32_t> nextId_{1};
  core::Mutex ordersMutex_;
  mqueue* wake_ GUARDED_BY(ordersMutex_) = nullptr;  // the SIP thread's, while it runs
  std::deque<Queued> orders_ GUARDED_BY(ordersMutex_);
  size_t picturesQueued_ GUARDED_BY(ordersMutex_) = 0;
  // The SIP thread's own.
  sip* stack_ = nullptr;
  sipsess_sock* sessions_ = nullptr;
  sipreg* registration_ = nullptr;
  sip_lsnr* requests_ = nullptr;  // the MESSAGEs of the calls' peers
  std::optional<bool> registered_;
  std::map<uint32_t, std::unique_ptr<Call>> calls_;
  core::KeyedTokenBuckets invitesBySource_{{1.0 / static_cast<double>(kInviteInterval.count()), kInvitesBurst}, kTrackedSources};
  uint64_t droppedInvites_ = 0;
};

}  // namespace sipcall
