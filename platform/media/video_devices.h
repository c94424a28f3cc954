// The video input device category: the cameras of this machine in a stable order, each with its
// friendly name, chosen by ORVANE_CAMERA (first V4L2 device by default, "test" for the built-in
// test scene, "file:PATH" for a video file).
//
// Main thread (building the media graph).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/capture.h"

namespace platform::media {

struct VideoInputDevice {
  std::optional<std::string> friendlyName;  // none when it cannot be read
  std::function<std::unique_ptr<CameraSource>()> bind;
};

// testSceneSeed colours the test scene's background (from the phone number).
std::vector<VideoInputDevice> EnumerateVideoInputDevices(uint32_t testSceneSeed);

// Cameras of the kinds behind the category.
std::vector<VideoInputDevice> EnumerateV4l2Devices();
std::unique_ptr<CameraSource> MakeFileCamera(const std::string& path);

}  // namespace platform::media
