// The call session's boxes, prompt with ring, and log files, over the platform UI, the ring tone
// player and the field-study writers.
//
// The session calls them on the GUI thread; the incoming-call prompt runs on a thread of its own
// (it needs an answer, so it waits there), with a ring thread beside it.
#pragma once

#include "app/call_history.h"
#include "call/call_ports.h"

namespace app {

class PhoneAlerts final : public call::Alerts {
 public:
  void Beep(platform::BeepKind kind) override;
  void Inform(const std::string& text, const std::optional<std::string>& caption,
              std::function<void()> afterAnswer) override;
  void Ask(const std::string& text, const std::string& caption,
           std::function<void(platform::BoxAnswer)> answered) override;
  void Prompt(const std::string& text, const std::string& caption,
              std::function<void(platform::BoxAnswer)> answered) override;
  bool WindowOpen(const std::string& title) override;
  void CloseWindow(const std::string& title) override;
};

// The field study's logs, and the person's own history of calls (none: only the logs).
class PhoneJournal final : public call::Journal {
 public:
  explicit PhoneJournal(CallHistory* history = nullptr) : history_(history) {}
  void WriteCallLog(const std::string& direction, const std::string& outcome, const std::string& name,
                    const call::CallLogPeer& peer) override;
  void WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) override;
  void CallConnected(const std::string& direction, const call::CallLogPeer& peer) override;

 private:
  CallHistory* history_;
};

}  // namespace app
