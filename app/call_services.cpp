/*
 * Carries a call session's prompts to the screen and its results to the logs. An incoming call
 * starts two threads, one waiting for the answer and one ringing, which share a stop flag; the
 * answer goes back through ui_.Post. A finished call goes to the field-study log first, then
 * perhaps to sign mail, then to the person's history. Sign mail and history are optional pointers,
 * tested before each use.
 */
#include "app/call_services.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "app/sign_mail.h"
#include "app/sip_calls.h"
#include "audio/ring_tone.h"
#include "fieldstudy/log_files.h"
#include "platform/thread.h"
#include "ui/ui.h"

namespace app {

void PhoneAlerts::Beep(ui::BeepKind kind) { ui_.Beep(kind); }

void PhoneAlerts::Inform(const std::string& text, const std::optional<std::string>& caption,
                         std::function<void()> afterAnswer) {
  ui::Inform(ui_, text, caption, std::move(afterAnswer));
}

void PhoneAlerts::Ask(const std::string& text, const std::string& caption,
                      std::function<void(ui::BoxAnswer)> answered) {
  ui_.PostMessageBox(text, caption, ui::BoxButtons::YesNo, std::move(answered));
}

void PhoneAlerts::Prompt(const std::string& text, const std::string& caption,
                         std::function<void(ui::BoxAnswer)> answered) {
  // The call may take the camera: a sign mail being recorded or played ends before the answer comes.
  if (signMail_ != nullptr) signMail_->EndForCall();
  // The closure owns copies of the texts because Prompt returns while the box is still open; this
  // object has to outlive the thread.
  platform::StartDetachedThread([this, text, caption, answered = std::move(answered)] {
    // Both threads hold the flag, so it lives until the later of them ends.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    platform::StartDetachedThread([stop] { audio::RingThread(stop); }, platform::ThreadPriority::Normal, "ring");
    const ui::BoxAnswer answer = ui_.ShowIncomingCallPrompt(text, caption);
    stop->store(true, std::memory_order_relaxed);
    // Posted, so that the handler does not run on this waiting thread.
    ui_.Post([answered, answer] { answered(answer); });
  }, platform::ThreadPriority::Normal, "incoming-call");
}

bool PhoneAlerts::WindowOpen(const std::string& title) { return ui_.IsTopLevelWindowVisible(title); }

void PhoneAlerts::CloseWindow(const std::string& title) { ui_.CloseTopLevelWindow(title); }

namespace {

std::string HistoryTime() {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The text is 16
  // characters long, which is what CallHistory::Load keeps of it.
  const std::tm now = fieldstudy::LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min);
  return text;
}

}  // namespace

void PhoneJournal::WriteCallLog(const std::string& direction, const std::string& outcome, const std::string& name,
                                const call::CallLogPeer& peer) {
  callLog_.Write(direction, outcome, name, fieldstudy::CallLogPeer{peer.phoneNumber, peer.ip, peer.userName});
  // A call the callee did not take: not answered, declined or busy. Sign mail goes to Orvane
  // numbers only, never to a SIP address.
  if (signMail_ != nullptr && direction == "outgoing" && !IsSipAddress(peer.phoneNumber) &&
      (outcome == "missed" || outcome == "rejected" || outcome == "busy")) {
    signMail_->Offer(peer.phoneNumber, name.empty() ? peer.userName : name);
  }
  CallOutcome shown;
  // An outgoing busy call ends here: logged and offered a sign mail, but with no history line.
  // shown is set only when HistoryOutcomeOf returns true.
  if (history_ == nullptr || !HistoryOutcomeOf(direction, outcome, &shown)) return;
  history_->Add({HistoryTime(), direction == "incoming", shown, peer.phoneNumber, name.empty() ? peer.userName : name});
}

void PhoneJournal::CallConnected(const std::string& direction, const call::CallLogPeer& peer) {
  if (history_ != nullptr) {
    // Answered calls enter the history here, as HistoryOutcomeOf never yields Answered.
    history_->Add({HistoryTime(), direction == "incoming", CallOutcome::Answered, peer.phoneNumber, peer.userName});
  }
}

void PhoneJournal::WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) {
  fieldstudy::WriteHistory(name, number, marker);
}

}  // namespace app
