// The signing-activity detector: it only reserves its working memory at start-up, naming its
// model file, and releases it on the Exit command; it classifies nothing.
//
// Main thread only.
#pragma once

namespace app {

inline constexpr const char* kDetectorModelFile = "svm_model.txt";

void ReserveDetectorMemory();
void ReleaseDetectorMemory();
bool DetectorMemoryReserved();

}  // namespace app
