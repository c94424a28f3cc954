#include "platform/media/video_devices.h"

#include "platform/settings.h"

namespace platform::media {

std::vector<VideoInputDevice> EnumerateVideoInputDevices(uint32_t testSceneSeed) {
  const std::string camera = ReadSettings().camera;
  if (camera == "test") {
    return {VideoInputDevice{std::string("Orvane Test Scene"), [testSceneSeed] { return MakeTestSceneCamera(testSceneSeed); }}};
  }
  if (camera.rfind("file:", 0) == 0) {
    const std::string path = camera.substr(5);
    return {VideoInputDevice{"Video File " + path, [path] { return MakeFileCamera(path); }}};
  }
  return EnumerateV4l2Devices();
}

}  // namespace platform::media
