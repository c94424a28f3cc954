/*
 * Runs standard SIP calls one at a time, as a state machine on the GUI thread that goes from Idle
 * through Prompting or Calling to Connected and back. The agent's call events are posted through
 * Later to that thread, where handlers compare the event's call id with peer_ before they act.
 * Pictures and reception reports skip the queue and go straight to the video session, gated by the
 * atomic mediaCall_. CallConnected sets that id before the video is built, and EndCall clears it
 * before the video stops. Free functions here also recognise SIP addresses and turn the phone's
 * settings into the agent's.
 */
#include "app/sip_calls.h"

#include <cctype>

#include "core/diagnostic_log.h"
#include "core/owner_file.h"
#include "core/wide_text.h"
#include "platform/tick.h"

namespace app {
namespace {

constexpr size_t kShownNameCharacters = 31;
constexpr size_t kShownUriCharacters = 60;

// A text the peer chose, as the window may show it: no control character, no broken UTF-8.
std::string Shown(const std::string& text, size_t characters) {
  // Escaping comes before the cut, so the limit counts the characters that are shown, not those
  // the peer sent.
  return std::string(core::Utf8PrefixCharacters(core::Printable(text), characters));
}

}  // namespace

bool IsSipAddress(std::string_view text) {
  constexpr std::string_view kScheme = "sip:";
  // A bare "sip:" is no address. This test also keeps text[i] below within range.
  if (text.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

std::optional<sipcall::AgentConfig> SipConfigFromSettings(const platform::Settings& settings) {
  if (settings.sipAddress.empty()) return std::nullopt;
  sipcall::AgentConfig config;
  const size_t colon = settings.sipAddress.rfind(':');
  // Without a colon rfind gives npos, and substr then keeps the whole text as the address.
  config.address = settings.sipAddress.substr(0, colon);
  config.port = colon == std::string::npos ? 5060 : platform::ParsePort(settings.sipAddress.substr(colon + 1), 5060);
  const size_t dash = settings.sipMediaPorts.find('-');
  if (dash != std::string::npos) {
    const uint16_t first = platform::ParsePort(settings.sipMediaPorts.substr(0, dash), 0);
    const uint16_t last = platform::ParsePort(settings.sipMediaPorts.substr(dash + 1), 0);
    // "40000-40010" is taken; "40010-40000", or a range with equal ends, leaves the config's own
    // default ports in place.
    if (first != 0 && last > first) config.mediaPorts = {first, last};
  }
  config.privateOnly = settings.sipPrivateOnly;
  if (!settings.sipAccount.empty()) {
    const std::string& account = settings.sipAccount;
    const size_t at = account.find('@');
    // This check also protects the cut below: the text is known to start with the four characters
    // "sip:", so an at sign cannot come before index 4.
    if (!IsSipAddress(account) || at == std::string::npos) {
      // A bad account does not turn SIP off: the config goes back without one, as it does when the
      // password cannot be read.
      core::DiagnosticLog("[sip] ORVANE_SIP_ACCOUNT is no SIP address (sip:user@domain): no account is used\n");
      return config;
    }
    std::string problem;
    const std::string passwordFile = settings.configDir + "/" + kSipPasswordFileName;
    std::optional<std::string> password = core::ReadSecretFile(passwordFile, &problem);
    if (!password) {
      core::DiagnosticLog("[sip] the account's password file %s %s: no account is used\n", passwordFile.c_str(),
                          problem.c_str());
      return config;
    }
    // For "sip:user@domain" the at sign is at 8, so four characters from index 4 give "user"; the
    // registrar, unless one is set, becomes "sip:domain".
    const std::string user = account.substr(4, at - 4);
    config.account = sipcall::SipAccount{account,
                                         settings.sipRegistrar.empty() ? "sip:" + account.substr(at + 1) : settings.sipRegistrar,
                                         settings.sipUser.empty() ? user : settings.sipUser, std::move(*password)};
  }
  return config;
}

// The members are built in the order the class declares them, so Events() runs before stage_,
// peer_ and mediaCall_ exist. It may store this in the callbacks but must not read those members.
SipCalls::SipCalls(SipCallParts parts, sipcall::AgentConfig config)
    : parts_(parts), alive_(std::make_shared<bool>(true)), watch_(alive_), agent_(std::move(config), Events()) {}

// EndCall uses the loop, the display and the video, so whatever parts_ points to must outlive this
// object.
SipCalls::~SipCalls() {
  // Work posted from now on, or posted and not yet run, finds this object gone.
  alive_.reset();
  // The media's ways name the agent: the call's media goes first.
  if (stage_ == Stage::Connected) EndCall();
}

void SipCalls::Later(std::function<void()> work) {
  // The job carries a weak pointer, so waiting work does not keep the object looking alive. Other
  // threads copy the const watch_ rather than alive_, which the destructor changes.
  parts_.loop->Post([watch = watch_, work = std::move(work)] {
    if (watch.lock()) work();
  });
}

bool SipCalls::Start() { return agent_.Start(); }

sipcall::AgentEvents SipCalls::Events() {
  sipcall::AgentEvents events;
  // The call is captured by value, because the agent's reference need not last until the GUI
  // thread runs the work.
  events.incoming = [this](const sipcall::IncomingCall& call) { Later([this, call] { OnIncoming(call); }); };
  events.established = [this](uint32_t id, const sipcall::AgreedMedia& media) {
    Later([this, id, media] { OnEstablished(id, media); });
  };
  events.text = [this](uint32_t id, const std::string& text) { Later([this, id, text] { OnText(id, text); }); };
  events.messageAnswered = [this](uint32_t id, bool delivered) {
    Later([this, id, delivered] {
      // The answer may arrive after that call ended or another began, so both the id and the stage
      // must still match.
      if (!delivered && peer_.id == id && stage_ == Stage::Connected) parts_.display->AppendChatLine(kMessageNotSentLine);
    });
  };
  events.ended = [this](const sipcall::CallEnded& ended) { Later([this, ended] { OnEnded(ended); }); };
  events.picture = [this](uint32_t id, std::span<const uint8_t> frame, uint16_t number) {
    // Runs on the agent's thread, where stage_ and peer_ must not be read. The atomic id stands in
    // for them: 0 or another call's id drops the picture.
    if (id != mediaCall_.load(std::memory_order_acquire)) return;
    parts_.video->WithSession([&](video::VideoSession& session) { session.OnStandardFrame(number, frame); });
  };
  events.reception = [this](uint32_t id, uint8_t fractionLost) {
    if (id != mediaCall_.load(std::memory_order_acquire)) return;
    parts_.video->WithSession([fractionLost](video::VideoSession& session) { session.OnStandardReport(fractionLost); });
  };
  events.ceiling = [this](uint32_t id, uint64_t bitsPerSecond) {
    if (id != mediaCall_.load(std::memory_order_acquire)) return;
    // Bits become kilobits: 512000 gives 512.0.
    const core::Kbps ceiling{static_cast<double>(bitsPerSecond) / 1000.0};
    parts_.video->WithSession([ceiling](video::VideoSession& session) { session.OnStandardCeiling(ceiling); });
  };
  events.keyframeWanted = [this](uint32_t id) {
    if (id != mediaCall_.load(std::memory_order_acquire)) return;
    parts_.video->WithSession([](video::VideoSession& session) { session.RequestKeyframe(); });
  };
  return events;
}

video::StandardCall SipCalls::MediaWays() {
  video::StandardCall media;
  media.target = kSipVideoTarget;
  media.ways.sendVideoData = [this](const uint8_t* frame, uint16_t, size_t size) {
    // With no call's media running the id is 0, and the coded picture is dropped.
    if (const uint32_t id = mediaCall_.load(std::memory_order_acquire)) {
      agent_.SendPicture(id, std::span<const uint8_t>(frame, size), platform::TickCount());
    }
  };
  media.ways.reportMismatch = [this](uint16_t, uint16_t) {
    // The mismatch's two numbers are not used: whatever is missing, the remedy is to ask the peer
    // for a fresh keyframe.
    if (const uint32_t id = mediaCall_.load(std::memory_order_acquire)) agent_.AskForKeyframe(id);
    return true;
  };
  return media;
}

std::string SipCalls::PeerDisplayName() const {
  if (stage_ != Stage::Connected) return "";
  return peer_.name.empty() ? peer_.uri : peer_.name + " (" + peer_.uri + ")";
}

// stage_ is changed only here, so the busy flag that the rest of the phone reads cannot drift from
// it. Prompting and Calling count as busy too.
void SipCalls::SetStage(Stage stage) {
  stage_ = stage;
  core::Put(parts_.phone->standardCallBusy, stage != Stage::Idle);
}

call::CallLogPeer SipCalls::LogPeer() const { return {peer_.uri, "", peer_.name}; }

void SipCalls::Log(const char* outcome) {
  parts_.journal->WriteCallLog(peer_.incoming ? "incoming" : "outgoing", outcome, peer_.name, LogPeer());
}

void SipCalls::OnIncoming(const sipcall::IncomingCall& call) {
  // Three things make the phone busy: a SIP call in any stage, a call of our own protocol, or an
  // open box with the connection caption. The last matters because PromptUnanswered closes the
  // prompt by that caption.
  const bool busy = stage_ != Stage::Idle || (parts_.ours != nullptr && parts_.ours->CallUp()) ||
                    parts_.alerts->WindowOpen(call::kConnectionCaption);
  if (busy) {
    core::DiagnosticLog("[sip] call %u from %s declined: the phone is busy\n", call.id, core::Printable(call.fromUri).c_str());
    agent_.Decline(call.id);
    return;
  }
  peer_ = Peer{call.id, Shown(call.fromUri, kShownUriCharacters), Shown(call.displayName, kShownNameCharacters), true};
  SetStage(Stage::Prompting);
  parts_.alerts->Beep(ui::BeepKind::Default);
  const std::string caller = peer_.name.empty() ? peer_.uri : peer_.uri + " (" + peer_.name + ")";
  const std::string text =
      std::string(core::Utf8Prefix("Incoming call from " + caller + ".\n\n Accept?", call::kPromptCharacters));
  parts_.loop->StartTimer(kSipNoAnswerTimer, kSipRingMs);
  // The answer carries this call's id, so one that comes late cannot accept or decline a later
  // call.
  const uint32_t id = call.id;
  parts_.alerts->Prompt(text, call::kConnectionCaption,
                        [this, id](ui::BoxAnswer answer) { Later([this, id, answer] { OnPromptAnswered(id, answer); }); });
}

void SipCalls::OnPromptAnswered(uint32_t id, ui::BoxAnswer answer) {
  // The timeout or the caller's giving up may have settled the call before this posted answer
  // runs.
  if (stage_ != Stage::Prompting || peer_.id != id) return;
  parts_.loop->StopTimer(kSipNoAnswerTimer);
  if (answer == ui::BoxAnswer::Yes) {
    agent_.Answer(id);
    // The caller's pictures may come before the answer's ACK.
    CallConnected();
    return;
  }
  // Any answer but Yes declines the call, but only No is logged as rejected.
  if (answer == ui::BoxAnswer::No) Log("rejected");
  agent_.Decline(id);
  parts_.alerts->Beep(ui::BeepKind::Question);
  SetStage(Stage::Idle);
}

bool SipCalls::Dial(const std::string& uri) {
  if (stage_ != Stage::Idle || (parts_.ours != nullptr && parts_.ours->CallUp())) return false;
  // The agent's events are posted to this same thread, so none can be handled before peer_ holds
  // the new id.
  const uint32_t id = agent_.Dial(uri);
  peer_ = Peer{id, Shown(uri, kShownUriCharacters), "", false};
  SetStage(Stage::Calling);
  parts_.display->ShowCallingIndicator(true);
  parts_.display->SetCallingText("\nCalling.");
  return true;
}

void SipCalls::OnEstablished(uint32_t id, const sipcall::AgreedMedia& media) {
  if (peer_.id != id) return;
  peerTakesText_ = media.text.has_value();
  peerTakesMessages_ = media.messages;
  private_ = media.Private();
  // An incoming call is already Connected since the prompt's Yes, so for it this event only fills
  // in what the peer takes. A dialled call comes up here.
  if (stage_ == Stage::Calling) {
    parts_.display->ShowCallingIndicator(false);
    CallConnected();
  }
  // This must follow CallConnected, which clears the chat and would wipe the line. If the video
  // failed to start, the stage is Idle and nothing is shown.
  if (stage_ == Stage::Connected && !peerTakesText_ && !peerTakesMessages_) parts_.display->AppendChatLine(kNoTextLine);
}

void SipCalls::OnText(uint32_t id, const std::string& text) {
  if (peer_.id != id || stage_ != Stage::Connected) return;
  // reading_ keeps state between events: finished lines go into the chat, and the unfinished rest
  // is shown as the peer's live line.
  const sipcall::T140Shown shown = reading_.Take(text);
  for (const std::string& line : shown.finished) parts_.display->AppendChatLine("You> " + line);
  parts_.display->ShowLiveLine(true, shown.live);
}

void SipCalls::ChatEdited(const std::u16string& text) {
  if (stage_ != Stage::Connected || !peerTakesText_) return;
  const std::string keystrokes = typing_.Edited(text);
  // No keystrokes means nothing to send, yet the own live line below is still refreshed.
  if (!keystrokes.empty()) agent_.Type(peer_.id, keystrokes);
  parts_.display->ShowLiveLine(false, core::Utf16ToUtf8(text));
}

void SipCalls::ChatSend(const std::u16string& text) {
  if (stage_ != Stage::Connected) return;
  // Without live text the line goes as one message. An empty line is ignored if the peer takes
  // messages; if it takes neither, the chat says so.
  if (!peerTakesText_) {
    // A whole line at Enter, as a MESSAGE, where the peer takes that.
    if (peerTakesMessages_ && !text.empty()) {
      agent_.SendMessage(peer_.id, core::Utf16ToUtf8(text));
      parts_.display->AppendChatLine("Me> " + core::Utf16ToUtf8(text));
    } else if (!peerTakesMessages_) {
      parts_.display->AppendChatLine(kNoTextLine);
    }
    return;
  }
  std::string finished;
  const std::string keystrokes = typing_.Finish(text, &finished);
  if (!keystrokes.empty()) agent_.Type(peer_.id, keystrokes);
  if (!finished.empty()) parts_.display->AppendChatLine("Me> " + finished);
  parts_.display->ShowLiveLine(false, "");
}

void SipCalls::CallConnected() {
  parts_.alerts->Beep(ui::BeepKind::Default);
  parts_.display->ClearChatHistory();
  // Both text states start afresh, so nothing half typed in the last call leaks into this one.
  typing_ = {};
  reading_ = {};
  const video::StandardCall media = MediaWays();
  // Set before the video is built and started, or the camera's first pictures would find id 0 and
  // be dropped.
  mediaCall_.store(peer_.id, std::memory_order_release);
  parts_.video->Build(kSipVideoTarget.width, kSipVideoTarget.height, parts_.ringBuffer, nullptr, &media);
  if (!parts_.video->Start()) {
    // Undoes the start: the id is cleared first, so other threads stop using the call before its
    // video is released.
    mediaCall_.store(0, std::memory_order_release);
    parts_.video->Release();
    agent_.HangUp(peer_.id);
    SetStage(Stage::Idle);
    return;
  }
  parts_.video->SetInCall(true);
  // The stage changes before the display is told, since CallUp and PeerDisplayName answer from it.
  SetStage(Stage::Connected);
  callSeconds_ = 0;
  parts_.loop->StartTimer(kSipCallClockTimer, core::Milliseconds{1000});
  parts_.journal->CallConnected(peer_.incoming ? "incoming" : "outgoing", LogPeer());
  core::DiagnosticLog("[sip] call %u with %s is up\n", peer_.id, peer_.uri.c_str());
  parts_.display->StatusChanged();
  parts_.display->CallCameUp();
}

void SipCalls::HangUp() {
  // A ringing call is ended through its prompt, not here.
  if (stage_ == Stage::Idle || stage_ == Stage::Prompting) return;
  if (stage_ == Stage::Calling) {
    agent_.HangUp(peer_.id);
    parts_.display->ShowCallingIndicator(false);
    Log("cancelled");
    SetStage(Stage::Idle);
    return;
  }
  const uint32_t id = peer_.id;
  parts_.alerts->Ask("Do you want to release the call?", call::kConnectionCaption, [this, id](ui::BoxAnswer answer) {
    Later([this, id, answer] {
      // The peer may have ended the call while the question was open.
      if (answer != ui::BoxAnswer::Yes || stage_ != Stage::Connected || peer_.id != id) return;
      agent_.HangUp(id);
      EndCall();
    });
  });
}

void SipCalls::OnEnded(const sipcall::CallEnded& ended) {
  if (peer_.id != ended.id) return;
  switch (stage_) {
    // peer_ keeps the last call's id after it ends, so a late event for a call ended on this side
    // still matches and stops here.
    case Stage::Idle: return;
    case Stage::Prompting:
      // The caller gave up while the prompt was open.
      parts_.loop->StopTimer(kSipNoAnswerTimer);
      PromptUnanswered();
      return;
    case Stage::Calling: {
      parts_.display->ShowCallingIndicator(false);
      core::DiagnosticLog("[sip] call to %s ended before it came up: %u %s\n", peer_.uri.c_str(), ended.status,
                          core::Printable(ended.reason).c_str());
      // 486 (busy here) and 603 (decline) mean the call was refused; any other status, such as
      // 404, is logged as missed.
      Log(ended.status == 486 || ended.status == 603 ? "rejected" : "missed");
      // Copied now, because the history is written when the box is answered, and peer_ may hold
      // another call by then.
      const std::u16string name = core::HistoryText(peer_.name, kShownNameCharacters);
      const std::u16string uri = core::HistoryText(peer_.uri, kShownUriCharacters);
      SetStage(Stage::Idle);
      parts_.alerts->Inform(call::kNotAvailableText, std::string(kSipCaption),
                            [this, name, uri] { parts_.journal->WriteHistory(name, uri, "OU*"); });
      return;
    }
    case Stage::Connected:
      EndCall();
      parts_.alerts->Beep(ui::BeepKind::Exclamation);
      parts_.alerts->Inform("Call is disconnected by remote.", std::string(kSipCaption), nullptr);
      return;
  }
}

// Takes down this phone's side only and sends the peer nothing: HangUp tells the agent first, and
// in OnEnded the call is already over.
void SipCalls::EndCall() {
  parts_.loop->StopTimer(kSipCallClockTimer);
  // Cleared before the video stops, so the camera's and the SIP thread's callbacks drop their work
  // while it is taken down.
  mediaCall_.store(0, std::memory_order_release);
  parts_.video->SetInCall(false);
  parts_.video->Stop();
  parts_.video->Release();
  SetStage(Stage::Idle);
  peerTakesText_ = false;
  peerTakesMessages_ = false;
  parts_.display->ShowLiveLine(true, "");
  parts_.display->ShowLiveLine(false, "");
  // Logged before the seconds are reset, or the length would read 0.
  core::DiagnosticLog("[sip] call %u with %s ended after %d s\n", peer_.id, peer_.uri.c_str(), callSeconds_);
  callSeconds_ = 0;
  parts_.display->StatusChanged();
  parts_.display->CallEnded();
}

void SipCalls::OnTimer(int id) {
  if (id == kSipCallClockTimer) {
    // A tick already under way when the clock was stopped must not count.
    if (stage_ != Stage::Connected) return;
    ++callSeconds_;
    parts_.display->StatusChanged();
    return;
  }
  if (id != kSipNoAnswerTimer) return;
  // Timers repeat until stopped, as the call clock relies on, so this one is ended at its first
  // firing.
  parts_.loop->StopTimer(kSipNoAnswerTimer);
  if (stage_ != Stage::Prompting) return;
  agent_.Decline(peer_.id);
  PromptUnanswered();
}

// Nobody answered the prompt: it closes, and the call is a missed one.
void SipCalls::PromptUnanswered() {
  // If closing the box yields an answer, Later posts it, so it runs after the stage is Idle and
  // OnPromptAnswered ignores it.
  parts_.alerts->CloseWindow(call::kConnectionCaption);
  Log("missed");
  parts_.journal->WriteHistory(core::HistoryText(peer_.name, kShownNameCharacters),
                               core::HistoryText(peer_.uri, kShownUriCharacters), "IN*");
  SetStage(Stage::Idle);
}

}  // namespace app
