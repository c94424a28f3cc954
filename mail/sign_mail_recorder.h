// Recording a sign mail: the encoder's port while the person records. It asks the encoder for CIF
// at 25 pictures a second (or QCIF when the camera gives less than CIF) at kRecordKbps, starts each
// recording with an IDR picture and keeps the coded pictures, with their times from the first, for
// at most kMaxRecordMs: a longer recording stops by itself there.
//
// Threads: the camera's streaming thread calls the EncoderPort side (from within EncodePicture);
// the GUI thread starts, stops, reads the time recorded and takes the pictures. The pictures are
// under the recorder's lock; the flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/mutex.h"
#include "core/units.h"
#include "mail/sign_mail_file.h"
#include "video/encoder_stage.h"

namespace mail {

inline constexpr int kRecordKbps = 400;
inline constexpr int kRecordRate = 25;
inline constexpr core::Milliseconds kMaxRecordMs{180000};

class SignMailRecorder final : public video::EncoderPort {
 public:
  // GUI thread.
  void Start();
  void Stop();
  bool Recording() const { return recording_.load(std::memory_order_relaxed); }
  // How long the recording is, by its pictures' times.
  int64_t RecordedMs() const { return recordedMs_.load(std::memory_order_relaxed); }
  // The pictures recorded, and their size; the recorder is empty afterwards.
  std::vector<RecordedPicture> TakePictures(int* width, int* height);

  // The encoder's port: the streaming thread.
  video::EncoderTarget Target(int cameraWidth, int cameraHeight, uint32_t now) override;
  bool TakeKeyframeRequest() override;
  int RoiLevel() override;
  void Deliver(const uint8_t* frame, size_t size, bool idr, uint32_t now) override;

 private:
  std::atomic<bool> recording_{false};
  std::atomic<bool> wantIdr_{false};
  std::atomic<int64_t> recordedMs_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  core::Mutex mutex_;
  std::vector<RecordedPicture> pictures_ GUARDED_BY(mutex_);
  uint32_t firstTick_ GUARDED_BY(mutex_) = 0;
};

}  // namespace mail
