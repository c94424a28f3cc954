// Recording a sign mail with the real encoder stage from a 640x480 test camera: the recording is
// CIF, starts with an IDR picture, keeps its pictures' times, stops by itself at its longest, and
// once written as a file and read back, the real decoder stage shows the very pictures the camera
// gave, in order (the test scene's picture numbers); sealed, opened by its recipient and played at
// its pictures' times.
#include "mail/sign_mail_recorder.h"

#include <gtest/gtest.h>

#include <vector>

#include "mail/sign_mail_file.h"
#include "mail/sign_mail_player.h"
#include "secure/sign_mail.h"
#include "media/test_scene.h"
#include "platform/tick.h"
#include "video/decoder_stage.h"
#include "video/encoder_stage.h"

namespace {

constexpr int kCameraWidth = 640, kCameraHeight = 480;

// The camera's pictures numbered from first, 40 ms apart, through the encoder into the recorder.
class Camera {
 public:
  explicit Camera(mail::SignMailRecorder& recorder) : recorder_(recorder) {
    tick_.Set(960);
    platform::InstallTickSource(&tick_);
    stage_.inputFormat.bmiHeader.biWidth = kCameraWidth;
    stage_.inputFormat.bmiHeader.biHeight = kCameraHeight;
    opened_ = video::OpenEncoder(stage_, settings_) == 0;
  }
  ~Camera() {
    if (opened_) video::CloseEncoder(stage_);
    platform::InstallTickSource(nullptr);
  }
  bool Opened() const { return opened_; }
  void Show(int pictures, uint32_t stepMs = 40) {
    for (int i = 0; i < pictures; ++i) {
      media::RenderTestScene(camera_.data(), kCameraWidth, kCameraHeight, static_cast<uint32_t>(next_), 777);
      std::vector<uint8_t> out(video::kEncodedFrameBufferBytes * 4);
      video::EncodePicture(stage_, camera_.data(), out.data(), out.size(), recorder_);
      ++next_;
      tick_.Advance(stepMs);
    }
  }
  void Jump(uint32_t ms) { tick_.Advance(ms); }

 private:
  mail::SignMailRecorder& recorder_;
  platform::ManualTick tick_;
  video::EncoderSettings settings_;
  video::EncoderStage stage_;
  bool opened_ = false;
  int next_ = 0;
  std::vector<uint8_t> camera_ = std::vector<uint8_t>(static_cast<size_t>(kCameraWidth) * kCameraHeight * 3);
};

TEST(SignMailRecorder, TheFileShowsThePicturesTheCameraGaveInOrder) {
  mail::SignMailRecorder recorder;
  Camera camera(recorder);
  ASSERT_TRUE(camera.Opened());
  camera.Show(10);  // before the recording: not kept
  recorder.Start();
  camera.Show(75);
  recorder.Stop();
  camera.Show(10);  // after it: not kept
  int width = 0, height = 0;
  const std::vector<mail::RecordedPicture> pictures = recorder.TakePictures(&width, &height);
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);
  ASSERT_GE(pictures.size(), 70u) << "25 a second from a camera of 25";
  EXPECT_TRUE(pictures.front().idr);
  EXPECT_EQ(pictures.front().timeMs, 0);
  EXPECT_NEAR(static_cast<double>(recorder.RecordedMs()), 2960, 80);

  const std::vector<uint8_t> file = mail::WriteVideoFile(pictures, width, height);
  const mail::VideoFile read = mail::ReadVideoFile(file.data(), file.size());
  ASSERT_TRUE(read.ok) << read.problem;
  ASSERT_EQ(read.pictures.size(), pictures.size());

  video::DecoderCore decoder;
  video::ConstructDecoder(decoder, width, height);
  ASSERT_EQ(video::AllocPictureBuffer(decoder), 0);
  std::vector<uint8_t> shown(static_cast<size_t>(width) * height * 3), frame;
  std::vector<int> numbers;
  for (const mail::RecordedPicture& picture : read.pictures) {
    mail::ToEncodedFrame(picture.accessUnit, &frame);
    ASSERT_GT(video::DecodeFrame(decoder, frame.data(), frame.size(), shown.data(), shown.size()), 0);
    numbers.push_back(media::ReadTestSceneCounter(shown.data(), width, height));
  }
  video::FreePictureBuffer(decoder);
  video::DestroyDecoder(decoder);
  // The recording began at the camera's eleventh picture; each picture's number follows its time.
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], 10 + read.pictures[i].timeMs / 40) << i;
  }
}

