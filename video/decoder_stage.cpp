#include "video/decoder_stage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "core/diagnostic_log.h"
#include "video/frame_convert.h"
#include "video/video_transport.h"

namespace video {
namespace {

// Only the library's two most severe levels pass, and this stage's own lines, which use the first.
constexpr int kDecoderLogThreshold = AV_LOG_FATAL;

void LogFromLibavcodec(void*, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  core::AppendDiagnostic(text);
}


// Copies the decoded planes into the packed picture, at the picture's own size: the stream's
// parameter sets say it, and a picture the decoder held back can come out after the stream changed
// size. A size larger than the buffer is cut to the largest shown, so that neither buffer is read
// or written outside its bounds.
void CopyDecodedPicture(DecoderCore& core) {
  int w = core.frame->width & ~1;
  int h = core.frame->height & ~1;
  if (static_cast<size_t>(w) * h * 3 / 2 > core.pictureBytes) {
    w = std::min(w, kLargestWidth);
    h = std::min(h, kLargestHeight);
  }
  if (w <= 0 || h <= 0 || core.picture == nullptr || static_cast<size_t>(w) * h * 3 / 2 > core.pictureBytes) return;
  const AVFrame* f = core.frame;
  uint8_t* y = core.picture;
  uint8_t* cb = y + static_cast<size_t>(w) * h;
  uint8_t* cr = y + static_cast<size_t>(w) * h * 5 / 4;
  for (int r = 0; r < h; ++r) std::memcpy(y + static_cast<size_t>(r) * w, f->data[0] + static_cast<ptrdiff_t>(r) * f->linesize[0], static_cast<size_t>(w));
  for (int r = 0; r < h / 2; ++r) {
    std::memcpy(cb + static_cast<size_t>(r) * (w / 2), f->data[1] + static_cast<ptrdiff_t>(r) * f->linesize[1], static_cast<size_t>(w / 2));
    std::memcpy(cr + static_cast<size_t>(r) * (w / 2), f->data[2] + static_cast<ptrdiff_t>(r) * f->linesize[2], static_cast<size_t>(w / 2));
  }
  core.pictureWidth = w;
  core.pictureHeight = h;
}

// One decoder call on the whole payload. Returns the bytes consumed (all of them), or -1 on error;
// pictures counts the pictures it produced.
int DecodePayload(DecoderCore& core, const uint8_t* payload, int size, int* pictures) {
  *pictures = 0;
  core.packet->data = const_cast<uint8_t*>(payload);
  core.packet->size = size;
  int status = avcodec_send_packet(core.context, core.packet);
  core.packet->data = nullptr;
  core.packet->size = 0;
  if (status < 0) return -1;
  for (;;) {
    status = avcodec_receive_frame(core.context, core.frame);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
    if (status < 0) return -1;
    Log("[ffmpeg] saving frame %d\n", core.frameCount);
    CopyDecodedPicture(core);
    ++core.frameCount;
    ++*pictures;
  }
  return size;
}

}  // namespace

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  av_vlog(nullptr, AV_LOG_PANIC, format, args);
  va_end(args);
}

void InstallDecoderLog() {
  av_log_set_level(kDecoderLogThreshold);
  av_log_set_callback(LogFromLibavcodec);
}

void ConstructDecoder(DecoderCore& core, int width, int height) {
  InstallDecoderLog();
  core.context = nullptr;
  core.frameCount = 0;
  core.codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (core.codec == nullptr) {
    Log("codec not found\n");
    return;
  }
  core.context = avcodec_alloc_context3(core.codec);
  core.frame = av_frame_alloc();
  core.packet = av_packet_alloc();
  // The peer's parameter sets may announce any size: one far larger than any this phone shows is a
  // decoding error, not the frames of a picture of hundreds of megabytes. (Twice CIF's pixels: the
  // decoder checks its buffers' widths rounded up to its memory alignment.)
  if (core.context != nullptr) core.context->max_pixels = kMaxDecodedPixels;
  if (core.context == nullptr || core.frame == nullptr || core.packet == nullptr ||
      avcodec_open2(core.context, core.codec, nullptr) < 0) {
    Log("could not open codec\n");
    return;
  }
  core.opened = true;
  core.width = width;
  core.height = height;
}

void DestroyDecoder(DecoderCore& core) {
  avcodec_free_context(&core.context);
  av_frame_free(&core.frame);
  av_packet_free(&core.packet);
  core.opened = false;
}

int AllocPictureBuffer(DecoderCore& core) {
  core.pictureBytes = std::max(static_cast<size_t>(core.width) * core.height * 3, kLargestRgbBytes / 2);
  core.picture = core.pictureBytes > 0 ? static_cast<uint8_t*>(av_malloc(core.pictureBytes)) : nullptr;
  if (core.picture == nullptr) {
    core.pictureBytes = 0;
    return 1;
  }
  // Black until the first picture is decoded.
  const size_t luma = static_cast<size_t>(core.width) * core.height;
  std::memset(core.picture, 16, luma);
  std::memset(core.picture + luma, 128, core.pictureBytes - luma);
  core.pictureWidth = core.width;
  core.pictureHeight = core.height;
  return 0;
}

void FreePictureBuffer(DecoderCore& core) {
  av_free(core.picture);
  core.picture = nullptr;
  core.pictureBytes = 0;
}

int DecodeFrame(DecoderCore& core, const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
                ReceiveRing* peerRing) {
  // Without a decoder nothing is decoded and the output keeps what it had.
  if (!core.opened || input == nullptr || inputSize < 4) return 0;

  int64_t length = static_cast<int32_t>((static_cast<uint32_t>(input[0]) << 24) | (input[1] << 16) |
                                        (input[2] << 8) | input[3]);
  // A frame cut on the way announces more than it holds: only the stored bytes are decoded.
  length = std::min<int64_t>(length, static_cast<int64_t>(inputSize - 4));
  const uint8_t* payload = input + 4;
  int consumed = 0;
  while (length > 0) {
    int pictures = 0;
    const int n = DecodePayload(core, payload, static_cast<int>(length), &pictures);
    if (n < 0) {
      Log("[ffmpeg] Error while decoding frame %d\n", core.frameCount);
      // The peer's pictures that follow would be decoded against a broken reference.
      if (peerRing != nullptr) NoteDecodingError(*peerRing);
      return 0;
    }
    if (pictures > 0) consumed += n;
    length -= n;
    payload += n;
  }
  ConvertLastPicture(core, output, outputSize);
  return consumed;
}

bool ConvertLastPicture(const DecoderCore& core, uint8_t* output, size_t outputSize) {
  const size_t pixels = static_cast<size_t>(core.pictureWidth) * core.pictureHeight;
  if (core.picture == nullptr || pixels == 0 || pixels * 3 > outputSize || pixels * 3 / 2 > core.pictureBytes) return false;
  ConvertI420ToRgb24(core.picture, output, core.pictureWidth, core.pictureHeight);
  return true;
}

bool DecodeNextPeerFrame(DecoderCore& core, ReceiveRing& ring, uint8_t* output, size_t outputSize, int* pictures) {
  *pictures = 0;
  const StoredFrame frame = TakeNextFrame(ring);
  if (frame.data == nullptr) return false;
  const int before = core.frameCount;
  DecodeFrame(core, frame.data, frame.size, output, outputSize, &ring);
  *pictures = core.frameCount - before;
  return true;
}

}  // namespace video
