#include "app/window_operations.h"

#include <atomic>

namespace app {
namespace {

std::atomic<bool> g_callingIndicatorShown{false};
std::atomic<void (*)(bool)> g_showCallingIndicator{nullptr};
std::atomic<void (*)(const std::string&)> g_appendChatHistory{nullptr};
std::atomic<void (*)()> g_clearChatHistory{nullptr};
std::atomic<void (*)()> g_refreshStatusLine{nullptr};

}  // namespace

void ShowCallingIndicator(bool shown) {
  g_callingIndicatorShown.store(shown, std::memory_order_relaxed);
  if (auto handler = g_showCallingIndicator.load(std::memory_order_acquire)) handler(shown);
}

bool CallingIndicatorShown() { return g_callingIndicatorShown.load(std::memory_order_relaxed); }

void AppendChatHistory(const std::string& line) {
  if (auto handler = g_appendChatHistory.load(std::memory_order_acquire)) handler(line);
}

void ClearChatHistory() {
  if (auto handler = g_clearChatHistory.load(std::memory_order_acquire)) handler();
}

void RefreshStatusLine() {
  if (auto handler = g_refreshStatusLine.load(std::memory_order_acquire)) handler();
}

void InstallWindowHandlers(const WindowHandlers& handlers) {
  g_showCallingIndicator.store(handlers.showCallingIndicator, std::memory_order_release);
  g_appendChatHistory.store(handlers.appendChatHistory, std::memory_order_release);
  g_clearChatHistory.store(handlers.clearChatHistory, std::memory_order_release);
  g_refreshStatusLine.store(handlers.refreshStatusLine, std::memory_order_release);
}

}  // namespace app
