#include "audio/ring_tone.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/mutex.h"
#include "platform/settings.h"
#include "platform/thread.h"

namespace audio {
namespace {

constexpr unsigned kPollMs = 10;

struct RingBlock {
  std::array<uint8_t, kRingBlockBytes> data{};
  int fill = 0;
  services::WaveBlock header;
};

struct Player {
  std::array<RingBlock, kRingBlocks> blocks;
  int current = 0;
  core::Mutex freeMutex;
  int freeBlocks GUARDED_BY(freeMutex) = kRingBlocks;  // the audio thread raises it
  services::WaveOut* device = nullptr;
  const std::atomic<bool>* stop = nullptr;

  bool Stopped() const { return stop->load(std::memory_order_relaxed); }

  int FreeBlocks() {
    core::MutexLock lock(freeMutex);
    return freeBlocks;
  }

  void WriteChunk(const uint8_t* chunk, int length) {
    while (length > 0) {
      RingBlock& block = blocks[static_cast<size_t>(current)];
      if (block.header.prepared) device->Unprepare(block.header);
      if (length < kRingBlockBytes - block.fill) {
        std::memcpy(block.data.data() + block.fill, chunk, static_cast<size_t>(length));
        block.fill += length;
        return;
      }
      const int part = kRingBlockBytes - block.fill;
      std::memcpy(block.data.data() + block.fill, chunk, static_cast<size_t>(part));
      block.header.data = block.data.data();
      block.header.length = kRingBlockBytes;
      device->Prepare(block.header);
      device->Write(block.header);
      {
        core::MutexLock lock(freeMutex);
        --freeBlocks;
      }
      while (FreeBlocks() == 0) platform::SleepMilliseconds(kPollMs);
      current = (current + 1) % kRingBlocks;
      blocks[static_cast<size_t>(current)].fill = 0;
      chunk += part;
      length -= part;
    }
  }

  // One pass over the file; false once the stop was seen.
  bool PlayOnce(FILE* file) {
    std::fseek(file, 0, SEEK_SET);
    std::array<uint8_t, kRingChunkBytes> chunk;
    for (bool first = true;; first = false) {
      const size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
      if (got == 0) {
        // An empty file gives no chunk to notice the stop with: it is looked at here, and the
        // thread waits a little instead of spinning.
        if (first) platform::SleepMilliseconds(kPollMs);
        return !Stopped();
      }
      std::memset(chunk.data() + got, 0, chunk.size() - got);
      if (Stopped()) return false;
      WriteChunk(chunk.data(), kRingChunkBytes);
    }
  }
};

}  // namespace

void PlayRing(const std::string& path, const services::WaveOutOpener& open, const std::atomic<bool>& stop) {
  std::unique_ptr<Player> player(new (std::nothrow) Player());
  if (!player) {
    std::fprintf(stderr, "Memory allocation error\n");
    std::exit(1);
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  Player* p = player.get();
  std::unique_ptr<services::WaveOut> device = open([p] {
    core::MutexLock lock(p->freeMutex);
    ++p->freeBlocks;
  });
  if (!device) {
    std::fclose(file);
    return;
  }
  player->device = device.get();
  player->stop = &stop;
  while (player->PlayOnce(file)) {
  }
  while (player->FreeBlocks() < kRingBlocks) platform::SleepMilliseconds(kPollMs);
  for (RingBlock& block : player->blocks) {
    if (block.header.prepared) device->Unprepare(block.header);
  }
  device.reset();
  std::fclose(file);
}

void RingThread(std::shared_ptr<const std::atomic<bool>> stop) {
  const std::string device = platform::ReadSettings().audioDevice;
  PlayRing(kRingToneFile, [device](services::WaveDoneCallback done) { return services::OpenAlsaWaveOut(device, std::move(done)); },
           *stop);
}

}  // namespace audio
