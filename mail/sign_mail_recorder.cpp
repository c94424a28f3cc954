/*
 * Gathers the encoder's output between Start and Stop. The encoder learns the wanted size from
 * Target and the need for an IDR picture from TakeKeyframeRequest, then hands each coded picture
 * to Deliver, which keeps none until an IDR picture opens the recording. TakePictures moves the
 * result out to the caller.
 */
#include "mail/sign_mail_recorder.h"

namespace mail {

void SignMailRecorder::Start() {
  {
    core::MutexLock lock(mutex_);
    pictures_.clear();
  }
  recordedMs_.store(0, std::memory_order_relaxed);
  wantIdr_.store(true, std::memory_order_relaxed);
  recording_.store(true, std::memory_order_relaxed);
}

void SignMailRecorder::Stop() { recording_.store(false, std::memory_order_relaxed); }

std::vector<RecordedPicture> SignMailRecorder::TakePictures(int* width, int* height) {
  *width = width_.load(std::memory_order_relaxed);
  *height = height_.load(std::memory_order_relaxed);
  core::MutexLock lock(mutex_);
  return std::move(pictures_);
}

video::EncoderTarget SignMailRecorder::Target(int cameraWidth, int cameraHeight, uint32_t) {
  // Both sides must reach CIF: 640x480 is recorded as 352x288, but 320x240 as 176x144.
  const bool cif = cameraWidth >= 352 && cameraHeight >= 288;
  const video::EncoderTarget target{true, cif ? 352 : 176, cif ? 288 : 144, kRecordRate, core::Kbps{kRecordKbps}};
  width_.store(target.width, std::memory_order_relaxed);
  height_.store(target.height, std::memory_order_relaxed);
  return target;
}

// The exchange clears the request as it is read, so each one is granted once; while not recording
// it stays pending.
bool SignMailRecorder::TakeKeyframeRequest() { return Recording() && wantIdr_.exchange(false, std::memory_order_relaxed); }

// The finer quantizer where the signer is, as in a call at its usual level.
int SignMailRecorder::RoiLevel() { return 6; }

void SignMailRecorder::Deliver(const uint8_t* frame, size_t size, bool idr, uint32_t now) {
  if (!Recording() || size < video::kEncodedFrameHeaderBytes) return;
  // The header's length is capped by the bytes that came, so the copy below cannot run past the
  // frame.
  const size_t length = std::min<size_t>(video::EncodedFrameLength(frame), size - video::kEncodedFrameHeaderBytes);
  core::MutexLock lock(mutex_);
  // A recording starts with an IDR picture; pictures before it could not be decoded.
  if (pictures_.empty() && !idr) {
    // Start's request may be used up already, so it is raised again until an IDR picture arrives.
    wantIdr_.store(true, std::memory_order_relaxed);
    return;
  }
  if (pictures_.empty()) firstTick_ = now;
  const int64_t timeMs = core::SinceTick(firstTick_, now).value;
  // A picture at exactly 180000 ms is kept; the first one later ends the recording and is dropped,
  // so recordedMs_ stays at the last kept picture.
  if (core::SinceTick(firstTick_, now) > kMaxRecordMs) {
    recording_.store(false, std::memory_order_relaxed);
    return;
  }
  RecordedPicture picture;
  picture.accessUnit.assign(frame + video::kEncodedFrameHeaderBytes, frame + video::kEncodedFrameHeaderBytes + length);
  picture.timeMs = timeMs;
  picture.idr = idr;
  pictures_.push_back(std::move(picture));
  recordedMs_.store(timeMs, std::memory_order_relaxed);
}

}  // namespace mail
