// The V4L2 device layer under our cameras: the system calls a camera makes (open, ioctl, read,
// mmap, poll), behind an interface so that tests can put a fake device in the system's place.
// libv4lconvert reaches the device through the same layer to convert YUYV, MJPG and the other
// camera formats to 24-bit BGR.
//
// The system's layer is stateless and serves any thread; a camera uses it on the thread that
// owns the camera (the capture filter's streaming thread, or the main thread while the graph is
// built). InstallV4l2Devices swaps the layer for tests, before any camera is made.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "media/capture.h"

namespace media {

class V4l2Devices {
 public:
  virtual ~V4l2Devices() = default;
  // The device nodes present, /dev/video0 first.
  virtual std::vector<std::string> Paths() = 0;
  // Each returns -1 (Map: nullptr) and sets errno on failure, as the system calls do.
  virtual int Open(const std::string& path) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
  virtual void* Map(int fd, size_t length, off_t offset) = 0;
  virtual int Unmap(void* address, size_t length) = 0;
  // 1 when a picture is ready, 0 after timeoutMs, -1 when the device failed.
  virtual int Poll(int fd, int timeoutMs) = 0;
};

V4l2Devices& SystemV4l2Devices();
// The layer cameras use from now on; nullptr puts the system's back.
void InstallV4l2Devices(V4l2Devices* devices);
V4l2Devices& InstalledV4l2Devices();

// The pictures a V4L2 camera is asked for: 640x480 first, at this rate or more.
inline constexpr int kV4l2PicturesPerSecond = 30;

// A camera on the device node at path; an empty path is a camera that no device carries.
std::unique_ptr<CameraSource> MakeV4l2Camera(V4l2Devices& devices, const std::string& path);

}  // namespace media
