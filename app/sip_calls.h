// The phone's standard calls: SIP video calls with any standard phone, beside the calls of our own
// protocol. It owns the SIP agent (sipcall/sip_agent.h) and, for a call that comes up, the
// call's media over the phone's VideoService with RTP ways to the peer; it shows what happens
// through the same ports as our call session (the window as its Display, the boxes, the prompt
// with its ring, the call log and history).
//
//   SIP thread --incoming/ringing/established/ended--> [posted] --> GUI thread: SipCalls
//   SIP thread --picture--> VideoService::WithSession --> the receive ring (the ring's producer)
//   camera's streaming thread --coded picture--> SipAgent::SendPicture --> SIP thread --> RTP
//
// One call at a time, of either kind: a SIP call that comes while one runs or rings is declined
// (486), and while a SIP call rings or runs the phone state says so, so that the call session
// declines ours.
//
// Threads: made, started and used on the GUI thread; the agent's events are posted to it; the
// media's ways reach the agent from the camera's and the SIP thread through the current call's
// id (atomic).
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "call/call_ports.h"
#include "call/call_session.h"
#include "core/phone_state.h"
#include "platform/settings.h"
#include "sipcall/sip_agent.h"
#include "sipcall/text_line.h"
#include "video/video_session.h"

namespace app {

inline constexpr int kSipCallClockTimer = 400;
inline constexpr int kSipNoAnswerTimer = 401;
inline constexpr core::Milliseconds kSipRingMs{30000};
// What a standard call sends: the picture size and rate every standard phone shows, at a rate
// such a call carries at home.
inline constexpr video::EncoderTarget kSipVideoTarget{true, 352, 288, 25, core::Kbps{384}};
inline constexpr const char* kSipCaption = "SIP Connection";
inline constexpr const char* kNoTextLine = "--The other side takes no text--";
inline constexpr const char* kMessageNotSentLine = "--Message could not be sent--";
inline constexpr const char* kSipNotPrivateText = "Not private (SIP without encryption)";
inline constexpr const char* kSipPrivateText = "Private (SIP with SRTP, keys by DTLS)";

struct SipCallParts {
  core::PhoneState* phone = nullptr;
  call::Loop* loop = nullptr;
  call::Display* display = nullptr;
  call::Alerts* alerts = nullptr;
  call::Journal* journal = nullptr;
  video::VideoService* video = nullptr;
  uint8_t* ringBuffer = nullptr;       // the network's encoded video buffer
  const call::CallSession* ours = nullptr;  // our protocol's call, busy or not
};

// Whether a dialled text is a SIP address ("sip:" and more, in any case) rather than a number.
bool IsSipAddress(std::string_view text);

inline constexpr const char* kSipPasswordFileName = "sip_password";

// The agent's settings from the phone's (ORVANE_SIP_ADDRESS "ip:port", ORVANE_SIP_MEDIA_PORTS
// "first-last", ORVANE_SIP_PRIVATE_ONLY, the account's ORVANE_SIP_ACCOUNT, ORVANE_SIP_REGISTRAR, ORVANE_SIP_USER and the
// password file in the configuration folder); none when SIP is off (no address chosen). An
// account without a usable password file goes unused, and the log says why (never the password).
std::optional<sipcall::AgentConfig> SipConfigFromSettings(const platform::Settings& settings);

class SipCalls {
 public:
  SipCalls(SipCallParts parts, sipcall::AgentConfig config);
  ~SipCalls();
  SipCalls(const SipCalls&) = delete;
  SipCalls& operator=(const SipCalls&) = delete;

  // False when the address cannot be taken (the log says why).
  bool Start();
  // Places a call to a SIP address; false, with nothing done, when a call rings or runs.
  bool Dial(const std::string& uri);
  // The person ends the call being placed, or asks to release the call that runs.
  void HangUp();
  void OnTimer(int id);
  // The chat input while a SIP call runs: its whole text as it changes, and Enter or Send.
  void ChatEdited(const std::u16string& text);
  void ChatSend(const std::u16string& text);

  // What the window shows.
  bool Busy() const { return stage_ != Stage::Idle; }
  bool CallUp() const { return stage_ == Stage::Connected; }
  int CallSeconds() const { return callSeconds_; }
  // The status line's word on the call's privacy.
  const char* PrivacyText() const { return private_ ? kSipPrivateText : kSipNotPrivateText; }
  std::string PeerDisplayName() const;

 private:
  enum class Stage : uint8_t { Idle, Prompting, Calling, Connected };
  struct Peer {
    uint32_t id = 0;
    std::string uri;   // shown escaped
    std::string name;  // shown escaped, possibly empty
    bool incoming = false;
  };

  void OnIncoming(const sipcall::IncomingCall& call);
  void OnPromptAnswered(uint32_t id, ui::BoxAnswer answer);
  void OnEstablished(uint32_t id, const sipcall::AgreedMedia& media);
  void OnEnded(const sipcall::CallEnded& ended);
  void OnText(uint32_t id, const std::string& text);
  void CallConnected();
  void PromptUnanswered();
  void EndCall();
  void SetStage(Stage stage);
  void Log(const char* outcome);
  call::CallLogPeer LogPeer() const;
  sipcall::AgentEvents Events();
  // Runs the work on the GUI thread later, if this object is still there then: the SIP thread's
  // events and the boxes' answers may come after it went. Any thread.
  void Later(std::function<void()> work);
  video::StandardCall MediaWays();

  const SipCallParts parts_;
  // Alive while this object is; the posted work watches it (both outlive the agent's thread).
  std::shared_ptr<bool> alive_;
  const std::weak_ptr<bool> watch_;
  sipcall::SipAgent agent_;
  Stage stage_ = Stage::Idle;
  Peer peer_;
  int callSeconds_ = 0;
  // The call's chat: text as it is typed where the peer takes it, else SIP MESSAGE where it takes
  // that, else none.
  bool peerTakesText_ = false;
  bool peerTakesMessages_ = false;
  bool private_ = false;  // the call's media is SRTP, keyed by DTLS
  sipcall::T140Typing typing_;
  sipcall::T140Reading reading_;
  // The call whose media runs now (0: none): the camera's and the SIP thread read it.
  std::atomic<uint32_t> mediaCall_{0};
};

}  // namespace app
