// A libavcodec H.264 decoder for tests: decodes EncodedFrames on its own, reports the NAL unit
// types of each frame and, when asked, the quantizer of every macroblock.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/video_enc_params.h>
}

#include <cstdint>
#include <vector>

namespace testing_support {

// NAL unit types in an EncodedFrame, checking that each has a four-byte start code.
inline std::vector<int> NalTypes(const uint8_t* frame, bool* fourByteStartCodes) {
  const uint32_t length = (uint32_t{frame[0]} << 24) | (uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3];
  const uint8_t* p = frame + 4;
  std::vector<int> types;
  *fourByteStartCodes = true;
  for (uint32_t i = 0; i + 4 < length; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (i == 0 || p[i - 1] != 0) *fourByteStartCodes = false;
      types.push_back(p[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<int> macroblockQp;  // raster order, when exported
};

class H264Reader {
 public:
  explicit H264Reader(bool exportQuantizers) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    if (exportQuantizers) context_->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~H264Reader() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  H264Reader(const H264Reader&) = delete;
  H264Reader& operator=(const H264Reader&) = delete;

  // Decodes an access unit as RTP brings it (NAL units after start codes, no length before them).
  bool DecodeAnnexB(const std::vector<uint8_t>& accessUnit, std::vector<DecodedPicture>* pictures) {
    const auto length = static_cast<uint32_t>(accessUnit.size());
    std::vector<uint8_t> frame = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), accessUnit.begin(), accessUnit.end());
    return Decode(frame.data(), pictures);
  }
  // Decodes one EncodedFrame; false on a decoding error. The pictures it gave are appended.
  bool Decode(const uint8_t* frame, std::vector<DecodedPicture>* pictures) {
    const uint32_t length = (uint32_t{frame[0]} << 24) | (uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3];
    if (length == 0) return true;
    packet_->data = const_cast<uint8_t*>(frame + 4);
    packet_->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    for (;;) {
      const int got = avcodec_receive_frame(context_, frame_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      DecodedPicture picture{frame_->width, frame_->height, {}};
      if (const AVFrameSideData* side = av_frame_get_side_data(frame_, AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
        const auto* params = reinterpret_cast<const AVVideoEncParams*>(side->data);
        const int columns = (frame_->width + 15) / 16;
        picture.macroblockQp.assign(static_cast<size_t>(params->nb_blocks), params->qp);
        for (unsigned i = 0; i < params->nb_blocks; ++i) {
          const AVVideoBlockParams* block = av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i);
          const int index = (block->src_y / 16) * columns + block->src_x / 16;
          if (index >= 0 && static_cast<size_t>(index) < picture.macroblockQp.size()) {
            picture.macroblockQp[static_cast<size_t>(index)] = params->qp + block->delta_qp;
          }
        }
      }
      pictures->push_back(std::move(picture));
    }
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace testing_support
