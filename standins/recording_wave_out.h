// A wave-out device for tests: keeps a copy of every block written and reports blocks done on a
// thread of its own, at once or when the test releases them.
#pragma once

#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "services/wave_out.h"

namespace standins {

// The blocks written to a device, kept after the device is closed.
struct WaveLog {
  core::Mutex mutex;
  std::vector<std::vector<uint8_t>> blocks GUARDED_BY(mutex);
  std::vector<std::vector<uint8_t>> Blocks() {
    core::MutexLock lock(mutex);
    return blocks;
  }
};

class RecordingWaveOut final : public services::WaveOut {
 public:
  RecordingWaveOut(services::WaveDoneCallback done, bool holdBlocks, std::shared_ptr<WaveLog> log);
  ~RecordingWaveOut() override;
  bool Prepare(services::WaveBlock& block) override;
  bool Write(services::WaveBlock& block) override;
  bool Unprepare(services::WaveBlock& block) override;

  // Lets one held block finish; false when none is waiting.
  bool ReleaseOne();
  int Pending() const;

 private:
  void Complete();
  services::WaveDoneCallback done_;
  bool hold_;
  mutable core::Mutex mutex_;
  core::CondVar wake_;
  std::shared_ptr<WaveLog> log_;
  int pending_ GUARDED_BY(mutex_) = 0;  // written, not yet reported done
  int released_ GUARDED_BY(mutex_) = 0;
  bool closing_ GUARDED_BY(mutex_) = false;
  std::thread completer_;
};

}  // namespace standins
