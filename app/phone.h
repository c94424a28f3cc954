// The phone as one object: everything a running phone has is made here, in the order it needs it,
// and owned here, so that one constructor shows who owns what.
//
//   Phone
//     PhoneState ........ own identity and addresses, the call as the session publishes it
//     net::Network ...... sockets, receive and keep-alive threads, sealing, directory client
//     VideoService ...... the call's media (and the encoder settings)
//     keys .............. device key, peers' keys (private calls)
//     contacts, history . the person's own (an Orvane phone's)
//     FieldStudy ........ the study's logs and its two threads
//     MainWindow, Dialogs, Reach, SignMail: the features, each on the GUI thread
//     CallSession ....... the call, with its ports over the above; SessionReceiver feeds it
//     SipCalls .......... standard SIP calls beside it, over the same ports and video (when set)
//
// Made, started and destroyed on the main thread, which is the GUI thread; the threads it starts
// end before the parts they use go (the network's first). Several phones can live in one process:
// each has its own Ui, sockets and addresses.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include "app/activity_detector.h"
#include "app/call_history.h"
#include "app/call_services.h"
#include "app/dialogs.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "app/own_contacts.h"
#include "app/reach.h"
#include "app/sign_mail.h"
#include "app/sip_calls.h"
#include "call/call_session.h"
#include "call/live_ports.h"
#include "call/session_receiver.h"
#include "core/phone_state.h"
#include "fieldstudy/field_study.h"
#include "net/network.h"
#include "platform/settings.h"
#include "secure/device_key.h"
#include "secure/peer_keys.h"
#include "ui/dialog_windows.h"
#include "ui/main_window_view.h"
#include "ui/ui.h"
#include "video/video_session.h"

namespace app {

inline constexpr const char* kWindowTitle = "Orvane_PC";
inline constexpr const char* kWindowClassName = "ORVANE_PC";
inline constexpr unsigned short kTcpControlPort = 8100;
inline constexpr unsigned short kUdpPort = 8200;

// What the phone is shown on and driven by.
struct PhonePlatform {
  ui::Ui* ui = nullptr;                  // boxes, timers, the GUI thread's queue (required)
  ui::DialogWindows* dialogs = nullptr;  // none: the dialogs do nothing
  ui::MainWindowView* window = nullptr;  // none: a phone without its window (a test's)
  call::Loop* loop = nullptr;                  // none: the Ui's queue and timers, with the steady clock
};

class Phone {
 public:
  Phone(const platform::Settings& settings, PhonePlatform platform, uint16_t tcpPort = kTcpControlPort,
        uint16_t udpPort = kUdpPort);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // Start-up: the identity, the keys, the network, the field study. Each problem shows its box;
  // false ends the process with exit code 0.
  bool Start();
  // A timer of the phone's Ui expired: the reach's, the sign mail's or the call's.
  void OnTimer(int id);

  core::PhoneState& State() { return state_; }
  net::Network& Network() { return network_; }
  call::CallSession& Session() { return session_; }
  video::VideoService& Video() { return video_; }
  MainWindow& Window() { return window_; }
  Dialogs& DialogRules() { return dialogs_; }
  Reach* Reaching() { return reach_.get(); }
  // The standard (SIP) calls; none when no SIP address is set.
  SipCalls* Sip() { return sip_.get(); }
  secure::PeerKeyBook& PeerKeys() { return peerKeys_; }

 private:
  void LoadPrivateCalls();
  void PinDirectoryKey();
  void AttachSignMail();
  void StartSipCalls();

  const platform::Settings settings_;
  const PhonePlatform platform_;
  ui::Ui& ui_;
  core::PhoneState state_;
  Identity identity_;
  net::Network network_;
  video::VideoService video_;
  // Private calls: the device key is loaded at start-up; without one every call is ordinary.
  std::optional<secure::DeviceKey> deviceKey_;
  secure::PeerKeyBook peerKeys_;
  call::PrivateCalls privateCalls_;
  // The person's own contacts and history of calls (an Orvane phone's).
  OwnContacts contacts_;
  CallHistory history_;
  fieldstudy::FieldStudy fieldStudy_;
  ActivityDetector detector_;
  call::LiveLoop liveLoop_;
  call::LiveTransport transport_;
  call::LiveMedia media_;
  PhoneAlerts alerts_;
  PhoneJournal journal_;
  Dialogs dialogs_;
  MainWindow window_;
  call::CallSession session_;
  call::SessionReceiver receiver_;
  std::unique_ptr<Reach> reach_;
  std::unique_ptr<SignMail> signMail_;
  std::unique_ptr<SipCalls> sip_;
};

// "###### starting logging at MM/DD/YYYY hh:mm:ss ######" appended to the debug file.
void WriteStartBanner(const std::tm& start);

}  // namespace app
