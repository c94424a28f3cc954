// Recording a sign mail with the real encoder stage from a 640x480 test camera: the recording is
// CIF, starts with an IDR picture, keeps its pictures' times, stops by itself at its longest, and
// once written as a file and read back, the real decoder stage shows the very pictures the camera
// gave, in order (the test scene's picture numbers).
#include "mail/sign_mail_recorder.h"

#include <gtest/gtest.h>

#include <vector>

#include "mail/sign_mail_file.h"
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
      platform::media::RenderTestScene(camera_.data(), kCameraWidth, kCameraHeight, static_cast<uint32_t>(next_), 777);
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
  std::vector<uint8_t> shown(static_cast<size_t>(width) * height * 3);
  std::vector<int> numbers;
  for (const mail::RecordedPicture& picture : read.pictures) {
    std::vector<uint8_t> frame(4);
    const uint32_t length = static_cast<uint32_t>(picture.accessUnit.size());
    for (int b = 0; b < 4; ++b) frame[static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (24 - 8 * b));
    frame.insert(frame.end(), picture.accessUnit.begin(), picture.accessUnit.end());
    ASSERT_GT(video::DecodeFrame(decoder, frame.data(), frame.size(), shown.data(), shown.size()), 0);
    numbers.push_back(platform::media::ReadTestSceneCounter(shown.data(), width, height));
  }
  video::FreePictureBuffer(decoder);
  video::DestroyDecoder(decoder);
  // The recording began at the camera's eleventh picture; each picture's number follows its time.
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], 10 + read.pictures[i].timeMs / 40) << i;
  }
}

TEST(SignMailRecorder, ARecordingStopsByItselfAtItsLongest) {
  mail::SignMailRecorder recorder;
  Camera camera(recorder);
  ASSERT_TRUE(camera.Opened());
  recorder.Start();
  camera.Show(5);
  camera.Jump(static_cast<uint32_t>(mail::kMaxRecordMs));
  camera.Show(5);
  EXPECT_FALSE(recorder.Recording());
  int width = 0, height = 0;
  const std::vector<mail::RecordedPicture> pictures = recorder.TakePictures(&width, &height);
  EXPECT_EQ(pictures.size(), 5u);
  EXPECT_LE(recorder.RecordedMs(), mail::kMaxRecordMs);
}

}  // namespace
