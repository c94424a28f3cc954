#include "app/sign_mail.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "app/main_window.h"
#include "app/reach.h"
#include "core/owner_file.h"
#include "core/process_state.h"
#include "mail/delivered_mail.h"
#include "mail/sign_mail_exchange.h"
#include "mail/sign_mail_recorder.h"
#include "net/endpoints.h"
#include "media/video_renderer.h"
#include "net/directory_queries.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "ui/dialog_windows.h"
#include "ui/ui_log.h"

namespace app {
namespace {

struct Playing {
  bool review = false;  // the phone's own recording, played back before it is sent
  mail::InboxEntry entry;
  mail::SignMailPlayer player;
  std::unique_ptr<platform::media::VideoSurface> surface;
  std::vector<uint8_t> picture;
  std::string shownText;
};

struct Recording {
  std::string recipient;
  std::string name;
  protocol::KeyBytes key{};
  mail::SignMailRecorder recorder;
  bool graphRunning = false;
  mail::Recording taken;  // once stopped
  bool sending = false;
};

struct SignMail {
  const secure::DeviceKey* key = nullptr;
  const secure::PeerKeyBook* peerKeys = nullptr;
  video::VideoService* video = nullptr;
  std::unique_ptr<Recording> recording;
  mail::MailServer server;
  std::string seenPath;
  call::CallSession* session = nullptr;
  platform::MainWindowView* view = nullptr;
  std::vector<mail::InboxEntry> inbox;
  std::set<std::string> seen;
  std::unique_ptr<mail::DeliveredMail> delivered;
  int waiting = 0;
  bool fetching = false;
  std::unique_ptr<Playing> playing;
};

SignMail g_mail;

mail::MailIdentity Identity() { return {g_ownPhoneNumber.Get(), g_mail.key}; }

// The key the directory binds to the number, asked for on a request's own thread.
std::optional<protocol::KeyBytes> DirectoryKeyOf(const std::string& number) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t value = net::AskKey(number);
  bool askedAgain = false;
  while (value != 0) {
    if (const auto answer = net::KeyAnswerFor(value)) {
      if (answer->status != protocol::number_check::kKeyHeld) return std::nullopt;
      return answer->key;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= kSenderKeyWaitMs) return std::nullopt;
    if (waited >= kSenderKeyWaitMs / 2 && !askedAgain) {
      askedAgain = true;
      value = net::AskKey(number);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return std::nullopt;
}

// What this phone's private calls say of the key the directory names for a number.
enum class KeyFromCalls { Same, None, Differs };
KeyFromCalls CompareWithCalls(const std::string& number, const protocol::KeyBytes& key) {
  const std::optional<secure::PeerKey> entry = g_mail.peerKeys != nullptr ? g_mail.peerKeys->EntryOf(number) : std::nullopt;
  if (!entry) return KeyFromCalls::None;
  return entry->key == key ? KeyFromCalls::Same : KeyFromCalls::Differs;
}

void SaveSeen() {
  std::string text;
  for (const mail::InboxEntry& entry : g_mail.inbox) {
    if (g_mail.seen.count(entry.id) != 0) text += entry.id + "\n";
  }
  core::ReplaceOwnerFile(g_mail.seenPath, text);
}

void ListInbox() {
  const mail::MailServer server = g_mail.server;
  const mail::MailIdentity identity = Identity();
  platform::StartDetachedThread([server, identity] {
    std::optional<std::vector<mail::InboxEntry>> inbox = mail::ListSignMail(server, identity);
    if (!inbox) return;
    platform::Post([listed = std::move(*inbox)] { g_mail.inbox = listed; });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

std::string Clock(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(ms, 0) / 1000;
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
}

void StopPlaying() {
  if (!g_mail.playing) return;
  if (g_mail.playing->surface) g_mail.playing->surface->SetVisible(false);
  g_mail.playing.reset();
  platform::SetTimer(kSignMailTimer, kSignMailIdleTickMs);
}

platform::DialogWindows* Windows() { return platform::InstalledDialogWindows(); }

void ShowPlayingText(uint32_t now) {
  Playing& p = *g_mail.playing;
  const std::string where = Clock(p.player.PositionMs(now)) + " of " + Clock(static_cast<int64_t>(p.entry.seconds) * 1000) +
                            (p.player.Paused() ? " (paused)" : "");
  const std::string text = p.review ? "Your sign mail to " + g_mail.recording->recipient + ": " + where
                                    : "From " + p.entry.sender + ": " + where;
  const std::string pause = p.player.Paused() || p.player.Finished() ? "Play" : "Pause";
  if (text + pause == p.shownText) return;
  p.shownText = text + pause;
  if (platform::DialogWindows* windows = Windows()) {
    windows->SetSignMailText(text);
    if (!p.review) windows->SetSignMailButton(0, pause, true);
  }
}

void Delete(const mail::InboxEntry& entry) {
  if (platform::ShowMessageBox("Delete the sign mail from " + entry.sender + "?", std::string(kSignMailCaption),
                               platform::BoxButtons::YesNo) != platform::BoxAnswer::Yes) {
    return;
  }
  StopPlaying();
  if (platform::DialogWindows* windows = Windows()) windows->CloseSignMail();
  const mail::MailServer server = g_mail.server;
  const mail::MailIdentity identity = Identity();
  platform::StartDetachedThread([server, identity, id = entry.id] {
    const mail::MailAnswer answer = mail::DeleteSignMail(server, identity, id);
    platform::Post([answer, id] {
      if (answer.outcome != mail::MailOutcome::Done) {
        platform::Inform("The sign mail could not be deleted now. Try again later.", std::string(kSignMailCaption));
        return;
      }
      std::erase_if(g_mail.inbox, [&](const mail::InboxEntry& e) { return e.id == id; });
      g_mail.seen.erase(id);
      SaveSeen();
      ListInbox();
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

// A message's pictures in the video box, played from the start.
bool StartPlaying(mail::VideoFile file, const mail::InboxEntry& entry, bool review) {
  auto playing = std::make_unique<Playing>();
  playing->review = review;
  playing->entry = entry;
  if (!playing->player.Load(std::move(file))) return false;
  playing->picture.resize(playing->player.PictureBytes());
  playing->surface = platform::media::MakeVideoSurface();
  if (playing->surface) {
    const platform::Rect box = CurrentMainWindowState().videoRect;
    playing->surface->Place(box.left, box.top, box.right - box.left, box.bottom - box.top);
    playing->surface->SetVisible(true);
  }
  StopPlaying();
  g_mail.playing = std::move(playing);
  g_mail.playing->player.Play(platform::TickCount());
  platform::SetTimer(kSignMailTimer, kSignMailPlayingTickMs);
  return true;
}

bool CallGoing() { return g_mail.session != nullptr && g_mail.session->State() != call::CallState::Idle; }

// The fetched message in the video box, and its window.
void Show(const mail::InboxEntry& entry, mail::ReceivedSignMail received) {
  if (CallGoing() || g_mail.recording) return;
  const KeyFromCalls senderKey = CompareWithCalls(entry.sender, received.senderKey);
  if (senderKey == KeyFromCalls::Differs) {
    platform::Inform("This sign mail is not shown: the directory server names another key for " + entry.sender +
                         " than your private calls with this number used.",
                     std::string(kSignMailCaption));
    return;
  }
  if (!g_mail.delivered->MayShow(entry.id, received.messageId)) {
    platform::Inform("This sign mail was shown before: the mail server delivered it again.", std::string(kSignMailCaption));
    return;
  }
  const int width = received.file.width, height = received.file.height;
  if (!StartPlaying(std::move(received.file), entry, false)) {
    platform::Inform("This sign mail cannot be shown.", std::string(kSignMailCaption));
    return;
  }
  g_mail.seen.insert(entry.id);
  SaveSeen();
  platform::ProcessUiLog().AppendSignMailShown(entry.sender, width, height);
  platform::SignMailWindowRules rules;
  rules.title = "From " + entry.sender + (senderKey == KeyFromCalls::None ? " (key not checked in a call)" : "");
  rules.buttons.emplace_back("Pause", [] {
    if (!g_mail.playing) return;
    mail::SignMailPlayer& player = g_mail.playing->player;
    const uint32_t now = platform::TickCount();
    if (player.Finished()) {
      player.Play(now);
    } else if (player.Paused()) {
      player.Resume(now);
    } else {
      player.Pause(now);
    }
    ShowPlayingText(now);
  });
  rules.buttons.emplace_back("Replay", [] {
    if (g_mail.playing) g_mail.playing->player.Play(platform::TickCount());
  });
  rules.buttons.emplace_back("Delete", [entry] { Delete(entry); });
  rules.buttons.emplace_back("Call back", [sender = entry.sender] {
    StopPlaying();
    if (platform::DialogWindows* windows = Windows()) windows->CloseSignMail();
    ReachNumber(sender, "");
  });
  rules.buttons.emplace_back("Close", nullptr);
  rules.closed = [] { StopPlaying(); };
  if (platform::DialogWindows* windows = Windows()) windows->ShowSignMail(rules);
  ShowPlayingText(platform::TickCount());
}

// The camera and the encoder without a call, the recording's port taking their pictures.
void StopCamera() {
  Recording& r = *g_mail.recording;
  if (!r.graphRunning) return;
  g_mail.video->Stop();
  if (video::VideoSession* session = g_mail.video->Current()) session->SetRecorder(nullptr);
  g_mail.video->Release();
  r.graphRunning = false;
}

void EndRecording() {
  if (!g_mail.recording) return;
  StopPlaying();
  StopCamera();
  g_mail.recording.reset();
  platform::SetTimer(kSignMailTimer, kSignMailIdleTickMs);
}

void ShowRecordingText() {
  Recording& r = *g_mail.recording;
  const std::string to = r.name.empty() ? r.recipient : r.name;
  const std::string text = r.recorder.Recording() ? "Recording your sign mail to " + to + ": " +
                                                        Clock(r.recorder.RecordedMs()) + ", " +
                                                        Clock(mail::kMaxRecordMs - r.recorder.RecordedMs()) + " left"
                           : r.sending ? "Sending your sign mail to " + to + "..."
                                       : "Your sign mail to " + to + ", " + Clock(r.recorder.RecordedMs()) +
                                             ": review it, send it or discard it.";
  if (platform::DialogWindows* windows = Windows()) {
    windows->SetSignMailText(text);
    const bool taken = !r.recorder.Recording() && !r.taken.pictures.empty() && !r.sending;
    windows->SetSignMailButton(0, "Stop", r.recorder.Recording());
    windows->SetSignMailButton(1, "Review", taken);
    windows->SetSignMailButton(2, "Send", taken);
  }
}

// The camera stops and the recording is kept, to review, send or discard.
void FinishRecording() {
  Recording& r = *g_mail.recording;
  r.recorder.Stop();
  StopCamera();
  r.taken.pictures = r.recorder.TakePictures(&r.taken.width, &r.taken.height);
  platform::ProcessUiLog().AppendSignMailRecorded(r.taken.pictures.empty() ? 0 : r.taken.pictures.back().timeMs);
  platform::SetTimer(kSignMailTimer, kSignMailIdleTickMs);
  ShowRecordingText();
}

void StopRecording() {
  if (g_mail.recording && g_mail.recording->graphRunning) FinishRecording();
}

void Review() {
  if (!g_mail.recording || g_mail.recording->taken.pictures.empty()) return;
  const mail::Recording& taken = g_mail.recording->taken;
  const std::vector<uint8_t> file = mail::WriteVideoFile(taken.pictures, taken.width, taken.height);
  mail::InboxEntry entry;
  entry.seconds = static_cast<uint32_t>((taken.pictures.back().timeMs + 999) / 1000);
  StartPlaying(mail::ReadVideoFile(file.data(), file.size()), entry, true);
}

void Send() {
  if (!g_mail.recording || g_mail.recording->taken.pictures.empty() || g_mail.recording->sending) return;
  StopPlaying();
  Recording& r = *g_mail.recording;
  r.sending = true;
  ShowRecordingText();
  const mail::MailServer server = g_mail.server;
  const mail::MailIdentity identity = Identity();
  auto taken = std::make_shared<mail::Recording>(r.taken);
  platform::StartDetachedThread([server, identity, taken, recipient = r.recipient, key = r.key] {
    const mail::MailAnswer answer = mail::SendRecording(server, identity, recipient, key, *taken);
    platform::Post([answer] {
      if (platform::DialogWindows* windows = Windows()) windows->CloseSignMail();
      EndRecording();
      switch (answer.outcome) {
        case mail::MailOutcome::Done: platform::Inform("The sign mail was sent.", std::string(kSignMailCaption)); return;
        case mail::MailOutcome::Refused:
          platform::Inform("The sign mail was not sent. " + answer.text, std::string(kSignMailCaption));
          return;
        case mail::MailOutcome::Unreachable:
          platform::Inform("The sign mail was not sent: the mail server cannot be reached. Try again later.",
                           std::string(kSignMailCaption));
          return;
      }
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

// The camera starts without a call; the video box shows the own picture large as it is recorded.
void StartRecording(const std::string& recipient, const std::string& name, const protocol::KeyBytes& key) {
  if (CallGoing() || g_mail.recording || g_mail.video == nullptr || g_mail.video->Current() != nullptr) return;
  StopPlaying();
  if (platform::DialogWindows* windows = Windows()) windows->CloseSignMail();
  g_mail.recording = std::make_unique<Recording>();
  Recording& r = *g_mail.recording;
  r.recipient = recipient;
  r.name = name;
  r.key = key;
  r.taken.recordedUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  if (!g_mail.video->Build(video::kLargestWidth, video::kLargestHeight, net::EncodedVideoBuffer()) ||
      g_mail.video->Current() == nullptr) {
    g_mail.recording.reset();
    return;
  }
  g_mail.video->Current()->SetRecorder(&r.recorder);
  r.recorder.Start();
  r.graphRunning = true;
  if (!g_mail.video->Start()) {
    EndRecording();
    platform::Inform("The camera cannot record a sign mail now.", std::string(kSignMailCaption));
    return;
  }
  platform::SignMailWindowRules rules;
  rules.title = "Recording your sign mail to " + (name.empty() ? recipient : name);
  rules.buttons.emplace_back("Stop", StopRecording);
  rules.buttons.emplace_back("Review", Review);
  rules.buttons.emplace_back("Send", Send);
  rules.buttons.emplace_back("Discard", nullptr);
  rules.closed = [] {
    if (g_mail.recording && !g_mail.recording->sending) EndRecording();
  };
  if (platform::DialogWindows* windows = Windows()) windows->ShowSignMail(rules);
  ShowRecordingText();
  platform::SetTimer(kSignMailTimer, kSignMailRecordingTickMs);
}

}  // namespace

void AttachSignMail(const secure::DeviceKey* key, const secure::PeerKeyBook* peerKeys, const mail::MailServer& server,
                    const std::string& configDir, call::CallSession* session, video::VideoService* video,
                    platform::MainWindowView* view) {
  if (key == nullptr || server.hostAndPort.empty() || view == nullptr) return;
  g_mail.key = key;
  g_mail.peerKeys = peerKeys;
  g_mail.video = video;
  g_mail.server = server;
  g_mail.seenPath = configDir + "/" + kSeenFileName;
  g_mail.delivered = std::make_unique<mail::DeliveredMail>(configDir + "/" + mail::kDeliveredFileName);
  g_mail.session = session;
  g_mail.view = view;
  for (const std::string& id : core::ReadLines(g_mail.seenPath, mail::kMaxListBytes / 40, 64)) g_mail.seen.insert(id);
  view->SetSignMailBadge(0);
  platform::SetTimer(kSignMailTimer, kSignMailIdleTickMs);
}

bool SignMailOn() { return g_mail.key != nullptr; }

void OnSignMailTimer() {
  if (!SignMailOn()) return;
  const std::optional<uint16_t> waiting = net::MailWaiting();
  if (waiting && *waiting != g_mail.waiting) {
    if (*waiting > g_mail.waiting) g_mail.view->DrawAttention(platform::kSignMailBadgeControl);
    g_mail.waiting = *waiting;
    g_mail.view->SetSignMailBadge(*waiting);
    platform::ProcessUiLog().AppendSignMailWaiting(*waiting);
    ListInbox();
  }
  if (g_mail.recording && CallGoing()) EndSignMailForCall();
  if (g_mail.recording && g_mail.recording->graphRunning) {
    // A recording that reached its longest stops by itself.
    if (!g_mail.recording->recorder.Recording()) {
      FinishRecording();
    } else {
      ShowRecordingText();
    }
  }
  if (!g_mail.playing) return;
  if (CallGoing()) {
    StopPlaying();
    if (platform::DialogWindows* windows = Windows()) windows->CloseSignMail();
    return;
  }
  Playing& p = *g_mail.playing;
  const uint32_t now = platform::TickCount();
  if (p.player.Advance(now, p.picture.data(), p.picture.size()) && p.surface) {
    p.surface->Present(p.picture.data(), p.player.Width(), p.player.Height());
  }
  ShowPlayingText(now);
}

void EndSignMailForCall() {
  if (!g_mail.recording && !g_mail.playing) return;
  if (platform::DialogWindows* windows = Windows()) windows->CloseSignMail();
  StopPlaying();
  EndRecording();
}

void OfferSignMail(const std::string& number, const std::string& name) {
  if (!SignMailOn() || g_mail.recording || number.empty()) return;
  platform::StartDetachedThread([number, name] {
    const std::optional<protocol::KeyBytes> key = DirectoryKeyOf(number);
    if (!key) return;
    platform::Post([number, name, key = *key] {
      const std::string who = name.empty() ? number : name;
      const KeyFromCalls known = CompareWithCalls(number, key);
      if (known == KeyFromCalls::Differs) {
        platform::Inform("No sign mail can be left for " + who +
                             ": the directory server names another key for this number than your private calls with it "
                             "used.",
                         std::string(kSignMailCaption));
        return;
      }
      const std::string note = known == KeyFromCalls::None ? " Its key was not checked in a call." : "";
      platform::PostMessageBox("Leave a sign mail for " + who + "?" + note, std::string(kSignMailCaption),
                               platform::BoxButtons::YesNo, [number, name, key](platform::BoxAnswer answer) {
                                 if (answer == platform::BoxAnswer::Yes) StartRecording(number, name, key);
                               });
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

std::vector<SignMailLine> SignMailLines() {
  std::vector<SignMailLine> lines;
  for (const mail::InboxEntry& entry : g_mail.inbox) lines.push_back({entry, g_mail.seen.count(entry.id) != 0});
  return lines;
}

void PlaySignMail(const std::string& id) {
  const auto found = std::find_if(g_mail.inbox.begin(), g_mail.inbox.end(), [&](const mail::InboxEntry& e) { return e.id == id; });
  if (!SignMailOn() || found == g_mail.inbox.end() || g_mail.fetching) return;
  if (CallGoing() || g_mail.recording) {
    platform::Inform("End the call or the recording to watch a sign mail.", std::string(kSignMailCaption));
    return;
  }
  g_mail.fetching = true;
  const mail::MailServer server = g_mail.server;
  const mail::MailIdentity identity = Identity();
  platform::StartDetachedThread([server, identity, entry = *found] {
    mail::ReceivedSignMail received = mail::FetchMessage(server, identity, entry, DirectoryKeyOf);
    platform::Post([entry, shared = std::make_shared<mail::ReceivedSignMail>(std::move(received))]() mutable {
      g_mail.fetching = false;
      if (!shared->ok) {
        platform::Inform("This sign mail cannot be shown: " + shared->problem + ".", std::string(kSignMailCaption));
        return;
      }
      Show(entry, std::move(*shared));
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

}  // namespace app
