// The ring tone: "phonering1.wav" played in a loop while the incoming-call prompt is open.
//
// RingThread runs on a thread of its own, started by the incoming-call prompt's thread with a stop
// flag of its own; it stops within one chunk once the flag is set, then waits until every queued
// block has played. The free block count is shared with the device's audio thread under a lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "services/wave_out.h"

namespace audio {

inline constexpr const char* kRingToneFile = "phonering1.wav";
inline constexpr int kRingBlocks = 20;
inline constexpr int kRingBlockBytes = 8192;
inline constexpr int kRingChunkBytes = 1024;

// Thread entry: the ring tone file of the working directory on ORVANE_AUDIO_DEVICE, until stop.
void RingThread(std::shared_ptr<const std::atomic<bool>> stop);
// The same with a given file and device; no file or no device: no sound.
void PlayRing(const std::string& path, const services::WaveOutOpener& open, const std::atomic<bool>& stop);

}  // namespace audio
