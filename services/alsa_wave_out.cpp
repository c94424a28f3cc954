// Wave-out on ALSA: written blocks wait in a queue that an audio thread plays in order.
#include <alsa/asoundlib.h>

#include <deque>
#include <thread>

#include "core/mutex.h"
#include "services/wave_out.h"

namespace services {
namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kChannels = 2;
// Two channels of 16-bit samples; it has to change together with kChannels or the sample format.
constexpr unsigned kBytesPerFrame = 4;

// The queue holds pointers, so a block and its data must stay in place until it is reported done.
// The callback runs on the audio thread without the lock, so it may call Write.
class AlsaWaveOut final : public WaveOut {
 public:
  AlsaWaveOut(snd_pcm_t* pcm, WaveDoneCallback done) : pcm_(pcm), done_(std::move(done)), player_([this] { Play(); }) {}
  ~AlsaWaveOut() override {
    {
      core::MutexLock lock(mutex_);
      closing_ = true;
    }
    // The player is joined before the drain, so that only one thread uses the device at a time.
    wake_.NotifyAll();
    player_.join();
    snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
  }

  bool Prepare(WaveBlock& block) override {
    block.prepared = true;
    return true;
  }
  bool Write(WaveBlock& block) override {
    if (!block.prepared) return false;
    {
      core::MutexLock lock(mutex_);
      queue_.push_back(&block);
    }
    wake_.NotifyAll();
    return true;
  }
  bool Unprepare(WaveBlock& block) override {
    block.prepared = false;
    return true;
  }

 private:
  // The audio thread: plays each queued block, then reports it done.
  void Play() {
    for (;;) {
      WaveBlock* block = nullptr;
      {
        core::MutexLock lock(mutex_);
        while (!closing_ && queue_.empty()) wake_.Wait(mutex_);
        // An empty queue here means closing; blocks still queued at that moment are played first.
        if (queue_.empty()) return;
        block = queue_.front();
        queue_.pop_front();
      }
      snd_pcm_uframes_t left = block->length / kBytesPerFrame;
      const uint8_t* data = block->data;
      while (left > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, left);
        // After an underrun the recovery returns 0, and the loop writes the same data again. An
        // error that stays negative drops the rest of the block, which is still reported done.
        if (written < 0) written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
        if (written < 0) break;
        left -= static_cast<snd_pcm_uframes_t>(written);
        data += static_cast<size_t>(written) * kBytesPerFrame;
      }
      if (done_) done_();
    }
  }

  snd_pcm_t* pcm_;
  WaveDoneCallback done_;
  core::Mutex mutex_;
  core::CondVar wake_;
  std::deque<WaveBlock*> queue_ GUARDED_BY(mutex_);
  bool closing_ GUARDED_BY(mutex_) = false;
  // Declared last so that the queue, lock and flag exist before the thread starts using them.
  std::thread player_;
};

}  // namespace

std::unique_ptr<WaveOut> OpenAlsaWaveOut(const std::string& device, WaveDoneCallback done) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  // Allows resampling and asks for 200000 microseconds, a fifth of a second, of latency.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels, kRate, 1, 200000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaWaveOut>(pcm, std::move(done));
}

}  // namespace services
