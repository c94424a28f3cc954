// A fake V4L2 device layer for the cameras' tests: webcams that serve the test scene as YUYV or
// MJPG pictures (MJPG coded by libavcodec's JPEG encoder), at the sizes and frame intervals they
// offer, through mapped buffers or read(); a camera can be busy (another program streams from it)
// and can be unplugged and plugged back while a test runs. libv4lconvert does the real conversion.
//
// The camera's thread calls the layer; a test's thread plugs and unplugs: one lock guards all.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/test_scene.h"
#include "media/v4l2_device.h"

namespace testing_support {

struct FakeCamera {
  std::string path;
  std::string card;
  uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;  // or V4L2_PIX_FMT_MJPEG
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  bool busy = false;        // its format and buffers are another program's: EBUSY
  bool streaming = true;    // false: read() only
  uint32_t seed = 99;       // the test scene's colours
};

class FakeV4l2Devices final : public media::V4l2Devices {
 public:
  explicit FakeV4l2Devices(std::vector<FakeCamera> cameras) {
    for (FakeCamera& c : cameras) {
      const std::string path = c.path;
      nodes_[path] = Node{std::move(c)};
    }
  }
  ~FakeV4l2Devices() override {
    for (auto& [fd, open] : open_) sws_freeContext(open.scaler);
  }

  void Unplug(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.at(path).plugged = false;
    for (auto& [fd, open] : open_) {
      if (open.node == path) open.gone = true;
    }
  }
  void Plug(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.at(path).plugged = true;
  }
  // The frame interval the camera was last set to (pictures a second), 0 when never set.
  uint32_t AskedRate(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_.at(path).askedRate;
  }
  int OpenDescriptors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(open_.size());
  }

