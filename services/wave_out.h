// Wave-out audio: blocks of 16-bit stereo PCM at 44.1 kHz played in order, each reported done
// through a callback.
//
// One thread prepares, writes and unprepares blocks; the callback runs on the device's own audio
// thread. A block's memory must stay untouched from Write until its callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace services {

struct WaveBlock {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  bool prepared = false;
};

class WaveOut {
 public:
  virtual ~WaveOut() = default;
  virtual bool Prepare(WaveBlock& block) = 0;
  // Queues a prepared block; the done callback follows when it has played.
  virtual bool Write(WaveBlock& block) = 0;
  virtual bool Unprepare(WaveBlock& block) = 0;
};

// Called on the audio thread once for each block that has played.
using WaveDoneCallback = std::function<void()>;
// Opens a device for 2 channels, 44100 samples a second, 16 bits; nullptr when it cannot be opened.
using WaveOutOpener = std::function<std::unique_ptr<WaveOut>(WaveDoneCallback done)>;

// ALSA, on ORVANE_AUDIO_DEVICE.
std::unique_ptr<WaveOut> OpenAlsaWaveOut(const std::string& device, WaveDoneCallback done);

}  // namespace services
