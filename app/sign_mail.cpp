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
#include "mail/sign_mail_exchange.h"
#include "media/video_renderer.h"
#include "net/directory_queries.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "ui/dialog_windows.h"
#include "ui/ui_log.h"

namespace app {
namespace {

struct Playing {
  mail::InboxEntry entry;
  mail::SignMailPlayer player;
  std::unique_ptr<platform::media::VideoSurface> surface;
  std::vector<uint8_t> picture;
  std::string shownText;
};

struct SignMail {
  const secure::DeviceKey* key = nullptr;
  mail::MailServer server;
  std::string seenPath;
  call::CallSession* session = nullptr;
  platform::MainWindowView* view = nullptr;
  std::vector<mail::InboxEntry> inbox;
  std::set<std::string> seen;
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

void ShowPlayingText(uint32_t now) {
  Playing& p = *g_mail.playing;
  const std::string text = "From " + p.entry.sender + ": " + Clock(p.player.PositionMs(now)) + " of " +
                           Clock(static_cast<int64_t>(p.entry.seconds) * 1000) + (p.player.Paused() ? " (paused)" : "");
  const std::string pause = p.player.Paused() || p.player.Finished() ? "Play" : "Pause";
  if (text + pause == p.shownText) return;
  p.shownText = text + pause;
  if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) windows->SetSignMailText(text, pause);
}

void Delete(const mail::InboxEntry& entry) {
  if (platform::ShowMessageBox("Delete the sign mail from " + entry.sender + "?", std::string(kSignMailCaption),
                               platform::BoxButtons::YesNo) != platform::BoxAnswer::Yes) {
    return;
  }
  StopPlaying();
  if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) windows->CloseSignMail();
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

// The fetched message in the video box, and its window.
void Show(const mail::InboxEntry& entry, mail::ReceivedSignMail received) {
  if (g_mail.session != nullptr && g_mail.session->State() != call::CallState::Idle) return;
  auto playing = std::make_unique<Playing>();
  playing->entry = entry;
  const int width = received.file.width, height = received.file.height;
  if (!playing->player.Load(std::move(received.file))) {
    platform::Inform("This sign mail cannot be shown.", std::string(kSignMailCaption));
    return;
  }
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
  g_mail.seen.insert(entry.id);
  SaveSeen();
  platform::ProcessUiLog().AppendSignMailShown(entry.sender, width, height);
  platform::SetTimer(kSignMailTimer, kSignMailPlayingTickMs);
  platform::SignMailWindowRules rules;
  rules.title = "From " + entry.sender;
  rules.pauseOrPlay = [] {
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
  };
  rules.replay = [] {
    if (g_mail.playing) g_mail.playing->player.Play(platform::TickCount());
  };
  rules.remove = [entry] { Delete(entry); };
  rules.callBack = [sender = entry.sender] {
    StopPlaying();
    if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) windows->CloseSignMail();
    ReachNumber(sender, "");
  };
  rules.closed = [] { StopPlaying(); };
  if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) windows->ShowSignMail(rules);
  ShowPlayingText(platform::TickCount());
}

}  // namespace

void AttachSignMail(const secure::DeviceKey* key, const mail::MailServer& server, const std::string& configDir,
                    call::CallSession* session, platform::MainWindowView* view) {
  if (key == nullptr || server.hostAndPort.empty() || view == nullptr) return;
  g_mail.key = key;
  g_mail.server = server;
  g_mail.seenPath = configDir + "/" + kSeenFileName;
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
  if (!g_mail.playing) return;
  if (g_mail.session != nullptr && g_mail.session->State() != call::CallState::Idle) {
    StopPlaying();
    if (platform::DialogWindows* windows = platform::InstalledDialogWindows()) windows->CloseSignMail();
    return;
  }
  Playing& p = *g_mail.playing;
  const uint32_t now = platform::TickCount();
  if (p.player.Advance(now, p.picture.data(), p.picture.size()) && p.surface) {
    p.surface->Present(p.picture.data(), p.player.Width(), p.player.Height());
  }
  ShowPlayingText(now);
}

std::vector<SignMailLine> SignMailLines() {
  std::vector<SignMailLine> lines;
  for (const mail::InboxEntry& entry : g_mail.inbox) lines.push_back({entry, g_mail.seen.count(entry.id) != 0});
  return lines;
}

void PlaySignMail(const std::string& id) {
  const auto found = std::find_if(g_mail.inbox.begin(), g_mail.inbox.end(), [&](const mail::InboxEntry& e) { return e.id == id; });
  if (!SignMailOn() || found == g_mail.inbox.end() || g_mail.fetching) return;
  if (g_mail.session != nullptr && g_mail.session->State() != call::CallState::Idle) {
    platform::Inform("End the call to watch a sign mail.", std::string(kSignMailCaption));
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
