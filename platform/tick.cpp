#include "platform/tick.h"

#include <chrono>

namespace platform {
namespace {
// Process-wide: one clock for every object; a test installs its manual clock here.
std::atomic<const TickSource*> g_installedTick{nullptr};
}

uint32_t TickCount() {
  if (const TickSource* source = g_installedTick.load(std::memory_order_acquire)) return source->Now();
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void InstallTickSource(const TickSource* source) {
  g_installedTick.store(source, std::memory_order_release);
}

}  // namespace platform
