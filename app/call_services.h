// The call session's boxes, prompt with ring, and log files, over the platform UI, the ring tone
// player and the field-study writers.
//
// The session calls them on the GUI thread; the incoming-call prompt runs on a thread of its own
// (it needs an answer, so it waits there), with a ring thread beside it.
#pragma once

#include "app/call_history.h"
#include "call/call_ports.h"
#include "fieldstudy/log_files.h"

namespace app {

class SignMail;

class PhoneAlerts final : public call::Alerts {
 public:
  explicit PhoneAlerts(ui::Ui& ui) : ui_(ui) {}
  // A sign mail being recorded or played ends when a call comes (none: no sign mail).
  void AttachSignMail(SignMail* signMail) { signMail_ = signMail; }
  void Beep(ui::BeepKind kind) override;
  void Inform(const std::string& text, const std::optional<std::string>& caption,
              std::function<void()> afterAnswer) override;
  void Ask(const std::string& text, const std::string& caption,
           std::function<void(ui::BoxAnswer)> answered) override;
  void Prompt(const std::string& text, const std::string& caption,
              std::function<void(ui::BoxAnswer)> answered) override;
  bool WindowOpen(const std::string& title) override;
  void CloseWindow(const std::string& title) override;

 private:
  ui::Ui& ui_;
  SignMail* signMail_ = nullptr;
};

// The field study's logs, and the person's own history of calls (none: only the logs).
class PhoneJournal final : public call::Journal {
 public:
  PhoneJournal(fieldstudy::CallLog& callLog, CallHistory* history) : callLog_(callLog), history_(history) {}
  // A call the callee did not take is offered a sign mail (none: no sign mail).
  void AttachSignMail(SignMail* signMail) { signMail_ = signMail; }
  void WriteCallLog(const std::string& direction, const std::string& outcome, const std::string& name,
                    const call::CallLogPeer& peer) override;
  void WriteHistory(const std::u16string& name, const std::u16string& number, const std::string& marker) override;
  void CallConnected(const std::string& direction, const call::CallLogPeer& peer) override;

 private:
  fieldstudy::CallLog& callLog_;
  CallHistory* history_;
  SignMail* signMail_ = nullptr;
};

}  // namespace app
