// The ring tone player against a recording wave-out device: chunking, the first block, a stop
// before any block is full, and the drain after the stop.
#include "audio/ring_tone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "standins/recording_wave_out.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using standins::RecordingWaveOut;

std::string RingFile(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Opens recording devices; their blocks stay in the log after the ring closed them.
struct Devices {
  // When set, a queued block stays with the device until ReleaseOne gives it back, so a test
  // decides when the ring may go on.
  bool hold = false;
  std::shared_ptr<standins::WaveLog> log = std::make_shared<standins::WaveLog>();
  std::atomic<int> opened{0};
  std::atomic<RecordingWaveOut*> open{nullptr};  // valid while the ring runs
  // The returned function captures this, so a Devices object must outlive the ring that uses it.
  services::WaveOutOpener Opener() {
    return [this](services::WaveDoneCallback done) {
      auto device = std::make_unique<RecordingWaveOut>(std::move(done), hold, log);
      // The plain pointer is noted before ownership moves to the ring, which destroys the device.
      open = device.get();
      ++opened;
      return std::unique_ptr<services::WaveOut>(std::move(device));
    };
  }
  size_t Blocks() { return log->Blocks().size(); }
};

using testing_support::WaitFor;

// The prompt's stop flag.
std::atomic<bool> g_stop{false};

// The bytes run from 1 to 100 and none is zero, so sound and padding cannot be confused. Each
// 1024-byte chunk starts the file over: bytes 0 to 99 hold the sound and the other 924 zeros,
// eight times in a block of 8192.
TEST(RingTone, AShortFileIsPlayedAsPaddedChunksFromItsFirstByte) {
  std::string sound(100, '\0');
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>(i + 1);
  const std::string path = RingFile("ring100.wav", sound);
  // The flag is shared by the tests, so each sets it before a ring starts.
  g_stop = false;
  Devices devices;
  devices.hold = true;
  std::thread ring([&] { audio::PlayRing(path, devices.Opener(), g_stop); });
  // The device holds its blocks, so the ring comes to rest once 20 are queued.
  ASSERT_TRUE(WaitFor([&] { return devices.Blocks() == 20; }));
  const auto blocks = devices.log->Blocks();
  // Eight chunks of the 100 bytes and 924 zeros make each block.
  for (const auto& block : blocks) {
    ASSERT_EQ(block.size(), 8192u);
    for (int chunk = 0; chunk < 8; ++chunk) {
      for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(block[static_cast<size_t>(chunk * 1024 + i)], i < 100 ? i + 1 : 0) << "chunk " << chunk << " byte " << i;
      }
    }
  }
  // The stop comes before the releases; the other way round, a returned block could be filled and
  // queued again, and the count would pass 20.
  g_stop = true;
  while (devices.open.load()->ReleaseOne()) {
  }
  ring.join();
  EXPECT_EQ(devices.Blocks(), 20u) << "the stop queues nothing more";
}

// 5,000 bytes are several chunks of sound, so silence can only come from the flag. The device is
// opened all the same, once.
TEST(RingTone, AStopBeforeAnyBlockIsFullPlaysNothing) {
  const std::string path = RingFile("ring_stop.wav", std::string(5000, '\x7f'));
  g_stop = true;
  Devices devices;
  audio::PlayRing(path, devices.Opener(), g_stop);
  EXPECT_EQ(devices.opened.load(), 1);
  EXPECT_EQ(devices.Blocks(), 0u) << "the first chunk already saw the stop";
}

// The ring must outlast its own stop: the device still owns queued blocks, and leaving early would
// cut off their sound.
TEST(RingTone, TheThreadEndsOnlyWhenEveryQueuedBlockHasPlayed) {
  const std::string path = RingFile("ring_drain.wav", std::string(30000, '\x11'));
  g_stop = false;
  Devices devices;
  devices.hold = true;
  std::atomic<bool> ended{false};
  std::thread ring([&] {
    audio::PlayRing(path, devices.Opener(), g_stop);
    ended = true;
  });
  ASSERT_TRUE(WaitFor([&] { return devices.Blocks() == 20; }));
  g_stop = true;
  RecordingWaveOut* device = devices.open.load();
  // Gives back 19 of the 20 blocks, with pauses in which the ring could wrongly queue another.
  for (int i = 0; i < 19; ++i) {
    ASSERT_TRUE(device->ReleaseOne());
    std::this_thread::sleep_for(3ms);
  }
  // Time for a ring that ended too early to show it; without the wait the check could pass before
  // the thread had run.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended) << "one block is still queued";
  EXPECT_EQ(devices.Blocks(), 20u) << "nothing more is queued after the stop";
  ASSERT_TRUE(device->ReleaseOne());
  ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
  ring.join();
}

TEST(RingTone, NoFileOrNoDeviceMeansNoSound) {
  g_stop = false;
  Devices devices;
  audio::PlayRing(::testing::TempDir() + "/no_such_ring.wav", devices.Opener(), g_stop);
  EXPECT_EQ(devices.opened.load(), 0) << "no file: the device is not even opened";
  // This file exists and holds sound, so the missing device is the only reason for silence.
  const std::string path = RingFile("ring_nodevice.wav", std::string(2048, '\x01'));
  int attempts = 0;
  audio::PlayRing(
      path,
      [&](services::WaveDoneCallback) {
        ++attempts;
        return std::unique_ptr<services::WaveOut>();
      },
      g_stop);
  EXPECT_EQ(attempts, 1) << "no device: the ring ends after one try";
}

// An empty file never yields a chunk, so the ring goes round without filling a block and must look
// at the flag on that path as well. The end of the file alone does not end it: it is still running
// after 50 ms and stops only when told.
TEST(RingTone, AnEmptyFileStillNoticesTheStop) {
  const std::string path = RingFile("ring_empty.wav", "");
  g_stop = false;
  Devices devices;
  std::atomic<bool> ended{false};
  std::thread ring([&] {
    audio::PlayRing(path, devices.Opener(), g_stop);
    ended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended);
  g_stop = true;
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
  ring.join();
}

}  // namespace
