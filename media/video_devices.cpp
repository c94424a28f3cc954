#include "media/video_devices.h"

#include <algorithm>
#include <cstdlib>

#include "platform/settings.h"

namespace media {

std::vector<VideoInputDevice> EnumerateVideoInputDevices(uint32_t testSceneSeed) {
  const std::string camera = platform::ReadSettings().camera;
  if (camera == "test" || camera.rfind("test:", 0) == 0) {
    // "test:N": the scene at N pictures a second, as a slow webcam in a dim room delivers;
    // "test:N:grain" with a real sensor's grain, which costs the encoder what a real picture does.
    const int rate = camera.size() > 5 ? std::clamp(std::atoi(camera.c_str() + 5), 1, 60) : 30;
    const bool grain = camera.size() > 6 && camera.compare(camera.size() - 6, 6, ":grain") == 0;
    return {VideoInputDevice{std::string("Orvane Test Scene"),
                             [testSceneSeed, rate, grain] { return MakeTestSceneCamera(testSceneSeed, rate, grain); }}};
  }
  // A phone that is never to use a camera, as a computer without one: it calls with the camera-off picture.
  if (camera == "none") return {};
  if (camera.rfind("file:", 0) == 0) {
    const std::string path = camera.substr(5);
    return {VideoInputDevice{"Video File " + path, [path] { return MakeFileCamera(path); }}};
  }
  return EnumerateV4l2Devices(camera);
}

}  // namespace media
