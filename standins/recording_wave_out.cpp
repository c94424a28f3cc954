/*
 * Write copies the block into the shared log and raises pending_, and the completer thread lowers
 * it again as it reports each block through done_. When blocks are held, a report also uses up one
 * release granted by ReleaseOne.
 */
#include "standins/recording_wave_out.h"
#include "core/mutex.h"

namespace standins {

RecordingWaveOut::RecordingWaveOut(services::WaveDoneCallback done, bool holdBlocks, std::shared_ptr<WaveLog> log)
    : done_(std::move(done)), hold_(holdBlocks), log_(std::move(log)), completer_([this] { Complete(); }) {}

RecordingWaveOut::~RecordingWaveOut() {
  {
    core::MutexLock lock(mutex_);
    // Ends the completer's wait, but blocks that are free to finish are still reported before the
    // join returns; held blocks not released are never reported.
    closing_ = true;
  }
  wake_.NotifyAll();
  completer_.join();
}

bool RecordingWaveOut::Prepare(services::WaveBlock& block) {
  block.prepared = true;
  return true;
}

bool RecordingWaveOut::Write(services::WaveBlock& block) {
  {
    core::MutexLock logLock(log_->mutex);
    log_->blocks.emplace_back(block.data, block.data + block.length);
  }
  core::MutexLock lock(mutex_);
  ++pending_;
  // Woken under the lock: the ring may close the device as soon as its last block is done.
  wake_.NotifyAll();
  return true;
}

bool RecordingWaveOut::Unprepare(services::WaveBlock& block) {
  block.prepared = false;
  return true;
}

bool RecordingWaveOut::ReleaseOne() {
  core::MutexLock lock(mutex_);
  // With two blocks pending and one release not yet used, 2 - 1 leaves one to release; a further
  // call finds none.
  if (pending_ - released_ <= 0) return false;
  ++released_;
  wake_.NotifyAll();
  return true;
}

void RecordingWaveOut::Complete() {
  for (;;) {
    {
      core::MutexLock lock(mutex_);
      while (!closing_ && !(pending_ > 0 && (!hold_ || released_ > 0))) wake_.Wait(mutex_);
      // Reached with nothing to report only when closing.
      if (pending_ == 0 || (hold_ && released_ == 0)) return;
      --pending_;
      if (hold_) --released_;
    }
    // Called without mutex_, so the callback may write the next block.
    if (done_) done_();
  }
}

int RecordingWaveOut::Pending() const {
  core::MutexLock lock(mutex_);
  return pending_;
}

}  // namespace standins
