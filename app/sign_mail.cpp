/*
 * Fetches, plays, records and sends video messages through a mail server, showing them in the
 * phone's video box and one dialog window. Requests to the server run on detached threads and hand
 * their results back through PostHere, so the inbox, the playback and the recording are changed by
 * work on the UI's side. OnTimer drives what goes on: the waiting count, the recording's clock and
 * the next picture. Playback and recording share one timer and one window, and both give way to a
 * call. A sender's or recipient's key comes from the directory and is compared with the key of
 * earlier private calls.
 */
#include "app/sign_mail.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "app/main_window.h"
#include "app/reach.h"
#include "core/owner_file.h"
#include "mail/delivered_mail.h"
#include "mail/sign_mail_exchange.h"
#include "mail/sign_mail_recorder.h"
#include "media/video_renderer.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "ui/dialog_windows.h"
#include "ui/ui_log.h"

namespace app {

// The message in the video box, held from a successful load until StopPlaying. A review plays
// while recording_ still exists, because its text reads the recipient from there; EndRecording
// therefore stops the playback before it drops the recording.
struct SignMail::Playing {
  bool review = false;  // the phone's own recording, played back before it is sent
  // For a review only the seconds are filled in; there is no sender and no id.
  mail::InboxEntry entry;
  mail::SignMailPlayer player;
  // May be null when no surface could be made: the playback and its text then go on without a
  // picture.
  std::unique_ptr<media::VideoSurface> surface;
  // Sized once from the loaded file, then given to the player at each tick to write the picture
  // into.
  std::vector<uint8_t> picture;
  // The text and the button's label as last written to the window, so unchanged ticks leave the
  // window alone.
  std::string shownText;
};

// One recording from the camera's start to its sending or discarding. While it exists no other
// recording starts and no received message is played.
struct SignMail::Recording {
  std::string recipient;
  std::string name;
  // The recipient's key as found when the sign mail was offered; Send uses this one and does not
  // ask again.
  protocol::KeyBytes key{};
  mail::SignMailRecorder recorder;
  // True while the camera may hold the recorder. StopCamera does its work only then, so it can be
  // called twice.
  bool graphRunning = false;
  mail::Recording taken;  // once stopped
  // Set once by Send: it disables Review and Send, and keeps a closing window from dropping the
  // recording before the answer.
  bool sending = false;
};

SignMail::SignMail(SignMailParts parts)
    : parts_(std::move(parts)),
      ui_(*parts_.ui),
      windows_(parts_.windows),
      seenPath_(parts_.configDir + "/" + kSeenFileName) {
  // Without a key, a server or a view there is nothing to run: the key is cleared, no timer is set
  // and delivered_ stays null.
  if (parts_.key == nullptr || parts_.server.hostAndPort.empty() || parts_.view == nullptr) {
    parts_.key = nullptr;
    return;
  }
  delivered_ = std::make_unique<mail::DeliveredMail>(parts_.configDir + "/" + mail::kDeliveredFileName);
  for (const std::string& id : core::ReadLines(seenPath_, mail::kMaxListBytes / 40, 64)) seen_.insert(id);
  parts_.view->SetSignMailBadge(0);
  ui_.SetTimer(kSignMailTimer, kSignMailIdleTickMs);
}

// Defined here, where Playing and Recording are complete types, as the pointers to them need for
// their destruction.
SignMail::~SignMail() = default;

// The way back from a request's thread. The work holds a weak pointer to lifetime_, looked at only
// when the work's turn comes, so a result that arrives after this object has gone is dropped
// instead of touching its members.
void SignMail::PostHere(std::function<void()> work) {
  ui_.Post([alive = std::weak_ptr<bool>(lifetime_), work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

mail::MailIdentity SignMail::Identity() const { return {parts_.own->phoneNumber.Get(), parts_.key}; }

// The key the directory binds to the number, asked for on a request's own thread.
std::optional<protocol::KeyBytes> SignMail::DirectoryKeyOf(const std::string& number) const {
  // Blocks its thread, looking for the answer every 30 ms until kSenderKeyWaitMs has passed, so it
  // must not run on the main thread. No answer, a refused question (value 0) and any status other
  // than kKeyHeld all give no key.
  const auto start = std::chrono::steady_clock::now();
  uint64_t value = parts_.queries->AskKey(number);
  bool askedAgain = false;
  while (value != 0) {
    if (const auto answer = parts_.queries->KeyAnswerFor(value)) {
      if (answer->status != protocol::number_check::kKeyHeld) return std::nullopt;
      return answer->key;
    }
    const core::Milliseconds waited =
        core::Between(0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (waited >= kSenderKeyWaitMs) return std::nullopt;
    if (waited >= kSenderKeyWaitMs / 2 && !askedAgain) {
      askedAgain = true;
      // The second question replaces the first: from here on only its answer is looked for. It is
      // asked once, at half the wait, which leaves the other half for the reply.
      value = parts_.queries->AskKey(number);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return std::nullopt;
}

// What this phone's private calls say of the key the directory names for a number.
SignMail::KeyFromCalls SignMail::CompareWithCalls(const std::string& number, const protocol::KeyBytes& key) const {
  // None means that there is nothing to compare with, not that the key is wrong: callers go on but
  // tell the person. Differs makes them stop.
  const std::optional<secure::PeerKey> entry = parts_.peerKeys != nullptr ? parts_.peerKeys->EntryOf(number) : std::nullopt;
  if (!entry) return KeyFromCalls::None;
  return entry->key == key ? KeyFromCalls::Same : KeyFromCalls::Differs;
}

// Writes only ids that are still in the inbox, so the file does not grow with messages long gone.
// An id in seen_ without a row in inbox_ is left out.
void SignMail::SaveSeen() {
  std::string text;
  for (const mail::InboxEntry& entry : inbox_) {
    if (seen_.count(entry.id) != 0) text += entry.id + "\n";
  }
  core::ReplaceOwnerFile(seenPath_, text);
}

void SignMail::ListInbox() {
  const mail::MailServer server = parts_.server;
  // Taken before the thread starts, so the request works on its own copies of the server and the
  // identity.
  const mail::MailIdentity identity = Identity();
  platform::StartDetachedThread([this, server, identity] {
    std::optional<std::vector<mail::InboxEntry>> inbox = mail::ListSignMail(server, identity);
    // A failed listing keeps the rows already shown, rather than emptying the inbox.
    if (!inbox) return;
    PostHere([this, listed = std::move(*inbox)] { inbox_ = listed; });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

namespace {

// Minutes and seconds, rounded down: 75400 ms gives 75 seconds and "1:15", 5000 ms gives "0:05". A
// negative time counts as zero.
std::string Clock(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(ms, 0) / 1000;
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
}

}  // namespace

// Does nothing when nothing plays, so the closed rule, a button and the timer can each call it. It
// also sets the timer back to its idle pace, so a caller that needs a faster one must set it
// afterwards.
void SignMail::StopPlaying() {
  if (!playing_) return;
  if (playing_->surface) playing_->surface->SetVisible(false);
  playing_.reset();
  ui_.SetTimer(kSignMailTimer, kSignMailIdleTickMs);
}

void SignMail::ShowPlayingText(uint32_t now) {
  Playing& p = *playing_;
  const std::string where = Clock(p.player.PositionMs(now)) + " of " + Clock(static_cast<int64_t>(p.entry.seconds) * 1000) +
                            (p.player.Paused() ? " (paused)" : "");
  const std::string text = p.review ? "Your sign mail to " + recording_->recipient + ": " + where
                                    : "From " + p.entry.sender + ": " + where;
  const std::string pause = p.player.Paused() || p.player.Finished() ? "Play" : "Pause";
  // The clock shows whole seconds, so several ticks in a row can give the same text; these stop
  // here. The label is part of the comparison because pausing must change the button too.
  if (text + pause == p.shownText) return;
  p.shownText = text + pause;
  if (ui::DialogWindows* windows = windows_) {
    windows->SetSignMailText(text);
    // In a review, button 0 of the open window is the recording's Stop, which must keep its label.
    if (!p.review) windows->SetSignMailButton(0, pause, true);
  }
}

// Asks first, and anything but Yes leaves everything as it is. The row stays in the inbox until
// the server has confirmed the deletion.
void SignMail::Delete(const mail::InboxEntry& entry) {
  if (ui::ShowMessageBox(ui_, "Delete the sign mail from " + entry.sender + "?", std::string(kSignMailCaption),
                               ui::BoxButtons::YesNo) != ui::BoxAnswer::Yes) {
    return;
  }
  StopPlaying();
  if (ui::DialogWindows* windows = windows_) windows->CloseSignMail();
  const mail::MailServer server = parts_.server;
  const mail::MailIdentity identity = Identity();
  platform::StartDetachedThread([this, server, identity, id = entry.id] {
    const mail::MailAnswer answer = mail::DeleteSignMail(server, identity, id);
    PostHere([this, answer, id] {
      if (answer.outcome != mail::MailOutcome::Done) {
        ui::Inform(ui_, "The sign mail could not be deleted now. Try again later.", std::string(kSignMailCaption));
        return;
      }
      // The row goes at once, without waiting for the new listing, which would leave the old rows
      // in place if it failed.
      std::erase_if(inbox_, [&](const mail::InboxEntry& e) { return e.id == id; });
      seen_.erase(id);
      SaveSeen();
      ListInbox();
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

// A message's pictures in the video box, played from the start.
bool SignMail::StartPlaying(mail::VideoFile file, const mail::InboxEntry& entry, bool review) {
  auto playing = std::make_unique<Playing>();
  playing->review = review;
  playing->entry = entry;
  // A file that does not load returns before StopPlaying, so whatever was playing goes on.
  if (!playing->player.Load(std::move(file))) return false;
  playing->picture.resize(playing->player.PictureBytes());
  playing->surface = media::MakeVideoSurface();
  if (playing->surface) {
    const ui::Rect box = parts_.window->CurrentState().videoRect;
    playing->surface->Place(box.left, box.top, box.right - box.left, box.bottom - box.top);
    playing->surface->SetVisible(true);
  }
  // Must come before the new playback is stored and the timer set: it would otherwise drop the new
  // message and put the timer back to idle.
  StopPlaying();
  playing_ = std::move(playing);
  playing_->player.Play(platform::TickCount());
  ui_.SetTimer(kSignMailTimer, kSignMailPlayingTickMs);
  return true;
}

// A phone without a session counts as having no call.
bool SignMail::CallGoing() const { return parts_.session != nullptr && parts_.session->State() != call::CallState::Idle; }

// The fetched message in the video box, and its window.
void SignMail::Show(const mail::InboxEntry& entry, mail::ReceivedSignMail received) {
  // A call or a recording may have begun during the fetch. The message is then left unshown and
  // not marked as seen, so it can be played later.
  if (CallGoing() || recording_) return;
  const KeyFromCalls senderKey = CompareWithCalls(entry.sender, received.senderKey);
  if (senderKey == KeyFromCalls::Differs) {
    ui::Inform(ui_, "This sign mail is not shown: the directory server names another key for " + entry.sender +
                         " than your private calls with this number used.",
                     std::string(kSignMailCaption));
    return;
  }
  // Asked only after the key check, so a message turned away for its key never reaches this record
  // of deliveries.
  if (!delivered_->MayShow(entry.id, received.messageId)) {
    ui::Inform(ui_, "This sign mail was shown before: the mail server delivered it again.", std::string(kSignMailCaption));
    return;
  }
  // Read before the file is moved into the player, for the log line below.
  const int width = received.file.width, height = received.file.height;
  if (!StartPlaying(std::move(received.file), entry, false)) {
    ui::Inform(ui_, "This sign mail cannot be shown.", std::string(kSignMailCaption));
    return;
  }
  seen_.insert(entry.id);
  SaveSeen();
  ui::ProcessUiLog().AppendSignMailShown(entry.sender, width, height);
  ui::SignMailWindowRules rules;
  rules.title = "From " + entry.sender + (senderKey == KeyFromCalls::None ? " (key not checked in a call)" : "");
  rules.buttons.emplace_back("Pause", [this] {
    if (!playing_) return;
    mail::SignMailPlayer& player = playing_->player;
    const uint32_t now = platform::TickCount();
    // Finished is tested before Paused: at the end the button plays from the start, otherwise it
    // switches between pause and resume.
    if (player.Finished()) {
      player.Play(now);
    } else if (player.Paused()) {
      player.Resume(now);
    } else {
      player.Pause(now);
    }
    ShowPlayingText(now);
  });
  rules.buttons.emplace_back("Replay", [this] {
    if (playing_) playing_->player.Play(platform::TickCount());
  });
  rules.buttons.emplace_back("Delete", [this, entry] { Delete(entry); });
  // The playback and its window go before the dialling. The sender is captured by value, as the
  // entry may be gone by the time the button is pressed.
  rules.buttons.emplace_back("Call back", [this, sender = entry.sender] {
    StopPlaying();
    if (ui::DialogWindows* windows = windows_) windows->CloseSignMail();
    if (reach_ != nullptr) reach_->ReachNumber(sender, "");
  });
  rules.buttons.emplace_back("Close", nullptr);
  // However the window closes, the picture must leave the video box with it.
  rules.closed = [this] { StopPlaying(); };
  if (ui::DialogWindows* windows = windows_) windows->ShowSignMail(rules);
  ShowPlayingText(platform::TickCount());
}

// The camera and the encoder without a call, the recording's port taking their pictures.
void SignMail::StopCamera() {
  // Needs a recording. The video stops first, then lets go of the recorder, then is released; this
  // must be done before recording_ is reset, since the recorder lives inside it.
  Recording& r = *recording_;
  if (!r.graphRunning) return;
  parts_.video->Stop();
  if (video::VideoSession* session = parts_.video->Current()) session->SetRecorder(nullptr);
  parts_.video->Release();
  r.graphRunning = false;
}

// Ends a recording at any stage, without asking. The order matters: a review reads recording_, and
// the camera writes to its recorder, so both stop before the reset.
void SignMail::EndRecording() {
  if (!recording_) return;
  StopPlaying();
  StopCamera();
  recording_.reset();
  ui_.SetTimer(kSignMailTimer, kSignMailIdleTickMs);
}

void SignMail::ShowRecordingText() {
  Recording& r = *recording_;
  const std::string to = r.name.empty() ? r.recipient : r.name;
  // Three states: recording, with the time used and left; sending; and kept, waiting for the
  // person's choice.
  const std::string text = r.recorder.Recording() ? "Recording your sign mail to " + to + ": " +
                                                        Clock(r.recorder.RecordedMs()) + ", " +
                                                        Clock(mail::kMaxRecordMs.value - r.recorder.RecordedMs()) + " left"
                           : r.sending ? "Sending your sign mail to " + to + "..."
                                       : "Your sign mail to " + to + ", " + Clock(r.recorder.RecordedMs()) +
                                             ": review it, send it or discard it.";
  if (ui::DialogWindows* windows = windows_) {
    windows->SetSignMailText(text);
    // Review and Send need at least one picture. A recording stopped before the first one can only
    // be discarded.
    const bool taken = !r.recorder.Recording() && !r.taken.pictures.empty() && !r.sending;
    // The indexes follow the order in which StartRecording adds its buttons: Stop 0, Review 1,
    // Send 2.
    windows->SetSignMailButton(0, "Stop", r.recorder.Recording());
    windows->SetSignMailButton(1, "Review", taken);
    windows->SetSignMailButton(2, "Send", taken);
  }
}

// The camera stops and the recording is kept, to review, send or discard.
void SignMail::FinishRecording() {
  // Reached from the Stop button and from the timer when the longest time is up. The pictures are
  // taken out only after the recorder and the camera have stopped, so none can arrive meanwhile.
  Recording& r = *recording_;
  r.recorder.Stop();
  StopCamera();
  r.taken.pictures = r.recorder.TakePictures(&r.taken.width, &r.taken.height);
  // The last picture's time stands for the length, and zero for a recording without pictures.
  ui::ProcessUiLog().AppendSignMailRecorded(r.taken.pictures.empty() ? 0 : r.taken.pictures.back().timeMs);
  ui_.SetTimer(kSignMailTimer, kSignMailIdleTickMs);
  ShowRecordingText();
}

void SignMail::StopRecording() {
  // Once the camera has stopped, a second Stop must not take the pictures again and replace those
  // kept.
  if (recording_ && recording_->graphRunning) FinishRecording();
}

// Writes the pictures as a video file and reads it back, so the review goes through the same
// player as a received message.
void SignMail::Review() {
  if (!recording_ || recording_->taken.pictures.empty()) return;
  const mail::Recording& taken = recording_->taken;
  const std::vector<uint8_t> file = mail::WriteVideoFile(taken.pictures, taken.width, taken.height);
  mail::InboxEntry entry;
  // Rounded up to whole seconds: 12001 ms gives 13, 12000 ms gives 12.
  entry.seconds = static_cast<uint32_t>((taken.pictures.back().timeMs + 999) / 1000);
  StartPlaying(mail::ReadVideoFile(file.data(), file.size()), entry, true);
}

void SignMail::Send() {
  if (!recording_ || recording_->taken.pictures.empty() || recording_->sending) return;
  StopPlaying();
  Recording& r = *recording_;
  r.sending = true;
  ShowRecordingText();
  const mail::MailServer server = parts_.server;
  const mail::MailIdentity identity = Identity();
  // The thread gets its own copy, because a call can end the recording while it is being sent; the
  // sending then goes on.
  auto taken = std::make_shared<mail::Recording>(r.taken);
  platform::StartDetachedThread([this, server, identity, taken, recipient = r.recipient, key = r.key] {
    const mail::MailAnswer answer = mail::SendRecording(server, identity, recipient, key, *taken);
    PostHere([this, answer] {
      // The window closes while sending is still set, so its closed rule leaves the recording to
      // EndRecording on the next line.
      if (ui::DialogWindows* windows = windows_) windows->CloseSignMail();
      EndRecording();
      switch (answer.outcome) {
        case mail::MailOutcome::Done: ui::Inform(ui_, "The sign mail was sent.", std::string(kSignMailCaption)); return;
        case mail::MailOutcome::Refused:
          ui::Inform(ui_, "The sign mail was not sent. " + answer.text, std::string(kSignMailCaption));
          return;
        case mail::MailOutcome::Unreachable:
          ui::Inform(ui_, "The sign mail was not sent: the mail server cannot be reached. Try again later.",
                           std::string(kSignMailCaption));
          return;
      }
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

// The camera starts without a call; the video box shows the own picture large as it is recorded.
void SignMail::StartRecording(const std::string& recipient, const std::string& name, const protocol::KeyBytes& key) {
  // Checked here and not only at the offer, as the person may answer the question much later, with
  // a call going or the camera in use.
  if (CallGoing() || recording_ || parts_.video == nullptr || parts_.video->Current() != nullptr) return;
  StopPlaying();
  if (ui::DialogWindows* windows = windows_) windows->CloseSignMail();
  recording_ = std::make_unique<Recording>();
  Recording& r = *recording_;
  r.recipient = recipient;
  r.name = name;
  r.key = key;
  r.taken.recordedUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  if (!parts_.video->Build(video::kLargestWidth, video::kLargestHeight, parts_.ringBuffer) ||
      parts_.video->Current() == nullptr) {
    // The recorder is not attached yet and the timer not changed, so dropping the recording is
    // enough here.
    recording_.reset();
    return;
  }
  parts_.video->Current()->SetRecorder(&r.recorder);
  r.recorder.Start();
  // Set before the start is tried: if it fails, EndRecording reaches StopCamera, which must detach
  // the recorder and release the video.
  r.graphRunning = true;
  if (!parts_.video->Start()) {
    EndRecording();
    ui::Inform(ui_, "The camera cannot record a sign mail now.", std::string(kSignMailCaption));
    return;
  }
  ui::SignMailWindowRules rules;
  rules.title = "Recording your sign mail to " + (name.empty() ? recipient : name);
  rules.buttons.emplace_back("Stop", [this] { StopRecording(); });
  rules.buttons.emplace_back("Review", [this] { Review(); });
  rules.buttons.emplace_back("Send", [this] { Send(); });
  // Has no work of its own; dropping the recording is left to the closed rule.
  rules.buttons.emplace_back("Discard", nullptr);
  rules.closed = [this] {
    if (recording_ && !recording_->sending) EndRecording();
  };
  if (ui::DialogWindows* windows = windows_) windows->ShowSignMail(rules);
  ShowRecordingText();
  // Set last, since StopPlaying above put the timer to its idle pace.
  ui_.SetTimer(kSignMailTimer, kSignMailRecordingTickMs);
}

// One tick, in a fixed order: the waiting count, then a call that ends a recording, then the
// recording's clock, then the playback. Each later step tests its pointer again because an earlier
// one may have cleared it.
void SignMail::OnTimer() {
  ORVANE_CHECK_THREAD(thread_);
  if (!On()) return;
  const std::optional<uint16_t> waiting = parts_.queries->MailWaiting();
  // No count known yet leaves the badge alone. Any change lists the inbox again, but only a rise
  // draws attention: from 2 to 3 does, from 3 to 2 does not.
  if (waiting && *waiting != waiting_) {
    if (*waiting > waiting_) parts_.view->DrawAttention(ui::kSignMailBadgeControl);
    waiting_ = *waiting;
    parts_.view->SetSignMailBadge(*waiting);
    ui::ProcessUiLog().AppendSignMailWaiting(*waiting);
    ListInbox();
  }
  if (recording_ && CallGoing()) EndForCall();
  // Once the recording is kept this is skipped, so its text does not overwrite that of a review.
  if (recording_ && recording_->graphRunning) {
    // A recording that reached its longest stops by itself.
    if (!recording_->recorder.Recording()) {
      FinishRecording();
    } else {
      ShowRecordingText();
    }
  }
  if (!playing_) return;
  if (CallGoing()) {
    StopPlaying();
    if (ui::DialogWindows* windows = windows_) windows->CloseSignMail();
    return;
  }
  Playing& p = *playing_;
  const uint32_t now = platform::TickCount();
  // A tick without a new picture leaves the surface as it is; the text below is still brought up
  // to date.
  if (p.player.Advance(now, p.picture.data(), p.picture.size()) && p.surface) {
    p.surface->Present(p.picture.data(), p.player.Width(), p.player.Height());
  }
  ShowPlayingText(now);
}

// Makes the camera and the video box free for a call. Closing the window may already have ended
// the playback or the recording through its closed rule; the two calls after it then do nothing. A
// recording being sent is dropped here too, and its thread works on with its copy.
void SignMail::EndForCall() {
  ORVANE_CHECK_THREAD(thread_);
  if (!recording_ && !playing_) return;
  if (ui::DialogWindows* windows = windows_) windows->CloseSignMail();
  StopPlaying();
  EndRecording();
}

// The key is looked up before the person is asked, on a thread because the lookup waits. Without a
// key no question appears at all.
void SignMail::Offer(const std::string& number, const std::string& name) {
  ORVANE_CHECK_THREAD(thread_);
  if (!On() || recording_ || number.empty()) return;
  platform::StartDetachedThread([this, number, name] {
    const std::optional<protocol::KeyBytes> key = DirectoryKeyOf(number);
    if (!key) return;
    PostHere([this, number, name, key = *key] {
      const std::string who = name.empty() ? number : name;
      const KeyFromCalls known = CompareWithCalls(number, key);
      if (known == KeyFromCalls::Differs) {
        ui::Inform(ui_, "No sign mail can be left for " + who +
                             ": the directory server names another key for this number than your private calls with it "
                             "used.",
                         std::string(kSignMailCaption));
        return;
      }
      const std::string note = known == KeyFromCalls::None ? " Its key was not checked in a call." : "";
      ui_.PostMessageBox("Leave a sign mail for " + who + "?" + note, std::string(kSignMailCaption),
                               ui::BoxButtons::YesNo, [this, number, name, key](ui::BoxAnswer answer) {
                                 // The key compared above is the one passed on, so the recording
                                 // is sent with the key the person was told about.
                                 if (answer == ui::BoxAnswer::Yes) StartRecording(number, name, key);
                               });
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

std::vector<SignMailLine> SignMail::Lines() const {
  std::vector<SignMailLine> lines;
  for (const mail::InboxEntry& entry : inbox_) lines.push_back({entry, seen_.count(entry.id) != 0});
  return lines;
}

// Starts one fetch at a time: an unknown id, or a press while another message is being fetched,
// does nothing.
void SignMail::Play(const std::string& id) {
  ORVANE_CHECK_THREAD(thread_);
  const auto found = std::find_if(inbox_.begin(), inbox_.end(), [&](const mail::InboxEntry& e) { return e.id == id; });
  if (!On() || found == inbox_.end() || fetching_) return;
  if (CallGoing() || recording_) {
    ui::Inform(ui_, "End the call or the recording to watch a sign mail.", std::string(kSignMailCaption));
    return;
  }
  fetching_ = true;
  const mail::MailServer server = parts_.server;
  const mail::MailIdentity identity = Identity();
  // The row is copied, since the inbox may be replaced by a new listing before the answer comes.
  platform::StartDetachedThread([this, server, identity, entry = *found] {
    mail::ReceivedSignMail received =
        mail::FetchMessage(server, identity, entry, [this](const std::string& number) { return DirectoryKeyOf(number); });
    // The message travels behind a shared pointer because std::function needs work that can be
    // copied; copying it then copies a pointer and not the video.
    PostHere([this, entry, shared = std::make_shared<mail::ReceivedSignMail>(std::move(received))]() mutable {
      // Cleared before the result is looked at, so a failed fetch does not block the next one.
      fetching_ = false;
      if (!shared->ok) {
        ui::Inform(ui_, "This sign mail cannot be shown: " + shared->problem + ".", std::string(kSignMailCaption));
        return;
      }
      Show(entry, std::move(*shared));
    });
  }, platform::ThreadPriority::Normal, "sign-mail");
}

}  // namespace app
