// The video input device category: the cameras of this machine in a stable order, each with its
// friendly name, chosen by ORVANE_CAMERA: the V4L2 devices by default (the first is used),
// "/dev/videoN" or a card name for one of them, "test" (or "test:N" at N pictures a second) for
// the built-in test scene, "file:PATH" for a video file, "none" for no camera at all.
//
// Main thread (building the media graph).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/capture.h"

namespace media {

struct VideoInputDevice {
  std::optional<std::string> friendlyName;  // none when it cannot be read
  std::function<std::unique_ptr<CameraSource>()> bind;
};

// testSceneSeed colours the test scene's background (from the phone number).
std::vector<VideoInputDevice> EnumerateVideoInputDevices(uint32_t testSceneSeed);

// Cameras of the kinds behind the category. selection: empty for every V4L2 capture device, or a
// device node or card name for that one (which is listed even when it cannot be opened now).
std::vector<VideoInputDevice> EnumerateV4l2Devices(const std::string& selection);
std::unique_ptr<CameraSource> MakeFileCamera(const std::string& path);

}  // namespace media
