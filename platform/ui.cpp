/*
 * Passes the subsystems' requests for boxes, beeps, timers and repaints to the one installed Ui.
 * The free functions load the shared pointer once per call and forward to it, or fall back when it
 * is null. InstallUi does not take ownership, so the object must outlive the calls that may still
 * be using it.
 */
#include "platform/ui.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {
std::atomic<Ui*> g_installedUi{nullptr};
}

void InstallUi(Ui* ui) { g_installedUi.store(ui, std::memory_order_release); }
Ui* InstalledUi() { return g_installedUi.load(std::memory_order_acquire); }

BoxAnswer ShowMessageBox(const std::string& text, const std::optional<std::string>& caption, BoxButtons buttons) {
  if (Ui* ui = InstalledUi()) return ui->ShowMessageBox(text, caption, buttons);
  // Keeps the text visible in a run without a window, and returns at once instead of blocking.
  std::fprintf(stderr, "orvane: message box [%s] %s\n", caption ? caption->c_str() : "", text.c_str());
  return BoxAnswer::Closed;
}

BoxAnswer ShowIncomingCallPrompt(const std::string& text, const std::string& caption) {
  if (Ui* ui = InstalledUi()) return ui->ShowIncomingCallPrompt(text, caption);
  // Without a Ui this ends in the standard-error path, so an incoming call is answered Closed, not
  // No.
  return ShowMessageBox(text, caption, BoxButtons::YesNo);
}

void Beep(BeepKind kind) {
  if (Ui* ui = InstalledUi()) ui->Beep(kind);
}

bool IsTopLevelWindowVisible(const std::string& title) {
  Ui* ui = InstalledUi();
  return ui != nullptr && ui->IsTopLevelWindowVisible(title);
}

void CloseTopLevelWindow(const std::string& title) {
  if (Ui* ui = InstalledUi()) ui->CloseTopLevelWindow(title);
}

void SendCommand(int id, intptr_t param) {
  if (Ui* ui = InstalledUi()) ui->SendCommand(id, param);
}

void SetTimer(int id, unsigned milliseconds) {
  if (Ui* ui = InstalledUi()) ui->SetTimer(id, milliseconds);
}

void KillTimer(int id) {
  if (Ui* ui = InstalledUi()) ui->KillTimer(id);
}

void Invalidate(const std::optional<Rect>& rect) {
  if (Ui* ui = InstalledUi()) ui->Invalidate(rect);
}

const char* AnswerName(BoxAnswer answer) {
  switch (answer) {
    case BoxAnswer::Ok: return "ok";
    case BoxAnswer::Yes: return "yes";
    case BoxAnswer::No: return "no";
    case BoxAnswer::Closed: return "closed";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so the compiler
  // can warn when a new answer is left out.
  return "closed";
}

}  // namespace platform
