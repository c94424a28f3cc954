// Cameras through V4L2 and libv4l2, which converts any camera format to 24-bit BGR.
#include <fcntl.h>
#include <unistd.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstring>
#include <vector>

#include "platform/media/video_devices.h"

namespace platform::media {
namespace {

constexpr int kMaxDevices = 64;

bool SetBgr24(int fd, PictureSize size, unsigned long request) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(size.width);
  format.fmt.pix.height = static_cast<uint32_t>(size.height);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (v4l2_ioctl(fd, request, &format) != 0) return false;
  return format.fmt.pix.pixelformat == V4L2_PIX_FMT_BGR24 && static_cast<int>(format.fmt.pix.width) == size.width &&
         static_cast<int>(format.fmt.pix.height) == size.height;
}

class V4l2Camera final : public CameraSource {
 public:
  explicit V4l2Camera(std::string path) : path_(std::move(path)) {}
  ~V4l2Camera() override { Close(); }

  std::vector<PictureSize> Sizes() override {
    std::vector<PictureSize> sizes;
    const int fd = v4l2_open(path_.c_str(), O_RDWR);
    if (fd < 0) return sizes;
    for (PictureSize s : {PictureSize{640, 480}, PictureSize{320, 240}, PictureSize{176, 144}}) {
      if (SetBgr24(fd, s, VIDIOC_TRY_FMT)) sizes.push_back(s);
    }
    v4l2_close(fd);
    return sizes;
  }
  int PicturesPerSecond() override { return 30; }
  bool Open(PictureSize size) override {
    Close();
    fd_ = v4l2_open(path_.c_str(), O_RDWR);
    if (fd_ < 0 || !SetBgr24(fd_, size, VIDIOC_S_FMT)) {
      Close();
      return false;
    }
    size_ = size;
    topDown_.resize(static_cast<size_t>(size.width) * size.height * 3);
    return true;
  }
  bool ReadPicture(uint8_t* bgr) override {
    if (fd_ < 0) return false;
    const ssize_t got = v4l2_read(fd_, topDown_.data(), topDown_.size());
    if (got != static_cast<ssize_t>(topDown_.size())) return false;
    // The camera delivers the top row first; the pipeline takes bottom-up pictures.
    const size_t row = static_cast<size_t>(size_.width) * 3;
    for (int r = 0; r < size_.height; ++r) {
      std::memcpy(bgr + static_cast<size_t>(size_.height - 1 - r) * row, topDown_.data() + static_cast<size_t>(r) * row, row);
    }
    return true;
  }
  void Close() override {
    if (fd_ >= 0) v4l2_close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  PictureSize size_{0, 0};
  std::vector<uint8_t> topDown_;
};

}  // namespace

std::vector<VideoInputDevice> EnumerateV4l2Devices() {
  std::vector<VideoInputDevice> devices;
  for (int n = 0; n < kMaxDevices; ++n) {
    const std::string path = "/dev/video" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    std::optional<std::string> name;
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
      const uint32_t capabilities = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
      if ((capabilities & V4L2_CAP_VIDEO_CAPTURE) == 0) {
        ::close(fd);
        continue;
      }
      name = std::string(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
    }
    ::close(fd);
    devices.push_back(VideoInputDevice{name, [path] { return std::unique_ptr<CameraSource>(new V4l2Camera(path)); }});
  }
  return devices;
}

}  // namespace platform::media
