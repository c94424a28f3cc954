#include "platform/recording_wave_out.h"

namespace platform {

RecordingWaveOut::RecordingWaveOut(WaveDoneCallback done, bool holdBlocks, std::shared_ptr<WaveLog> log)
    : done_(std::move(done)), hold_(holdBlocks), log_(std::move(log)), completer_([this] { Complete(); }) {}

RecordingWaveOut::~RecordingWaveOut() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  completer_.join();
}

bool RecordingWaveOut::Prepare(WaveBlock& block) {
  block.prepared = true;
  return true;
}

bool RecordingWaveOut::Write(WaveBlock& block) {
  {
    std::lock_guard<std::mutex> logLock(log_->mutex);
    log_->blocks.emplace_back(block.data, block.data + block.length);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++pending_;
  // Woken under the lock: the ring may close the device as soon as its last block is done.
  wake_.notify_all();
  return true;
}

bool RecordingWaveOut::Unprepare(WaveBlock& block) {
  block.prepared = false;
  return true;
}

bool RecordingWaveOut::ReleaseOne() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ - released_ <= 0) return false;
  ++released_;
  wake_.notify_all();
  return true;
}

void RecordingWaveOut::Complete() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || (pending_ > 0 && (!hold_ || released_ > 0)); });
      if (pending_ == 0 || (hold_ && released_ == 0)) return;
      --pending_;
      if (hold_) --released_;
    }
    if (done_) done_();
  }
}

int RecordingWaveOut::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

}  // namespace platform
