#include "app/activity_detector.h"

#include <memory>
#include <new>
#include <string>

namespace app {
namespace {

constexpr size_t kWorkingMemoryBytes = 64 * 1024;

struct Detector {
  std::string modelFile;  // named, never opened
  std::unique_ptr<unsigned char[]> memory;
};

std::unique_ptr<Detector> g_detector;

}  // namespace

void ReserveDetectorMemory() {
  auto detector = std::make_unique<Detector>();
  detector->modelFile = kDetectorModelFile;
  detector->memory.reset(new (std::nothrow) unsigned char[kWorkingMemoryBytes]());
  g_detector = std::move(detector);
}

void ReleaseDetectorMemory() { g_detector.reset(); }

bool DetectorMemoryReserved() { return g_detector != nullptr && g_detector->memory != nullptr; }

}  // namespace app
