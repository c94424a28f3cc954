// The signing-activity detector: it only reserves its working memory at start-up, naming its
// model file, and releases it on the Exit command; it classifies nothing.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

namespace app {

inline constexpr const char* kDetectorModelFile = "svm_model.txt";

class ActivityDetector {
 public:
  void ReserveMemory();
  void ReleaseMemory();
  bool MemoryReserved() const;

 private:
  std::string modelFile_;  // named, never opened
  std::unique_ptr<unsigned char[]> memory_;
};

}  // namespace app