// Alice records, seals to Bob and signs; Bob's phone opens it, checks the sender's key and plays it
// at its pictures' times, with pause, resume and replay.
TEST(SignMailPlayer, PlaysTheRecordedPicturesAtTheirTimesWithPauseAndReplay) {
  mail::SignMailRecorder recorder;
  {
    Camera camera(recorder);
    ASSERT_TRUE(camera.Opened());
    recorder.Start();
    camera.Show(50);
    recorder.Stop();
  }
  int width = 0, height = 0;
  const std::vector<mail::RecordedPicture> pictures = recorder.TakePictures(&width, &height);
  const std::vector<uint8_t> file = mail::WriteVideoFile(pictures, width, height);
  const secure::DeviceKey alice = secure::DeviceKey::Generate(), bob = secure::DeviceKey::Generate();
  secure::SignMailEnvelope envelope;
  envelope.senderNumber = "5551111";
  envelope.recipientKey = bob.PublicKey();
  envelope.durationMs = 2000;
  const std::vector<uint8_t> sealed = secure::SealSignMail(alice, envelope, file.data(), file.size());

  // The sender's key must be the one the directory binds to the number the message names.
  EXPECT_FALSE(mail::OpenReceivedSignMail(bob, sealed, "5551111", std::nullopt).ok);
  EXPECT_FALSE(mail::OpenReceivedSignMail(bob, sealed, "5551111", bob.PublicKey()).ok);
  EXPECT_FALSE(mail::OpenReceivedSignMail(bob, sealed, "5559999", alice.PublicKey()).ok);
  EXPECT_FALSE(mail::OpenReceivedSignMail(alice, sealed, "5551111", alice.PublicKey()).ok);
  mail::ReceivedSignMail received = mail::OpenReceivedSignMail(bob, sealed, "5551111", alice.PublicKey());
  ASSERT_TRUE(received.ok) << received.problem;
  EXPECT_EQ(received.durationMs, 2000u);

  mail::SignMailPlayer player;
  ASSERT_TRUE(player.Load(std::move(received.file)));
  std::vector<uint8_t> shown(player.PictureBytes());
  const auto numberAt = [&](uint32_t now) {
    return player.Advance(now, shown.data(), shown.size()) ? media::ReadTestSceneCounter(shown.data(), width, height)
                                                           : -1;
  };
  player.Play(5000);
  EXPECT_EQ(numberAt(5000), 0);
  EXPECT_EQ(numberAt(5000), -1) << "nothing new until the next picture's time";
  EXPECT_EQ(numberAt(5400), 10);
  player.Pause(5400);
  EXPECT_EQ(numberAt(9000), -1) << "paused";
  player.Resume(9000);
  EXPECT_EQ(numberAt(9400), 20);
  EXPECT_FALSE(player.Finished());
  EXPECT_EQ(numberAt(20000), 49);
  EXPECT_TRUE(player.Finished());
  player.Play(30000);
  EXPECT_EQ(numberAt(30000), 0) << "replayed from the start";
}

TEST(SignMailRecorder, ARecordingStopsByItselfAtItsLongest) {
  mail::SignMailRecorder recorder;
  Camera camera(recorder);
  ASSERT_TRUE(camera.Opened());
  recorder.Start();
  camera.Show(5);
  camera.Jump(mail::kMaxRecordMs.value);
  camera.Show(5);
  EXPECT_FALSE(recorder.Recording());
  int width = 0, height = 0;
  const std::vector<mail::RecordedPicture> pictures = recorder.TakePictures(&width, &height);
  EXPECT_EQ(pictures.size(), 5u);
  EXPECT_LE(recorder.RecordedMs(), mail::kMaxRecordMs.value);
}

}  // namespace
