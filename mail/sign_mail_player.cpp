/*
 * Opens a received message in stages and plays its pictures by tick arithmetic.
 * OpenReceivedSignMail unseals, compares the sender, then reads the video, and the first stage
 * that fails ends it with a problem text. The resulting VideoFile is moved into a SignMailPlayer
 * by Load; Play then sets the start tick and repeated Advance calls decode what is due. The
 * position is not counted up but derived from the start tick.
 */
#include "mail/sign_mail_player.h"

#include "secure/sign_mail.h"
#include "video/encoder_stage.h"

namespace mail {

ReceivedSignMail OpenReceivedSignMail(const secure::DeviceKey& own, const std::vector<uint8_t>& sealed,
                                      const std::string& expectedSender, const std::optional<protocol::KeyBytes>& senderKey) {
  ReceivedSignMail received;
  const secure::OpenedSignMail opened = secure::OpenSignMail(own, sealed.data(), sealed.size());
  if (!opened.opened) {
    received.problem = "the message cannot be opened: " + opened.problem;
    return received;
  }
  // Both the number and the key in the envelope must match what the caller expects, and a missing
  // key is refused before it is dereferenced. The video is parsed only after this.
  if (opened.envelope.senderNumber != expectedSender || !senderKey || *senderKey != opened.envelope.senderKey) {
    received.problem = "the message is not signed by the key that holds its sender's number";
    return received;
  }
  received.file = ReadVideoFile(opened.video.data(), opened.video.size());
  if (!received.file.ok) {
    received.problem = "the message's video cannot be read: " + received.file.problem;
    return received;
  }
  received.ok = true;
  received.sender = opened.envelope.senderNumber;
  received.recordedUnixMs = opened.envelope.recordedUnixMs;
  received.durationMs = opened.envelope.durationMs;
  received.messageId = opened.envelope.messageId;
  received.senderKey = opened.envelope.senderKey;
  return received;
}

void ToEncodedFrame(const std::vector<uint8_t>& accessUnit, std::vector<uint8_t>* frame) {
  frame->assign(video::kEncodedFrameHeaderBytes, 0);
  const uint32_t length = static_cast<uint32_t>(accessUnit.size());
  // Big-endian length: the shifts run 24, 16, 8, 0, so 300 bytes are written as 0, 0, 1, 44.
  for (size_t b = 0; b < video::kEncodedFrameHeaderBytes; ++b) (*frame)[b] = static_cast<uint8_t>(length >> (24 - 8 * b));
  frame->insert(frame->end(), accessUnit.begin(), accessUnit.end());
}

SignMailPlayer::~SignMailPlayer() {
  if (!loaded_) return;
  video::FreePictureBuffer(decoder_);
  video::DestroyDecoder(decoder_);
}

bool SignMailPlayer::Load(VideoFile file) {
  if (loaded_ || !file.ok || file.width > video::kLargestWidth || file.height > video::kLargestHeight) return false;
  file_ = std::move(file);
  width_ = file_.width;
  height_ = file_.height;
  video::ConstructDecoder(decoder_, width_, height_);
  // Set before the results are checked, so the destructor also destroys a decoder that failed to
  // open.
  loaded_ = true;
  return decoder_.opened && video::AllocPictureBuffer(decoder_) == 0;
}

void SignMailPlayer::Play(uint32_t now) {
  next_ = 0;
  paused_ = false;
  startTick_ = now;
}

void SignMailPlayer::Pause(uint32_t now) {
  if (paused_) return;
  pausedAtMs_ = PositionMs(now);
  paused_ = true;
}

void SignMailPlayer::Resume(uint32_t now) {
  if (!paused_) return;
  // Moves the start so that the pause takes no message time: paused at 4000 ms and resumed at tick
  // 10000, the start becomes 6000 and the position is 4000 again.
  startTick_ = now - static_cast<uint32_t>(pausedAtMs_);
  paused_ = false;
}

// The unsigned subtraction survives the tick's wrap: start 4294967290 and now 10 give 16.
int64_t SignMailPlayer::PositionMs(uint32_t now) const { return paused_ ? pausedAtMs_ : static_cast<uint32_t>(now - startTick_); }

bool SignMailPlayer::Advance(uint32_t now, uint8_t* bgr, size_t size) {
  if (!decoder_.opened || paused_ || size < PictureBytes()) return false;
  const int64_t position = PositionMs(now);
  bool shown = false;
  // A late timer finds several pictures due. They are decoded in order, since later ones may build
  // on earlier ones, and bgr ends with the last one decoded.
  while (next_ < file_.pictures.size() && file_.pictures[next_].timeMs <= position) {
    ToEncodedFrame(file_.pictures[next_].accessUnit, &frame_);
    // A damaged picture is skipped: the next IDR picture mends the chain.
    if (video::DecodeFrame(decoder_, frame_.data(), frame_.size(), bgr, size) > 0) shown = true;
    ++next_;
  }
  return shown;
}

}  // namespace mail
