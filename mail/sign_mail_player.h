// Playing a received sign mail: the sealed message opened with the phone's own key, its sender's key
// checked against the one the directory binds to the sender's number, its file read, and its
// pictures decoded at their times by the real decoder stage, with pause, resume and replay.
//
// Threads: OpenReceivedSignMail is a plain function (any thread: the phone opens a message beside
// its fetch, off the GUI thread). A SignMailPlayer belongs to the GUI thread, whose timer calls
// Advance; nothing in it is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/sign_mail_file.h"
#include "protocol/wire_protocol.h"
#include "secure/device_key.h"
#include "secure/sign_mail.h"
#include "video/decoder_stage.h"

namespace mail {

struct ReceivedSignMail {
  bool ok = false;
  std::string problem;  // why it cannot be shown
  std::string sender;
  int64_t recordedUnixMs = 0;
  uint32_t durationMs = 0;
  secure::SignMailId messageId{};  // the identifier sealed inside
  protocol::KeyBytes senderKey{};    // the key that signed it (the one the directory named)
  VideoFile file;
};

// senderKey: the key the directory binds to the number the message names as its sender (none:
// the directory named none, and the message is not shown).
ReceivedSignMail OpenReceivedSignMail(const secure::DeviceKey& own, const std::vector<uint8_t>& sealed,
                                      const std::string& expectedSender, const std::optional<protocol::KeyBytes>& senderKey);

// An access unit as the decoder stage takes it: an EncodedFrame (its length, then its bytes).
void ToEncodedFrame(const std::vector<uint8_t>& accessUnit, std::vector<uint8_t>* frame);

class SignMailPlayer {
 public:
  SignMailPlayer() = default;
  ~SignMailPlayer();
  SignMailPlayer(const SignMailPlayer&) = delete;
  SignMailPlayer& operator=(const SignMailPlayer&) = delete;

  // Takes the file's pictures and opens a decoder of their size; false when it cannot.
  bool Load(VideoFile file);
  int Width() const { return width_; }
  int Height() const { return height_; }
  size_t PictureBytes() const { return static_cast<size_t>(width_) * height_ * 3; }

  // From the start, on the tick's clock.
  void Play(uint32_t now);
  void Pause(uint32_t now);
  void Resume(uint32_t now);
  bool Paused() const { return paused_; }
  // Whether the last picture is shown.
  bool Finished() const { return next_ >= file_.pictures.size(); }
  // Where the playing is, in the message's time.
  int64_t PositionMs(uint32_t now) const;

  // Decodes every picture due by now; true when a new one went into bgr (PictureBytes() bytes, in
  // the decoder stage's order, as the video box shows it).
  bool Advance(uint32_t now, uint8_t* bgr, size_t size);

 private:
  VideoFile file_;
  video::DecoderCore decoder_;
  bool loaded_ = false;
  int width_ = 0;
  int height_ = 0;
  size_t next_ = 0;
  uint32_t startTick_ = 0;     // the tick at which the message's time 0 is (or was) shown
  bool paused_ = false;
  int64_t pausedAtMs_ = 0;     // the message's time when paused
  std::vector<uint8_t> frame_; // one EncodedFrame at a time, for the decoder stage
};

}  // namespace mail
