// What the call session needs from outside, one narrow interface each: its own thread (queue,
// timers, clock), the network, the media graph, the main window, boxes and beeps, and the log
// files. Production wires the live ones (live_ports.h and the application's); the session's
// tests wire fakes that record what the session did and run time by hand.
//
// The session calls every operation on its own thread (the GUI thread); an operation never
// calls back into the session synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/units.h"
#include "platform/socket.h"
#include "secure/check_code.h"
#include "secure/device_key.h"
#include "secure/handshake.h"
#include "secure/peer_keys.h"
#include "protocol/wire_protocol.h"
#include "ui/ui.h"

namespace call {

// The session's thread: work posted to it, its timers and its clock.
class Loop {
 public:
  virtual ~Loop() = default;
  // Any thread: the work runs on the session's thread later, never inside the caller.
  virtual void Post(std::function<void()> work) = 0;
  // A repeating timer; each expiry comes back as TimerFired. Starting a running timer restarts it.
  virtual void StartTimer(int id, core::Milliseconds period) = 0;
  virtual void StopTimer(int id) = 0;
  // Milliseconds of a steady clock.
  virtual int64_t NowMs() const = 0;
};

// Where a peer-bound message goes.
struct PeerAddress {
  std::string ip;
  uint16_t port = 0;
};

// The messages the session sends, the control connection it gives up, and the peer whose
// datagrams the network lets through.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void SendCallSetupReq(const PeerAddress& peer, uint16_t value, const protocol::SetupFields& self) = 0;
  virtual void SendCallSetupDummyReq(const PeerAddress& peer, const protocol::SetupFields& self) = 0;
  virtual void SendCallAnswer(const PeerAddress& peer, bool accepted, const protocol::SetupFields& self) = 0;
  virtual void SendVideoHiddenState(const PeerAddress& peer, bool hidden) = 0;
  virtual void SendCallRelease(const PeerAddress& peer) = 0;
  // True when the whole message was sent.
  virtual bool SendChatText(const PeerAddress& peer, std::u16string_view text) = 0;
  // Text as it is typed (LiveText), to a peer that takes it.
  virtual void SendLiveText(const PeerAddress& peer, const protocol::OutgoingMessage& message) = 0;
  // Asks the directory server for the number; a repeat carries the value of the LookupReq it
  // repeats. Returns the header value sent.
  virtual uint16_t SendLookupReq(const std::string& calledNumber, std::optional<uint16_t> repeatOf) = 0;
  virtual void SendCallReport(const protocol::CallReportFields& report) = 0;
  // Closes the current control connection (its own thread then lets it go).
  virtual void CloseControlConnection() = 0;
  // Gives the current control connection up without closing it.
  virtual void ForgetControlConnection() = 0;
  // The peer of a new attempt: its datagrams are handled from now on (the network names it itself
  // when the PeerInfo arrives; this names it again when the session takes it up).
  virtual void HearPeer(platform::Ipv4Endpoint peer) = 0;
  // The attempt and call with this peer are over: its datagrams are a stranger's again.
  virtual void StopHearingPeer(platform::Ipv4Endpoint peer) = 0;

  // A private call's handshake message.
  virtual void SendHandshakeMessage(const PeerAddress& peer, const protocol::OutgoingMessage& message) = 0;
  // The call's messages to and from the peer: held back while the handshake runs, sealed with the
  // agreed keys, or in clear again (net/call_seal.h).
  virtual void HoldCallMessages(platform::Ipv4Endpoint peer) = 0;
  virtual void SealCallMessages(platform::Ipv4Endpoint peer, uint16_t callValue, const secure::CallKey& sendKey,
                                const secure::CallKey& receiveKey) = 0;
  virtual void SendCallMessagesInClear() = 0;
};

// The media graph of a call.
class Media {
 public:
  virtual ~Media() = default;
  // For the peer's pictures of width x height.
  virtual void Build(uint16_t peerWidth, uint16_t peerHeight) = 0;
  // False when the graph did not start (it has reported why).
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual void Release() = 0;
};

// The main window, which shows what the session does and reads its state back through the
// session's own const interface.
class Display {
 public:
  virtual ~Display() = default;
  virtual void ShowCallingIndicator(bool shown) = 0;
  virtual void SetCallingText(const std::string& text) = 0;
  virtual void ClearChatHistory() = 0;
  virtual void AppendChatLine(const std::string& line) = 0;
  // The line being typed, the peer's or this side's, as it stands now (empty: none).
  virtual void ShowLiveLine(bool peers, const std::string& text) = 0;
  // The call clock or the peer's name changed: the status line reads them again.
  virtual void StatusChanged() = 0;
  // The call came up: the window lays itself out with the renderer in place.
  virtual void CallCameUp() = 0;
  // The call's graph was released: the preview goes and the window repaints at once.
  virtual void CallEnded() = 0;
  virtual void Repaint() = 0;
  // A setup attempt ended: the chosen contact's name is cleared.
  virtual void SetupAttemptEnded() = 0;
  // Whether the call is private, and its check: the status line and the check's window follow it.
  virtual void PrivacyChanged() = 0;
};

// Boxes, beeps and the incoming-call prompt.
class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual void Beep(ui::BeepKind kind) = 0;
  // A box that only informs; afterAnswer (when set) is posted once it is answered.
  virtual void Inform(const std::string& text, const std::optional<std::string>& caption,
                      std::function<void()> afterAnswer) = 0;
  // A Yes/No question; the answer is posted.
  virtual void Ask(const std::string& text, const std::string& caption,
                   std::function<void(ui::BoxAnswer)> answered) = 0;
  // The incoming-call prompt with its ring, on a thread of its own; the answer is posted.
  virtual void Prompt(const std::string& text, const std::string& caption,
                      std::function<void(ui::BoxAnswer)> answered) = 0;
  virtual bool WindowOpen(const std::string& title) = 0;
  virtual void CloseWindow(const std::string& title) = 0;
};

// The peer fields a call-log line carries.
struct CallLogPeer {
  std::string phoneNumber;
  std::string ip;
  std::string userName;
};

// The field study's call log and history.
class Journal {
 public:
  virtual ~Journal() = default;
  virtual void WriteCallLog(const std::string& direction, const std::string& outcome, const std::string& name,
                            const CallLogPeer& peer) = 0;
  virtual void WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) = 0;
  // A call came about ("outgoing" or "incoming"): the person's own history keeps it.
  virtual void CallConnected(const std::string& direction, const CallLogPeer& peer) = 0;
};

// What the phone needs for private calls: its device key, its identifier and the peers' keys.
struct PrivateCalls {
  const secure::DeviceKey* deviceKey = nullptr;
  std::string deviceIdHex;
  secure::PeerKeyBook* peerKeys = nullptr;
};

struct Ports {
  Loop* loop = nullptr;
  Transport* transport = nullptr;
  Media* media = nullptr;
  Display* display = nullptr;
  Alerts* alerts = nullptr;
  Journal* journal = nullptr;
  PrivateCalls* privateCalls = nullptr;  // none: every call is an ordinary one
};

}  // namespace call
