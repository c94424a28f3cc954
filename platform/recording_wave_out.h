// A wave-out device for tests: keeps a copy of every block written and reports blocks done on a
// thread of its own, at once or when the test releases them.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave_out.h"

namespace platform {

// The blocks written to a device, kept after the device is closed.
struct WaveLog {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> blocks;  // guarded by mutex
  std::vector<std::vector<uint8_t>> Blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }
};

class RecordingWaveOut final : public WaveOut {
 public:
  RecordingWaveOut(WaveDoneCallback done, bool holdBlocks, std::shared_ptr<WaveLog> log);
  ~RecordingWaveOut() override;
  bool Prepare(WaveBlock& block) override;
  bool Write(WaveBlock& block) override;
  bool Unprepare(WaveBlock& block) override;

  // Lets one held block finish; false when none is waiting.
  bool ReleaseOne();
  int Pending() const;

 private:
  void Complete();
  WaveDoneCallback done_;
  bool hold_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<WaveLog> log_;
  int pending_ = 0;                            // guarded by mutex_: written, not yet reported done
  int released_ = 0;                           // guarded by mutex_
  bool closing_ = false;                       // guarded by mutex_
  std::thread completer_;
};

}  // namespace platform
