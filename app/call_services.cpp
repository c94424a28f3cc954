#include "app/call_services.h"

#include <atomic>
#include <memory>

#include "audio/ring_tone.h"
#include "logging/log_files.h"
#include "platform/thread.h"
#include "ui/ui.h"

namespace app {

void PhoneAlerts::Beep(platform::BeepKind kind) { platform::Beep(kind); }

void PhoneAlerts::Inform(const std::string& text, const std::optional<std::string>& caption,
                         std::function<void()> afterAnswer) {
  platform::Inform(text, caption, std::move(afterAnswer));
}

void PhoneAlerts::Ask(const std::string& text, const std::string& caption,
                      std::function<void(platform::BoxAnswer)> answered) {
  platform::PostMessageBox(text, caption, platform::BoxButtons::YesNo, std::move(answered));
}

void PhoneAlerts::Prompt(const std::string& text, const std::string& caption,
                         std::function<void(platform::BoxAnswer)> answered) {
  platform::StartDetachedThread([text, caption, answered = std::move(answered)] {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    platform::StartDetachedThread([stop] { audio::RingThread(stop); }, platform::ThreadPriority::Normal, "ring");
    const platform::BoxAnswer answer = platform::ShowIncomingCallPrompt(text, caption);
    stop->store(true, std::memory_order_relaxed);
    platform::Post([answered, answer] { answered(answer); });
  }, platform::ThreadPriority::Normal, "incoming-call");
}

bool PhoneAlerts::WindowOpen(const std::string& title) { return platform::IsTopLevelWindowVisible(title); }

void PhoneAlerts::CloseWindow(const std::string& title) { platform::CloseTopLevelWindow(title); }

void PhoneJournal::WriteCallLog(const std::string& direction, const std::string& outcome, const std::string& name,
                                const call::CallLogPeer& peer) {
  logging::WriteCallLog(direction, outcome, name, logging::CallLogPeer{peer.phoneNumber, peer.ip, peer.userName});
}

void PhoneJournal::WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) {
  logging::WriteHistory(name, number, marker);
}

}  // namespace app
