#include "app/startup.h"

#include <cstdio>
#include <optional>

#include "app/activity_detector.h"
#include "app/call_services.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "app/main_window_layout.h"
#include "app/notices.h"
#include "app/reach.h"
#include "app/sign_mail.h"
#include "call/call_session.h"
#include "call/live_ports.h"
#include "call/session_receiver.h"
#include "core/diagnostic_log.h"
#include "core/process_state.h"
#include "logging/log_files.h"
#include "logging/logging_threads.h"
#include "net/directory_client.h"
#include "net/directory_queries.h"
#include "net/endpoints.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "qt/gui_app.h"
#include "secure/device_key.h"
#include "secure/peer_keys.h"
#include "ui/ui.h"
#include "video/video_session.h"

namespace app {
namespace {

// The call session and its ports live as long as the process: the receive threads reach them
// until it ends.
struct Phone {
  Phone(bool extensions, const std::string& configDir)
      : video(extensions, call::NetworkPeerWays()),
        peerKeys(extensions ? configDir : ""),
        contacts(extensions ? configDir : ""),
        history(extensions ? configDir : ""),
        journal(extensions ? &history : nullptr) {}
  video::VideoService video;
  // Private calls: the device key is loaded at start-up; without one every call is ordinary.
  std::optional<secure::DeviceKey> deviceKey;
  secure::PeerKeyBook peerKeys;
  call::PrivateCalls privateCalls;
  // The person's own contacts and history of calls (an Orvane phone's).
  OwnContacts contacts;
  CallHistory history;
  call::LiveLoop loop;
  call::LiveTransport transport;
  call::LiveMedia media{video};
  PhoneAlerts alerts;
  PhoneJournal journal;
  call::CallSession session{
      call::Ports{&loop, &transport, &media, &WindowDisplay(), &alerts, &journal, &privateCalls}};
  call::SessionReceiver receiver{session, &video};
};

// The device key beside the device identifier; a phone that cannot keep one makes ordinary calls.
void LoadPrivateCalls(Phone& phone, const std::string& configDir) {
  secure::DeviceKeyLoad load = secure::LoadOrCreateDeviceKey(configDir);
  if (!load.problem.empty()) core::DiagnosticLog("[private] %s\n", load.problem.c_str());
  if (!load.key) return;
  core::DiagnosticLog("[private] device key %s%s\n", secure::KeyPrint(load.key->PublicKey()).c_str(),
                      load.created ? ", made now" : "");
  phone.deviceKey = *load.key;
  phone.privateCalls.deviceKey = &*phone.deviceKey;
  phone.privateCalls.deviceIdHex = g_deviceIdHex.Get();
  phone.privateCalls.peerKeys = &phone.peerKeys;
  net::InstallNumberKey(&*phone.deviceKey);
  if (!phone.peerKeys.Problem().empty()) core::DiagnosticLog("[private] %s\n", phone.peerKeys.Problem().c_str());
}

// The directory server's key that its key answers must carry (ORVANE_DIRECTORY_KEY).
void PinDirectoryKeyFromSettings(const std::string& hex) {
  protocol::KeyBytes key{};
  if (hex.empty()) {
    core::DiagnosticLog("[directory] key answers are not checked: ORVANE_DIRECTORY_KEY is not set\n");
  } else if (!secure::KeyFromHex(hex, &key)) {
    core::DiagnosticLog("[directory] ORVANE_DIRECTORY_KEY is not 64 hexadecimal digits: no key answer is taken\n");
    net::PinDirectoryKey(protocol::KeyBytes{});
  } else {
    core::DiagnosticLog("[directory] key answers must carry the signature of %s\n", secure::KeyPrint(key).c_str());
    net::PinDirectoryKey(key);
  }
}

}  // namespace

void WriteStartBanner(const std::tm& start) {
  FILE* f = std::fopen(core::kDebugFileName, "a");
  if (f == nullptr) return;
  std::fprintf(f, "###### starting logging at %02d/%02d/%04d %02d:%02d:%02d ######\n", start.tm_mon + 1, start.tm_mday,
               start.tm_year + 1900, start.tm_hour, start.tm_min, start.tm_sec);
  std::fclose(f);
}

bool InitInstance(platform::GuiApp& gui) {
  const platform::Settings settings = platform::ReadSettings();
  core::SetDiagnosticMirror(settings.diagnosticFile);
  net::SetNumberCheck(settings.extensions);
  net::SetDirectoryQueries(settings.extensions);
  PinDirectoryKeyFromSettings(settings.directoryKey);
  // The receive thread must not wait: the new number is drawn on this thread.
  // What the network and the call's media have to say reaches the person as boxes that only inform.
  core::InstallNoticeHandler(InformOfNotice);
  net::InstallNumberHeldHandler([](const std::string& held) { platform::Post([held] { TakeNewPhoneNumber(held); }); });
  net::InstallNumberMovedHandler([](const protocol::NumberMovedFields& moved) {
    platform::Post([moved] { TellNumberMoved(moved.number, moved.movedUnixMs, moved.stillAway); });
  });
  platform::MainWindowView* window = gui.CreateMainWindow(kWindowClassName, kWindowTitle, kClientWidth, kClientHeight);
  if (window == nullptr) return false;
  auto* phone = new Phone(settings.extensions, settings.configDir);
  if (platform::Ui* ui = platform::InstalledUi()) {
    ui->SetTimerHandler([phone](int id) {
      if (id == kReachTimer) {
        OnReachTimer();
      } else if (id == kSignMailTimer) {
        OnSignMailTimer();
      } else {
        phone->session.Handle(call::TimerFired{id});
      }
    });
  }
  AttachMainWindow(window, &phone->session, &phone->video);
  if (settings.extensions) AttachReach(&phone->contacts, &phone->history, &phone->session);
  if (!net::AllocateOnlineDb()) platform::ShowMessageBox("Online DB Creation Error", "DB");
  // The identity before the network: the keep-alive thread's first KeepAlive, sent as the network
  // starts, names the number, the device and (with its hello) the key, so the phone is reachable at
  // once, not one keep-alive interval later.
  ReadIdentity();
  g_deviceIdHex.Set(DeviceIdHex(ReadOrCreateDeviceId()));
  if (settings.extensions) LoadPrivateCalls(*phone, settings.configDir);
  // Start-up goes on whatever the network reports: each failure shows its box, one after another.
  for (core::NoticeKind problem : net::StartNetwork(kTcpControlPort, kUdpPort, &phone->receiver).problems) {
    const NoticeBox box = BoxFor(core::Notice{problem, {}});
    platform::ShowMessageBox(box.text, box.caption);
  }
  ReserveDetectorMemory();
  switch (logging::CreateLoggingMutex()) {
    case logging::MutexCreation::AlreadyExists: platform::ShowMessageBox("Logging Mutex already exists", "Mutex"); break;
    case logging::MutexCreation::Failed: platform::ShowMessageBox("Error creating mutex", "Mutex"); break;
    case logging::MutexCreation::Created: break;
  }
  if (settings.extensions && phone->deviceKey) {
    AttachSignMail(&*phone->deviceKey, &phone->peerKeys, mail::MailServerFromSettings(), settings.configDir,
                   &phone->session, &phone->video, window);
  }
  if (!platform::StartDetachedThread(logging::FieldStudyThread, platform::ThreadPriority::Normal, "field-study")) {
    platform::ShowMessageBox("Cannot create field study thread", std::nullopt);
    return false;
  }
  const std::tm start = logging::LocalNow();
  logging::RecordRunStart(start);
  if (!platform::StartDetachedThread(logging::SamplingThread, platform::ThreadPriority::Normal, "sampling")) {
    platform::ShowMessageBox("Cannot create battery and IP logging thread", std::nullopt);
    return false;
  }
  WriteStartBanner(start);
  return true;
}

}  // namespace app