  std::vector<std::string> Paths() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [path, node] : nodes_) {
      if (node.plugged) paths.push_back(path);
    }
    return paths;
  }
  int Open(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto node = nodes_.find(path);
    if (node == nodes_.end() || !node->second.plugged) return Error(ENOENT);
    const int fd = nextFd_++;
    OpenNode& open = open_[fd];
    open.node = path;
    const auto& size = node->second.camera.sizes.front();
    SetFormat(open, node->second.camera, size.first, size.second);
    return fd;
  }
  int Close(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return Error(EBADF);
    sws_freeContext(it->second.scaler);
    open_.erase(it);
    return 0;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return Error(EBADF);
    OpenNode& open = it->second;
    if (open.gone) return Error(ENODEV);
    Node& node = nodes_.at(open.node);
    const FakeCamera& camera = node.camera;
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        *caps = v4l2_capability{};
        std::strncpy(reinterpret_cast<char*>(caps->driver), "fakecam", sizeof caps->driver - 1);
        std::strncpy(reinterpret_cast<char*>(caps->card), camera.card.c_str(), sizeof caps->card - 1);
        std::strncpy(reinterpret_cast<char*>(caps->bus_info), ("fake:" + camera.path).c_str(), sizeof caps->bus_info - 1);
        caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | (camera.streaming ? V4L2_CAP_STREAMING : V4L2_CAP_READWRITE);
        caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (f->index != 0 || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Error(EINVAL);
        f->pixelformat = camera.pixelFormat;
        f->flags = camera.pixelFormat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        std::strncpy(reinterpret_cast<char*>(f->description), camera.pixelFormat == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2",
                     sizeof f->description - 1);
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (s->pixel_format != camera.pixelFormat || s->index >= camera.sizes.size()) return Error(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = camera.sizes[s->index].first;
        s->discrete.height = camera.sizes[s->index].second;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        if (i->pixel_format != camera.pixelFormat || i->index > 1) return Error(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete.numerator = 1;
        i->discrete.denominator = i->index == 0 ? 30 : 15;
        return 0;
      }
      case VIDIOC_G_FMT:
        *static_cast<v4l2_format*>(arg) = open.format;
        return 0;
      case VIDIOC_TRY_FMT:
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Error(EINVAL);
        if (request == VIDIOC_S_FMT && (camera.busy || open.streamOn || !open.buffers.empty())) return Error(EBUSY);
        OpenNode trial;
        const auto size = Nearest(camera, f->fmt.pix.width, f->fmt.pix.height);
        SetFormat(request == VIDIOC_S_FMT ? open : trial, camera, size.first, size.second);
        *f = request == VIDIOC_S_FMT ? open.format : trial.format;
        return 0;
      }
      case VIDIOC_G_PARM:
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        if (request == VIDIOC_S_PARM) {
          const auto& t = p->parm.capture.timeperframe;
          node.askedRate = t.numerator == 0 ? 30 : (t.denominator / t.numerator >= 30 ? 30 : 15);
          open.rate = node.askedRate;
        }
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = v4l2_fract{1, open.rate};
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (!camera.streaming || r->memory != V4L2_MEMORY_MMAP) return Error(EINVAL);
        if (camera.busy) return Error(EBUSY);
        r->count = std::min<uint32_t>(r->count, 4);
        open.buffers.assign(r->count, std::vector<uint8_t>(open.format.fmt.pix.sizeimage));
        open.queued.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF:
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= open.buffers.size()) return Error(EINVAL);
        b->length = static_cast<uint32_t>(open.buffers[b->index].size());
        b->m.offset = b->index * kMapStep;
        if (request == VIDIOC_QBUF) open.queued.push_back(b->index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!open.streamOn || open.queued.empty() || std::chrono::steady_clock::now() < open.next) return Error(EAGAIN);
        b->index = open.queued.front();
        open.queued.pop_front();
        b->bytesused = Fill(open, camera, open.buffers[b->index]);
        b->sequence = open.frame;
        return 0;
      }
      case VIDIOC_STREAMON:
        open.streamOn = true;
        open.next = std::chrono::steady_clock::now();
        return 0;
      case VIDIOC_STREAMOFF:
        open.streamOn = false;
        return 0;
      default:
        return Error(ENOTTY);
    }
  }
  ssize_t Read(int fd, void* buffer, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return Error(EBADF);
    OpenNode& open = it->second;
    if (open.gone) return Error(ENODEV);
    if (std::chrono::steady_clock::now() < open.next) return Error(EAGAIN);
    std::vector<uint8_t> picture(open.format.fmt.pix.sizeimage);
    const size_t bytes = std::min<size_t>(Fill(open, nodes_.at(open.node).camera, picture), size);
    std::memcpy(buffer, picture.data(), bytes);
    return static_cast<ssize_t>(bytes);
  }
  void* Map(int fd, size_t length, off_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    const size_t index = static_cast<size_t>(offset) / kMapStep;
    if (it == open_.end() || index >= it->second.buffers.size() || length > it->second.buffers[index].size()) {
      errno = EINVAL;
      return nullptr;
    }
    return it->second.buffers[index].data();
  }
  int Unmap(void*, size_t) override { return 0; }
  int Poll(int fd, int timeoutMs) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(fd);
        if (it == open_.end()) return Error(EBADF);
        if (it->second.gone) return Error(ENODEV);
        const bool waiting = nodes_.at(it->second.node).camera.streaming ? it->second.streamOn && !it->second.queued.empty() : true;
        if (waiting && std::chrono::steady_clock::now() >= it->second.next) return 1;
      }
      if (std::chrono::steady_clock::now() >= end) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  static constexpr uint32_t kMapStep = 0x1000000;

  struct Node {
    FakeCamera camera;
    bool plugged = true;
    uint32_t askedRate = 0;
  };
  struct OpenNode {
    std::string node;
    bool gone = false;
    v4l2_format format{};
    uint32_t rate = 30;
    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> queued;
    bool streamOn = false;
    uint32_t frame = 0;
    std::chrono::steady_clock::time_point next{};
    SwsContext* scaler = nullptr;
  };

  static int Error(int error) {
    errno = error;
    return -1;
  }

  static std::pair<uint32_t, uint32_t> Nearest(const FakeCamera& camera, uint32_t width, uint32_t height) {
    std::pair<uint32_t, uint32_t> best = camera.sizes.front();
    long bestDistance = -1;
    for (const auto& s : camera.sizes) {
      const long distance = std::labs(static_cast<long>(s.first) - static_cast<long>(width)) +
                            std::labs(static_cast<long>(s.second) - static_cast<long>(height));
      if (bestDistance < 0 || distance < bestDistance) {
        best = s;
        bestDistance = distance;
      }
    }
    return best;
  }

  static void SetFormat(OpenNode& open, const FakeCamera& camera, uint32_t width, uint32_t height) {
    v4l2_pix_format& p = open.format.fmt.pix;
    open.format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    p.width = width;
    p.height = height;
    p.pixelformat = camera.pixelFormat;
    p.field = V4L2_FIELD_NONE;
    p.bytesperline = camera.pixelFormat == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
    p.sizeimage = width * height * 2;
    p.colorspace = V4L2_COLORSPACE_SRGB;
  }

  // The next picture of the scene, top row first, in the camera's format; its bytes.
  uint32_t Fill(OpenNode& open, const FakeCamera& camera, std::vector<uint8_t>& out) {
    const int w = static_cast<int>(open.format.fmt.pix.width);
    const int h = static_cast<int>(open.format.fmt.pix.height);
    std::vector<uint8_t> bottomUp(static_cast<size_t>(w) * h * 3);
    media::RenderTestScene(bottomUp.data(), w, h, open.frame++, camera.seed);
    open.next = std::max(open.next, std::chrono::steady_clock::now() - std::chrono::seconds(1)) +
                std::chrono::microseconds(1000000 / open.rate);
    std::vector<uint8_t> topDown(bottomUp.size());
    const size_t row = static_cast<size_t>(w) * 3;
    for (int r = 0; r < h; ++r) std::memcpy(topDown.data() + r * row, bottomUp.data() + static_cast<size_t>(h - 1 - r) * row, row);
    if (camera.pixelFormat == V4L2_PIX_FMT_YUYV) return ToYuyv(topDown, w, h, out);
    return ToJpeg(open, topDown, w, h, out);
  }

  static uint32_t ToYuyv(const std::vector<uint8_t>& bgr, int w, int h, std::vector<uint8_t>& out) {
    const auto clamp = [](int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
    for (int i = 0; i < w * h; i += 2) {
      const uint8_t* a = &bgr[static_cast<size_t>(i) * 3];
      const uint8_t* b = a + 3;
      const auto y = [&](const uint8_t* p) { return clamp(16 + ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8)); };
      const int r = (a[2] + b[2]) / 2, g = (a[1] + b[1]) / 2, bl = (a[0] + b[0]) / 2;
      uint8_t* o = &out[static_cast<size_t>(i) * 2];
      o[0] = y(a);
      o[1] = clamp(128 + ((-38 * r - 74 * g + 112 * bl + 128) >> 8));
      o[2] = y(b);
      o[3] = clamp(128 + ((112 * r - 94 * g - 18 * bl + 128) >> 8));
    }
    return static_cast<uint32_t>(w * h * 2);
  }

  static uint32_t ToJpeg(OpenNode& open, const std::vector<uint8_t>& bgr, int w, int h, std::vector<uint8_t>& out) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    uint32_t bytes = 0;
    if (c != nullptr && frame != nullptr && packet != nullptr) {
      c->width = w;
      c->height = h;
      c->pix_fmt = AV_PIX_FMT_YUVJ422P;
      c->time_base = AVRational{1, 30};
      c->flags |= AV_CODEC_FLAG_QSCALE;
      frame->format = c->pix_fmt;
      frame->width = w;
      frame->height = h;
      frame->quality = FF_QP2LAMBDA * 3;
      if (avcodec_open2(c, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        open.scaler = sws_getCachedContext(open.scaler, w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUVJ422P, SWS_POINT,
                                           nullptr, nullptr, nullptr);
        const uint8_t* planes[1] = {bgr.data()};
        const int strides[1] = {w * 3};
        sws_scale(open.scaler, planes, strides, 0, h, frame->data, frame->linesize);
        if (avcodec_send_frame(c, frame) == 0 && avcodec_receive_packet(c, packet) == 0 &&
            static_cast<size_t>(packet->size) <= out.size()) {
          std::memcpy(out.data(), packet->data, static_cast<size_t>(packet->size));
          bytes = static_cast<uint32_t>(packet->size);
        }
      }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return bytes;
  }

  std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::map<int, OpenNode> open_;
  int nextFd_ = 1000;
};

}  // namespace testing_support
