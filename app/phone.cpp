#include "app/phone.h"

#include <cstdio>

#include "app/notices.h"
#include "core/diagnostic_log.h"
#include "mail/mail_client.h"

namespace app {
namespace {

// An Orvane phone keeps its own files in the configuration folder; a plain one keeps none.
std::string OwnFolder(const platform::Settings& settings) { return settings.extensions ? settings.configDir : ""; }

}  // namespace

Phone::Phone(const platform::Settings& settings, PhonePlatform platform, uint16_t tcpPort, uint16_t udpPort)
    : settings_(settings),
      platform_(platform),
      ui_(*platform.ui),
      identity_(ui_, settings.configDir, state_.own),
      network_(state_, net::NetworkConfigFromSettings(settings, tcpPort, udpPort)),
      video_(settings.extensions, call::NetworkPeerWays(network_), &state_.own),
      peerKeys_(OwnFolder(settings)),
      contacts_(OwnFolder(settings)),
      history_(OwnFolder(settings)),
      fieldStudy_(state_, settings),
      liveLoop_(ui_),
      transport_(network_),
      media_(video_, network_),
      alerts_(ui_),
      journal_(fieldStudy_.Calls(), settings.extensions ? &history_ : nullptr),
      dialogs_(ui_, platform.dialogs, state_, identity_, network_.Directory(), settings.bindAddress),
      window_(ui_, platform.dialogs, state_, dialogs_, detector_),
      session_(state_, call::Ports{platform.loop != nullptr ? platform.loop : &liveLoop_, &transport_, &media_, &window_,
                                   &alerts_, &journal_, &privateCalls_}),
      receiver_(session_, &video_, network_.Config().directory) {}

Phone::~Phone() {
  // The receive threads reach the receiver, the session and the video: they end first, the SIP
  // thread with its calls among them. Then the call's media, whose camera thread paints into the
  // window.
  sip_.reset();
  network_.Receive().Stop();
  video_.Release();
}

void Phone::OnTimer(int id) {
  if (id == kReachTimer) {
    if (reach_) reach_->OnReachTimer();
  } else if (id == kSignMailTimer) {
    if (signMail_) signMail_->OnTimer();
  } else if (id == kSipCallClockTimer || id == kSipNoAnswerTimer) {
    if (sip_) sip_->OnTimer(id);
  } else {
    session_.Handle(call::TimerFired{id});
  }
}

// The device key beside the device identifier; a phone that cannot keep one makes ordinary calls.
void Phone::LoadPrivateCalls() {
  secure::DeviceKeyLoad load = secure::LoadOrCreateDeviceKey(settings_.configDir);
  if (!load.problem.empty()) core::DiagnosticLog("[private] %s\n", load.problem.c_str());
  if (!load.key) return;
  core::DiagnosticLog("[private] device key %s%s\n", secure::KeyPrint(load.key->PublicKey()).c_str(),
                      load.created ? ", made now" : "");
  deviceKey_ = *load.key;
  privateCalls_.deviceKey = &*deviceKey_;
  privateCalls_.deviceIdHex = state_.own.deviceIdHex.Get();
  privateCalls_.peerKeys = &peerKeys_;
  network_.Directory().InstallNumberKey(&*deviceKey_);
  if (!peerKeys_.Problem().empty()) core::DiagnosticLog("[private] %s\n", peerKeys_.Problem().c_str());
}

// The directory server's key that its key answers must carry (ORVANE_DIRECTORY_KEY).
void Phone::PinDirectoryKey() {
  const std::string& hex = settings_.directoryKey;
  protocol::KeyBytes key{};
  if (hex.empty()) {
    core::DiagnosticLog("[directory] key answers are not checked: ORVANE_DIRECTORY_KEY is not set\n");
  } else if (!secure::KeyFromHex(hex, &key)) {
    core::DiagnosticLog("[directory] ORVANE_DIRECTORY_KEY is not 64 hexadecimal digits: no key answer is taken\n");
    network_.Queries().PinDirectoryKey(protocol::KeyBytes{});
  } else {
    core::DiagnosticLog("[directory] key answers must carry the signature of %s\n", secure::KeyPrint(key).c_str());
    network_.Queries().PinDirectoryKey(key);
  }
}

// Sign mail, for an Orvane phone with a device key (and a mail server and a window, or it stays off).
void Phone::AttachSignMail() {
  SignMailParts parts;
  parts.ui = &ui_;
  parts.windows = platform_.dialogs;
  parts.key = &*deviceKey_;
  parts.peerKeys = &peerKeys_;
  parts.server = mail::MailServerFromSettings(settings_);
  parts.configDir = settings_.configDir;
  parts.own = &state_.own;
  parts.session = &session_;
  parts.video = &video_;
  parts.view = platform_.window;
  parts.window = &window_;
  parts.queries = &network_.Queries();
  parts.ringBuffer = network_.Receive().EncodedVideoBuffer();
  signMail_ = std::make_unique<SignMail>(std::move(parts));
  signMail_->AttachReach(reach_.get());
  if (reach_) reach_->AttachSignMail(signMail_.get());
  dialogs_.AttachReach(reach_.get(), signMail_.get());
  alerts_.AttachSignMail(signMail_.get());
  journal_.AttachSignMail(signMail_.get());
}

// Standard calls, when the person chose an address for them (ORVANE_SIP_ADDRESS).
void Phone::StartSipCalls() {
  std::optional<sipcall::AgentConfig> config = SipConfigFromSettings(settings_);
  if (!config) return;
  config->displayName = state_.own.userName.Get();
  SipCallParts parts;
  parts.phone = &state_;
  parts.loop = platform_.loop != nullptr ? platform_.loop : &liveLoop_;
  parts.display = &window_;
  parts.alerts = &alerts_;
  parts.journal = &journal_;
  parts.video = &video_;
  parts.ringBuffer = network_.Receive().EncodedVideoBuffer();
  parts.ours = &session_;
  sip_ = std::make_unique<SipCalls>(parts, std::move(*config));
  if (!sip_->Start()) {
    sip_.reset();
    return;
  }
  window_.AttachSip(sip_.get());
  dialogs_.AttachSip(sip_.get());
}

void WriteStartBanner(const std::tm& start) {
  FILE* f = std::fopen(core::kDebugFileName, "a");
  if (f == nullptr) return;
  std::fprintf(f, "###### starting logging at %02d/%02d/%04d %02d:%02d:%02d ######\n", start.tm_mon + 1, start.tm_mday,
               start.tm_year + 1900, start.tm_hour, start.tm_min, start.tm_sec);
  std::fclose(f);
}

bool Phone::Start() {
  PinDirectoryKey();
  // The receive thread must not wait: the new number is drawn on the GUI thread.
  network_.Directory().SetHandlers(net::DirectoryClientHandlers{
      [this](const std::string& held) { ui_.Post([this, held] { identity_.TakeNewPhoneNumber(held); }); },
      [this](const protocol::NumberMovedFields& moved) {
        ui_.Post([this, moved] { identity_.TellNumberMoved(moved.number, moved.movedUnixMs, moved.stillAway); });
      }});
  ui_.SetTimerHandler([this](int id) { OnTimer(id); });
  if (platform_.window != nullptr) {
    window_.Attach(platform_.window, &session_, &video_);
  } else {
    dialogs_.Attach(&session_, &video_.Settings());
  }
  if (settings_.extensions) {
    reach_ = std::make_unique<Reach>(ui_, contacts_, history_, session_, network_.Queries(), dialogs_);
    dialogs_.AttachReach(reach_.get(), nullptr);
  }
  if (!network_.Directory().AllocateOnlineDb()) ui::ShowMessageBox(ui_, "Online DB Creation Error", "DB");
  // The identity before the network: the keep-alive thread's first KeepAlive, sent as the network
  // starts, names the number, the device and (with its hello) the key, so the phone is reachable at
  // once, not one keep-alive interval later.
  identity_.Read();
  state_.own.deviceIdHex.Set(DeviceIdHex(identity_.ReadOrCreateDeviceId()));
  if (settings_.extensions) LoadPrivateCalls();
  // Start-up goes on whatever the network reports: each failure shows its box, one after another.
  for (core::NoticeKind problem : network_.Start(&receiver_).problems) {
    const NoticeBox box = BoxFor(core::Notice{problem, {}});
    ui::ShowMessageBox(ui_, box.text, box.caption);
  }
  detector_.ReserveMemory();
  switch (fieldStudy_.CreateLoggingMutex()) {
    case fieldstudy::MutexCreation::AlreadyExists: ui::ShowMessageBox(ui_, "Logging Mutex already exists", "Mutex"); break;
    case fieldstudy::MutexCreation::Failed: ui::ShowMessageBox(ui_, "Error creating mutex", "Mutex"); break;
    case fieldstudy::MutexCreation::Created: break;
  }
  if (settings_.extensions && deviceKey_) AttachSignMail();
  StartSipCalls();
  if (!fieldStudy_.StartFieldStudyThread()) {
    ui::ShowMessageBox(ui_, "Cannot create field study thread", std::nullopt);
    return false;
  }
  const std::tm start = fieldstudy::LocalNow();
  fieldStudy_.RecordRunStart(start);
  if (!fieldStudy_.StartSamplingThread()) {
    ui::ShowMessageBox(ui_, "Cannot create battery and IP logging thread", std::nullopt);
    return false;
  }
  WriteStartBanner(start);
  return true;
}

}  // namespace app
