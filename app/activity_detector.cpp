/*
 * Holds one 64 KiB zero-filled block between ReserveMemory and ReleaseMemory; a failed allocation
 * raises nothing and just leaves MemoryReserved returning false.
 */
#include "app/activity_detector.h"

#include <new>

namespace app {
namespace {

constexpr size_t kWorkingMemoryBytes = 64 * 1024;

}  // namespace

void ActivityDetector::ReserveMemory() {
  modelFile_ = kDetectorModelFile;
  memory_.reset(new (std::nothrow) unsigned char[kWorkingMemoryBytes]());
}

void ActivityDetector::ReleaseMemory() {
  modelFile_.clear();
  memory_.reset();
}

bool ActivityDetector::MemoryReserved() const { return memory_ != nullptr; }

}  // namespace app
