// The V4L2 camera over a fake device layer: the usual webcam formats (YUYV, MJPG) converted by the
// real libv4lconvert at the sizes the pipeline asks for, the frame rate asked, sizes a camera does
// not offer, a busy camera, one unplugged and plugged back, and the choice of camera by setting.
#include "media/v4l2_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "media/test_scene.h"
#include "media/video_devices.h"
#include "tests/support/fake_v4l2.h"

namespace {

using namespace media;
using testing_support::FakeCamera;
using testing_support::FakeV4l2Devices;

// How far a delivered picture is from the scene it shows (or from the scene upside down), on
// average over every byte.
double MeanDifference(const std::vector<uint8_t>& picture, int width, int height, uint32_t frame, uint32_t seed,
                      bool upsideDown = false) {
  // The scene is drawn for the same frame number and seed that the camera should have shown, so
  // the only differences left are those of conversion and compression.
  std::vector<uint8_t> scene(picture.size());
  RenderTestScene(scene.data(), width, height, frame, seed);
  if (upsideDown) {
    // Turns the scene over in place by swapping row r with row height - 1 - r. Stopping at height
    // / 2 swaps each pair once: at height 480, row 0 trades with 479 and row 239 with 240. Going
    // on to the end would turn it back.
    const size_t row = static_cast<size_t>(width) * 3;
    for (int r = 0; r < height / 2; ++r) {
      std::swap_ranges(scene.begin() + static_cast<long>(r * row), scene.begin() + static_cast<long>((r + 1) * row),
                       scene.begin() + static_cast<long>((height - 1 - r) * row));
    }
  }
  double sum = 0;
  // Both bytes are widened to int first, so 10 - 200 is -190 and counts as 190. The picture must
  // not be empty, since its size is the divisor.
  for (size_t i = 0; i < picture.size(); ++i) sum += std::abs(static_cast<int>(picture[i]) - static_cast<int>(scene[i]));
  return sum / static_cast<double>(picture.size());
}

// Needs no open camera: the tests ask before Open, and of a busy camera too.
bool Offers(CameraSource& camera, PictureSize size) {
  for (PictureSize s : camera.Sizes()) {
    if (s.width == size.width && s.height == size.height) return true;
  }
  return false;
}

TEST(V4l2Camera, ConvertsTheUsualWebcamFormatsUprightAtTheAskedSize) {
  struct Case {
    const char* name;
    uint32_t format;
    PictureSize size;
    bool streaming;
    double tolerance;  // the scene's sharp colour edges lose most to shared chroma
  } cases[] = {
      {"YUYV 640x480", V4L2_PIX_FMT_YUYV, {640, 480}, true, 12},
      {"YUYV 320x240", V4L2_PIX_FMT_YUYV, {320, 240}, true, 12},
      {"MJPG 640x480", V4L2_PIX_FMT_MJPEG, {640, 480}, true, 10},
      {"MJPG 320x240", V4L2_PIX_FMT_MJPEG, {320, 240}, true, 10},
      {"YUYV 640x480 through read()", V4L2_PIX_FMT_YUYV, {640, 480}, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = static_cast<uint32_t>(c.size.width);
    const auto h = static_cast<uint32_t>(c.size.height);
    // The asked size stands between a larger and a smaller one, so taking the first or last of the
    // list would fail. The closing values are busy, streaming and the scene's seed, which must be
    // the 7 that MeanDifference is given below.
    FakeV4l2Devices devices({FakeCamera{"/dev/video0", "Fake Webcam", c.format, {{1280, 720}, {w, h}, {160, 120}}, false, c.streaming, 7}});
    auto camera = MakeV4l2Camera(devices, "/dev/video0");
    EXPECT_TRUE(Offers(*camera, c.size));
    ASSERT_TRUE(camera->Open(c.size)) << camera->LastError();
    EXPECT_EQ(devices.AskedRate("/dev/video0"), 30u) << "asked for thirty pictures a second: 25 for an Orvane peer";
    EXPECT_EQ(camera->PicturesPerSecond(), 30);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3);
    for (uint32_t frame = 0; frame < 3; ++frame) {
      ASSERT_TRUE(camera->ReadPicture(picture.data())) << camera->LastError();
      // The counter drawn into the scene must read 0, 1, 2: no picture is skipped, repeated or
      // left over from before.
      EXPECT_EQ(ReadTestSceneCounter(picture.data(), c.size.width, c.size.height), static_cast<int>(frame));
      EXPECT_LT(MeanDifference(picture, c.size.width, c.size.height, frame, 7), c.tolerance) << "colours kept";
      // The picture must also be far from the turned scene: for YUYV, under 12 from the upright
      // one and over 24 from the other. This shows that the first bound can tell which way up the
      // rows are.
      EXPECT_GT(MeanDifference(picture, c.size.width, c.size.height, frame, 7, true), 2 * c.tolerance) << "rows bottom-up";
    }
    camera->Close();
    EXPECT_EQ(devices.OpenDescriptors(), 0);
  }
}

TEST(V4l2Camera, ASizeTheCameraDoesNotOfferIsNotOffered) {
  FakeV4l2Devices devices({FakeCamera{"/dev/video0", "HD Only", V4L2_PIX_FMT_YUYV, {{1280, 720}}, false, true, 7}});
  auto camera = MakeV4l2Camera(devices, "/dev/video0");
  // The camera's single size, 1280x720, is not listed either: the list stays empty and does not
  // name a size the pipeline has no use for.
  EXPECT_TRUE(camera->Sizes().empty());
  EXPECT_FALSE(camera->Open({640, 480}));
  EXPECT_EQ(camera->LastError(), "it offers no 640x480 pictures");
  EXPECT_EQ(devices.OpenDescriptors(), 0);
}

TEST(V4l2Camera, ABusyCameraSaysSo) {
  // The first true makes the fake busy; the second lets it stream.
  FakeV4l2Devices devices({FakeCamera{"/dev/video0", "Fake Webcam", V4L2_PIX_FMT_MJPEG, {{640, 480}}, true, true, 7}});
  auto camera = MakeV4l2Camera(devices, "/dev/video0");
  EXPECT_TRUE(Offers(*camera, {640, 480})) << "a busy camera still tells its sizes";
  EXPECT_FALSE(camera->Open({640, 480}));
  // The system's own text for EBUSY, passed on unchanged.
  EXPECT_EQ(camera->LastError(), "Device or resource busy");
  EXPECT_EQ(devices.OpenDescriptors(), 0);
}

TEST(V4l2Camera, AnUnpluggedCameraFailsAndWorksAgainWhenPluggedBack) {
  FakeV4l2Devices devices({FakeCamera{"/dev/video0", "Fake Webcam", V4L2_PIX_FMT_YUYV, {{640, 480}}, false, true, 7}});
  auto camera = MakeV4l2Camera(devices, "/dev/video0");
  ASSERT_TRUE(camera->Open({640, 480})) << camera->LastError();
  std::vector<uint8_t> picture(640 * 480 * 3);
  ASSERT_TRUE(camera->ReadPicture(picture.data()));
  // The device goes while its stream runs, so the read fails with ENODEV's text. A later Open
  // finds no device node and fails with ENOENT's text instead.
  devices.Unplug("/dev/video0");
  EXPECT_FALSE(camera->ReadPicture(picture.data()));
  EXPECT_EQ(camera->LastError(), "No such device");
  EXPECT_EQ(devices.OpenDescriptors(), 0) << "a camera that failed lets its device go";
  EXPECT_FALSE(camera->Open({640, 480}));
  EXPECT_EQ(camera->LastError(), "No such file or directory");
  // A missing camera differs from one that is present but has no fitting size: that one gives an
  // empty list, as the HD-only camera shows.
  EXPECT_EQ(camera->Sizes().size(), 3u) << "a missing camera is offered the usual sizes";
  devices.Plug("/dev/video0");
  // The same camera object opens again with no Close in between, because the failed read has
  // already released the descriptor.
  ASSERT_TRUE(camera->Open({640, 480})) << camera->LastError();
  EXPECT_TRUE(camera->ReadPicture(picture.data()));
  EXPECT_EQ(ReadTestSceneCounter(picture.data(), 640, 480), 0) << "a new stream";
}

TEST(V4l2Camera, TheSettingChoosesTheCamera) {
  FakeV4l2Devices devices({FakeCamera{"/dev/video0", "Integrated Camera", V4L2_PIX_FMT_YUYV, {{640, 480}}, false, true, 7},
                           FakeCamera{"/dev/video1", "USB Webcam C270", V4L2_PIX_FMT_MJPEG, {{640, 480}}, false, true, 8}});
  // Enumeration takes no device layer as an argument, so the fake is installed for the whole
  // process. It lives on this test's stack and must be uninstalled before the test returns.
  InstallV4l2Devices(&devices);
  // An empty setting lists both cameras, while a path or a name narrows the list to one. A setting
  // that matches nothing still gives one entry, named after the setting, and the error shows only
  // when it is opened.
  struct Case {
    const char* setting;
    std::vector<std::string> names;
    std::string openError;  // empty when the camera opens
  } cases[] = {
      {"", {"Integrated Camera", "USB Webcam C270"}, ""},
      {"/dev/video1", {"USB Webcam C270"}, ""},
      {"USB Webcam C270", {"USB Webcam C270"}, ""},
      {"/dev/video7", {"/dev/video7"}, "No such file or directory"},
      {"Studio Camera", {"Studio Camera"}, "no camera of that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // The last argument makes setenv replace the value that the previous case left.
    setenv("ORVANE_CAMERA", c.setting, 1);
    const std::vector<VideoInputDevice> found = EnumerateVideoInputDevices(1);
    std::vector<std::string> names;
    for (const auto& d : found) names.push_back(d.friendlyName.value_or("?"));
    EXPECT_EQ(names, c.names);
    ASSERT_FALSE(found.empty());
    auto camera = found.front().bind();
    EXPECT_EQ(camera->Open({640, 480}), c.openError.empty());
    if (!c.openError.empty()) EXPECT_EQ(camera->LastError(), c.openError);
    // Runs after a failed Open as well, so Close has to accept a camera that is not open.
    camera->Close();
  }
  devices.Unplug("/dev/video0");
  // The last case left a setting that yields one entry whatever is plugged in. With it emptied,
  // the count of 1 really comes from the cameras still present.
  setenv("ORVANE_CAMERA", "", 1);
  EXPECT_EQ(EnumerateVideoInputDevices(1).size(), 1u) << "an unplugged camera is no longer listed";
  InstallV4l2Devices(nullptr);
}

}  // namespace
