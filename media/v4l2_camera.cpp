// Cameras through V4L2: the device's own format (YUYV, MJPG, ...) converted to 24-bit BGR by
// libv4lconvert, pictures streamed through mapped buffers (or read, for devices without
// streaming), rows turned bottom-up.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "media/v4l2_device.h"
#include "media/video_devices.h"

namespace media {
namespace {

constexpr int kMaxDevices = 64;
constexpr uint32_t kStreamingBuffers = 4;
// A picture that does not come within this time counts as a silent camera for the capture filter.
constexpr int kPictureWaitMs = 500;
// In order of preference. Sizes filters this list by what the device can deliver, and hands it out
// whole when the device cannot be opened.
const std::vector<PictureSize> kWantedSizes = {{640, 480}, {320, 240}, {176, 144}};

std::string SystemReason(int error) { return std::system_category().message(error); }

class SystemDevices final : public V4l2Devices {
 public:
  std::vector<std::string> Paths() override {
    std::vector<std::string> paths;
    // Gaps in the numbering are skipped, not taken as the end: with video0 and video2 present,
    // both are listed. Numbers 0 to 63 are tried.
    for (int n = 0; n < kMaxDevices; ++n) {
      const std::string path = "/dev/video" + std::to_string(n);
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) paths.push_back(path);
    }
    return paths;
  }
  // With O_NONBLOCK a dequeue or read that finds no picture fails with EAGAIN instead of blocking,
  // so the waiting is left to Poll and its time limit.
  int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int result;
    // A signal can interrupt an ioctl before it has done its work. Repeating it here keeps
    // callers, libv4lconvert included, from taking that for a device failure.
    do {
      result = ::ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
  }
  ssize_t Read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
  void* Map(int fd, size_t length, off_t offset) override {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    // mmap reports failure as MAP_FAILED, which is not null. It is turned into the nullptr that
    // the interface promises and StartStreaming tests for.
    return address == MAP_FAILED ? nullptr : address;
  }
  int Unmap(void* address, size_t length) override { return ::munmap(address, length); }
  int Poll(int fd, int timeoutMs) override {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    // An interrupted wait counts as no picture yet. Reporting it as -1 would make ReadPicture
    // close a working camera.
    if (ready <= 0) return ready == 0 || errno == EINTR ? 0 : -1;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      // poll itself succeeded here, so errno holds nothing useful. ENODEV gives FailWithErrno a
      // reason to put into words.
      errno = ENODEV;
      return -1;
    }
    return 1;
  }
};

// Process-wide: the cameras are the machine's; a test installs its fake V4L2 layer here.
std::atomic<V4l2Devices*> g_installed{nullptr};

// libv4lconvert asks the device through our layer: its private pointer is the layer.
int ConvertIoctl(void* layer, int fd, unsigned long request, void* arg) {
  return static_cast<V4l2Devices*>(layer)->Ioctl(fd, request, arg);
}
ssize_t ConvertRead(void* layer, int fd, void* buffer, size_t size) {
  return static_cast<V4l2Devices*>(layer)->Read(fd, buffer, size);
}
ssize_t ConvertWrite(void*, int, const void*, size_t) {
  errno = ENOSYS;
  return -1;
}
// There is nothing to release: the private pointer is the device layer, which the converter does
// not own.
void ConvertClose(void*) {}
// The entries go by position: init, close, ioctl, read, write, then the reserved ones.
const libv4l_dev_ops kConvertOps = {nullptr, ConvertClose, ConvertIoctl, ConvertRead, ConvertWrite,
                                    nullptr, nullptr,      nullptr,      nullptr,     nullptr,      nullptr, nullptr};

struct MappedBuffer {
  void* address = nullptr;
  size_t length = 0;
};

// One camera on one device node. Open negotiates a format and starts the stream, ReadPicture
// delivers one picture per call, and Close undoes whatever was reached. A failure of the device
// goes through Fail, which closes the camera, so fd_ below zero marks a closed or failed one; a
// picture that is merely late or damaged leaves it open.
class V4l2Camera final : public CameraSource {
 public:
  V4l2Camera(V4l2Devices& devices, std::string path) : devices_(devices), path_(std::move(path)) {}
  ~V4l2Camera() override { Close(); }

