// A video file as a camera: decoded with libavformat and libavcodec, scaled to 320x240 BGR24 with
// libswscale, rows turned bottom-up, looped at the file's own rate.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "media/video_devices.h"

namespace media {
namespace {

// The one size offered; Open refuses any other, because topDown_ and the scaler's target are built
// for it.
constexpr PictureSize kFileSize{320, 240};

// Open builds the demuxer, decoder and work buffers, ReadPicture pulls one decoded picture through
// them, and Close takes them down. A null decoder_ means not open.
class FileCamera final : public CameraSource {
 public:
  explicit FileCamera(std::string path) : path_(std::move(path)) {}
  ~FileCamera() override { Close(); }

  std::vector<PictureSize> Sizes() override { return {kFileSize}; }
  int PicturesPerSecond() override { return rate_; }

  bool Open(PictureSize size) override {
    // Releases what an earlier Open left, so that the filter's retries do not leak.
    Close();
    if (size.width != kFileSize.width || size.height != kFileSize.height) return false;
    // On failure libavformat leaves format_ null, so there is nothing to release on this path.
    const int opened = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
    if (opened < 0) {
      char reason[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(opened, reason, sizeof reason);
      lastError_ = reason;
      return false;
    }
    // Set ahead of the steps below, so that a failure in any of them reports it; Fail leaves it in
    // place.
    lastError_ = "not a video file it can read";
    if (avformat_find_stream_info(format_, nullptr) < 0) return Fail();
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) return Fail();
    decoder_ = avcodec_alloc_context3(codec);
    if (decoder_ == nullptr || avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar) < 0 ||
        avcodec_open2(decoder_, codec, nullptr) < 0) {
      return Fail();
    }
    const AVRational r = format_->streams[stream_]->avg_frame_rate;
    // Whole pictures a second, rounded down: 30000/1001 gives 29. A rate of 1/2 would give 0 and
    // is raised to 1, since the pacing divides by it. An unknown rate counts as 30.
    rate_ = (r.num > 0 && r.den > 0) ? std::max(1, r.num / r.den) : 30;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    topDown_.resize(static_cast<size_t>(kFileSize.width) * kFileSize.height * 3);
    next_ = std::chrono::steady_clock::now();
    return frame_ != nullptr && packet_ != nullptr ? true : Fail();
  }

  bool ReadPicture(uint8_t* bgr) override {
    if (decoder_ == nullptr) return false;
    // Takes a finished picture if there is one and otherwise feeds one more packet. The bound
    // makes a file that yields no pictures fail instead of holding the streaming thread for good.
    for (int attempts = 0; attempts < 4096; ++attempts) {
      const int got = avcodec_receive_frame(decoder_, frame_);
      if (got == 0) return Deliver(bgr);
      if (got == AVERROR_EOF) {
        // The end of the file: start again from its beginning.
        av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
        // A drained decoder takes no more packets until it is flushed.
        avcodec_flush_buffers(decoder_);
        continue;
      }
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        // An empty packet starts draining: the decoder hands out the pictures it still holds, then
        // reports AVERROR_EOF, which leads to the rewind above.
        avcodec_send_packet(decoder_, nullptr);
        continue;
      }
      // Packets of other streams, such as sound, are dropped.
      if (packet_->stream_index == stream_) avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
    }
    return false;
  }

  std::string LastError() override { return lastError_; }

  void Close() override {
    sws_freeContext(scaler_);
    // sws_freeContext does not clear the pointer as the other calls do for theirs; without this a
    // second Close would free it twice.
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
  }

 private:
  // Releases a half-built state, so that every failed Open ends fully closed.
  bool Fail() {
    Close();
    return false;
  }

  bool Deliver(uint8_t* bgr) {
    // Reuses the scaler while the decoded size and format stay the same and replaces it when they
    // change within the file.
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                   kFileSize.width, kFileSize.height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return false;
    uint8_t* planes[1] = {topDown_.data()};
    const int strides[1] = {kFileSize.width * 3};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    const size_t row = static_cast<size_t>(kFileSize.width) * 3;
    for (int r = 0; r < kFileSize.height; ++r) {
      // Top row 0 goes to row 239 of the output, at byte 239 * 960 = 229440.
      std::memcpy(bgr + static_cast<size_t>(kFileSize.height - 1 - r) * row, topDown_.data() + static_cast<size_t>(r) * row, row);
    }
    // Waits after the conversion, so that the picture is ready when it falls due.
    std::this_thread::sleep_until(next_);
    next_ += std::chrono::microseconds(1000000 / rate_);
    return true;
  }

  std::string path_;
  std::string lastError_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int stream_ = -1;
  int rate_ = 30;
  std::vector<uint8_t> topDown_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

std::unique_ptr<CameraSource> MakeFileCamera(const std::string& path) { return std::make_unique<FileCamera>(path); }

}  // namespace media
