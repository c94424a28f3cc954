#include "app/window_operations.h"

#include <atomic>

namespace app {
namespace {
std::atomic<bool> g_callingIndicatorShown{false};
std::atomic<CallingIndicatorHandler> g_callingIndicatorHandler{nullptr};
}  // namespace

void ShowCallingIndicator(bool shown) {
  g_callingIndicatorShown.store(shown, std::memory_order_relaxed);
  if (CallingIndicatorHandler handler = g_callingIndicatorHandler.load(std::memory_order_acquire)) handler(shown);
}

bool CallingIndicatorShown() { return g_callingIndicatorShown.load(std::memory_order_relaxed); }

void InstallCallingIndicatorHandler(CallingIndicatorHandler handler) {
  g_callingIndicatorHandler.store(handler, std::memory_order_release);
}

}  // namespace app