  // Asks the converter, for each wanted size, whether some format of the device can be turned into
  // BGR at exactly that size. The device is closed again when this returns, so Open comes after
  // it.
  std::vector<PictureSize> Sizes() override {
    std::vector<PictureSize> sizes;
    if (OpenDevice()) {
      for (PictureSize s : kWantedSizes) {
        v4l2_format source{};
        v4l2_format wanted = BgrFormat(s);
        if (v4lconvert_try_format(convert_, &wanted, &source) == 0 && Matches(wanted, s)) sizes.push_back(s);
      }
    }
    // Must be read before Close resets fd_. OpenDevice closes the device on its own failures, so a
    // descriptor still open here means the camera answered; its list may then be empty.
    const bool reachable = fd_ >= 0;
    Close();
    // A camera that cannot be asked now (busy, or unplugged) is offered the usual sizes: its Open
    // then says why it cannot deliver, and it may be back by then.
    return reachable ? sizes : kWantedSizes;
  }

  int PicturesPerSecond() override { return kV4l2PicturesPerSecond; }

  bool Open(PictureSize size) override {
    Close();
    if (!OpenDevice()) return false;
    v4l2_format wanted = BgrFormat(size);
    // Fills source_ with the device format the converter would start from. It may settle on
    // another size without failing, hence the check of what came back.
    if (v4lconvert_try_format(convert_, &wanted, &source_) != 0 || !Matches(wanted, size)) {
      return Fail("it offers no " + std::to_string(size.width) + "x" + std::to_string(size.height) + " pictures");
    }
    destination_ = wanted;
    v4l2_format set = source_;
    if (devices_.Ioctl(fd_, VIDIOC_S_FMT, &set) != 0) return FailWithErrno();
    // A driver may adjust a format and still report success. Pictures of another layout or size
    // would not fit the conversion chosen above.
    if (set.fmt.pix.pixelformat != source_.fmt.pix.pixelformat || set.fmt.pix.width != source_.fmt.pix.width ||
        set.fmt.pix.height != source_.fmt.pix.height) {
      return Fail("it did not take the picture format");
    }
    // Keeps the driver's version, whose line length and image size are the ones its pictures will
    // have. The converter and readBuffer_ depend on them.
    source_ = set;
    // Comes before streaming starts, since drivers may refuse a new rate while buffers are in use.
    AskForFrameRate();
    if (streaming_ && !StartStreaming()) return false;
    size_ = size;
    // Three bytes a pixel without padding: 640x480 takes 921600 bytes. ReadPicture also uses this
    // size to tell a complete conversion from a failed one.
    topDown_.resize(static_cast<size_t>(size.width) * size.height * 3);
    readBuffer_.resize(streaming_ ? 0 : source_.fmt.pix.sizeimage);
    return true;
  }

  // Waits for a picture, converts it into topDown_ and writes it to bgr with the rows reversed.
  // bgr must hold width x height x 3 bytes of the opened size and is left untouched when the
  // result is false. After false the camera may still be open, and the next call can succeed.
  bool ReadPicture(uint8_t* bgr) override {
    if (fd_ < 0) return false;
    const int ready = devices_.Poll(fd_, kPictureWaitMs);
    if (ready < 0) return FailWithErrno();
    if (ready == 0) {
      lastError_ = "no picture came";
      return false;
    }
    int converted = -1;
    if (streaming_) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (devices_.Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
        // No buffer was taken, so none has to be given back.
        if (errno == EAGAIN) return false;
        return FailWithErrno();
      }
      // An index outside the mapped buffers leaves converted at -1, and the picture is skipped
      // like a damaged one.
      if (buffer.index < buffers_.size()) {
        const MappedBuffer& mapped = buffers_[buffer.index];
        converted = v4lconvert_convert(convert_, &source_, &destination_, static_cast<uint8_t*>(mapped.address),
                                       static_cast<int>(std::min<size_t>(buffer.bytesused, mapped.length)),
                                       topDown_.data(), static_cast<int>(topDown_.size()));
      }
      // Given back before the result is judged, so damaged pictures do not use up the few buffers
      // and stall the stream. The driver may refill it from here on; the converted picture is
      // already in topDown_.
      if (devices_.Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return FailWithErrno();
    } else {
      const ssize_t got = devices_.Read(fd_, readBuffer_.data(), readBuffer_.size());
      if (got < 0) return errno == EAGAIN ? false : FailWithErrno();
      converted = v4lconvert_convert(convert_, &source_, &destination_, readBuffer_.data(), static_cast<int>(got),
                                     topDown_.data(), static_cast<int>(topDown_.size()));
    }
    if (converted != static_cast<int>(topDown_.size())) {
      // A damaged picture (a cut MJPG frame, say) is skipped; the camera goes on.
      const char* reason = v4lconvert_get_error_message(convert_);
      lastError_ = reason != nullptr && reason[0] != '\0' ? reason : "a picture could not be converted";
      return false;
    }
    // The camera delivers the top row first; the pipeline takes bottom-up pictures.
    const size_t row = static_cast<size_t>(size_.width) * 3;
    for (int r = 0; r < size_.height; ++r) {
      // At 640x480 a row is 1920 bytes: row 0 goes to offset 479 * 1920 = 919680, and row 479 to
      // offset 0.
      std::memcpy(bgr + static_cast<size_t>(size_.height - 1 - r) * row, topDown_.data() + static_cast<size_t>(r) * row, row);
    }
    return true;
  }

  // Takes things down in reverse: the stream stops before its buffers are unmapped, and the
  // converter goes while the descriptor it was made with is still open. It may be called
  // repeatedly or after a half-finished Open, and it keeps lastError_ so the reason can still be
  // read.
  void Close() override {
    if (fd_ >= 0 && streaming_ && !buffers_.empty()) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      devices_.Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const MappedBuffer& b : buffers_) devices_.Unmap(b.address, b.length);
    buffers_.clear();
    if (convert_ != nullptr) v4lconvert_destroy(convert_);
    convert_ = nullptr;
    if (fd_ >= 0) devices_.Close(fd_);
    fd_ = -1;
  }

  std::string LastError() override { return lastError_; }

 private:
  static v4l2_format BgrFormat(PictureSize size) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(size.width);
    format.fmt.pix.height = static_cast<uint32_t>(size.height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    return format;
  }
  static bool Matches(const v4l2_format& format, PictureSize size) {
    return format.fmt.pix.pixelformat == V4L2_PIX_FMT_BGR24 && static_cast<int>(format.fmt.pix.width) == size.width &&
           static_cast<int>(format.fmt.pix.height) == size.height;
  }

  // Returns false so that callers can close, record the reason and leave in one statement.
  bool Fail(const std::string& reason) {
    lastError_ = reason;
    Close();
    return false;
  }
  // The message is made before Fail runs, because the system calls in Close may overwrite errno.
  bool FailWithErrno() { return Fail(SystemReason(errno)); }

  bool OpenDevice() {
    if (path_.empty()) return Fail("no camera of that name");
    fd_ = devices_.Open(path_);
    if (fd_ < 0) return FailWithErrno();
    v4l2_capability caps{};
    if (devices_.Ioctl(fd_, VIDIOC_QUERYCAP, &caps) != 0) return FailWithErrno();
    // capabilities covers the whole physical device, device_caps just this node. A webcam's
    // metadata node can show the capture bit in the first but not in the second, and would
    // otherwise pass for a camera.
    const uint32_t can = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((can & V4L2_CAP_VIDEO_CAPTURE) == 0) return Fail("it is not a camera");
    streaming_ = (can & V4L2_CAP_STREAMING) != 0;
    if (!streaming_ && (can & V4L2_CAP_READWRITE) == 0) return Fail("it offers no way to read its pictures");
    // The layer's address becomes the private pointer that ConvertIoctl and ConvertRead cast back,
    // so it must be passed as a V4l2Devices pointer.
    convert_ = v4lconvert_create_with_dev_ops(fd_, &devices_, &kConvertOps);
    if (convert_ == nullptr) return Fail("its formats cannot be converted");
    return true;
  }

  // As many pictures a second as the pipeline needs; a camera that cannot says what it can, and
  // its pictures come as they come.
  void AskForFrameRate() {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (devices_.Ioctl(fd_, VIDIOC_G_PARM, &parm) != 0 || (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) == 0) return;
    // This is the time per picture, not the rate: 1/30 of a second. A refusal is ignored and the
    // camera keeps its own pace.
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = kV4l2PicturesPerSecond;
    devices_.Ioctl(fd_, VIDIOC_S_PARM, &parm);
  }

  // Maps the driver's buffers and queues them all before the stream is switched on, so the first
  // pictures have somewhere to go. The format must already be set, since it decides the buffer
  // size.
  bool StartStreaming() {
    v4l2_requestbuffers request{};
    request.count = kStreamingBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (devices_.Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return FailWithErrno();
    if (request.count == 0) return Fail("it gave no picture buffers");
    // The driver may grant another number than was asked for, so its count rules.
    for (uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (devices_.Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return FailWithErrno();
      void* address = devices_.Map(fd_, buffer.length, static_cast<off_t>(buffer.m.offset));
      if (address == nullptr) return FailWithErrno();
      // Recorded before it is queued, so that if queueing fails, Close still unmaps it.
      buffers_.push_back(MappedBuffer{address, buffer.length});
      if (devices_.Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return FailWithErrno();
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (devices_.Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return FailWithErrno();
    return true;
  }

  // Borrowed: the layer must outlive the camera, whose destructor still closes through it.
  V4l2Devices& devices_;
  std::string path_;
  int fd_ = -1;
  bool streaming_ = false;
  v4lconvert_data* convert_ = nullptr;
  v4l2_format source_{};
  v4l2_format destination_{};
  std::vector<MappedBuffer> buffers_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> topDown_;
  PictureSize size_{0, 0};
  std::string lastError_;
};

// The card name of a capture device, or nothing when it is not one (or cannot be asked).
std::optional<std::string> CardOfCaptureDevice(V4l2Devices& devices, const std::string& path, bool* reachable) {
  const int fd = devices.Open(path);
  *reachable = fd >= 0;
  if (fd < 0) return std::nullopt;
  v4l2_capability caps{};
  std::optional<std::string> card;
  if (devices.Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
    const uint32_t can = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((can & V4L2_CAP_VIDEO_CAPTURE) != 0) {
      // The card field is a fixed array that may be filled without a closing zero, so the length
      // is bounded by its size.
      card = std::string(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
    }
  }
  devices.Close(fd);
  return card;
}

VideoInputDevice DeviceEntry(const std::string& path, const std::string& name) {
  // The layer is looked up when the camera is made, not when the list is. The path is captured by
  // value, so the entry outlives the caller's string.
  return VideoInputDevice{name, [path] { return MakeV4l2Camera(InstalledV4l2Devices(), path); }};
}

}  // namespace

// Process-wide: the machine's own V4L2 devices.
V4l2Devices& SystemV4l2Devices() {
  static SystemDevices devices;
  return devices;
}

// The layer is not owned and must stay alive while installed. Release here pairs with acquire in
// InstalledV4l2Devices, so a thread that sees the pointer also sees the finished object.
void InstallV4l2Devices(V4l2Devices* devices) { g_installed.store(devices, std::memory_order_release); }

V4l2Devices& InstalledV4l2Devices() {
  V4l2Devices* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SystemV4l2Devices();
}

std::unique_ptr<CameraSource> MakeV4l2Camera(V4l2Devices& devices, const std::string& path) {
  return std::make_unique<V4l2Camera>(devices, path);
}

std::vector<VideoInputDevice> EnumerateV4l2Devices(const std::string& selection) {
  V4l2Devices& devices = InstalledV4l2Devices();
  // A device named by its node is the camera even when it cannot be opened now (busy, unplugged):
  // its Open then says why, and the call still shows the peer.
  if (selection.rfind("/dev/", 0) == 0) {
    bool reachable = false;
    const std::optional<std::string> card = CardOfCaptureDevice(devices, selection, &reachable);
    return {DeviceEntry(selection, card.value_or(selection))};
  }
  std::vector<VideoInputDevice> found;
  for (const std::string& path : devices.Paths()) {
    bool reachable = false;
    const std::optional<std::string> card = CardOfCaptureDevice(devices, path, &reachable);
    if (!selection.empty()) {
      // An empty card never equals a name. Of two cameras with the same card name, the one listed
      // first by Paths is taken.
      if (card == selection) return {DeviceEntry(path, *card)};
      continue;
    }
    // A node that opens but is no capture device, or does not answer the query, falls through both
    // branches and is left out.
    if (card) {
      found.push_back(DeviceEntry(path, *card));
    } else if (!reachable) {
      // A node that cannot be opened (busy, or not ours to open) keeps its place, named by its path.
      found.push_back(DeviceEntry(path, path));
    }
  }
  // A card name that no device carries: a camera that says so when the call starts.
  if (!selection.empty()) return {DeviceEntry("", selection)};
  return found;
}

}  // namespace media
