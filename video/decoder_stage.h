// The decoder stage's core: one EncodedFrame in, one RGB24 picture out, with libavcodec's H.264
// decoder.
//
// Constructed, connected and destroyed on the main thread; DecodeFrame runs on the camera's
// streaming thread, right after the encoder stage, one call at a time. While a call is up the
// source is the next frame of the ReceiveRing (shared with the UDP receive thread, see
// video_transport.h); otherwise it is the encoder stage's own EncodedFrame, so the local picture
// loops back. The filter glue around it lives with the media graph.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace video {

struct DecoderCore {
  const AVCodec* codec = nullptr;      // not owned
  AVCodecContext* context = nullptr;   // owned
  AVFrame* frame = nullptr;            // owned
  AVPacket* packet = nullptr;          // owned: reused for every decode call
  bool opened = false;
  uint8_t* picture = nullptr;          // packed I420, width * height * 3 bytes
  size_t pictureBytes = 0;
  int frameCount = 0;                  // pictures decoded since construction
  int width = 0;                       // the stage's picture size: the peer's, as its call setup said
  int height = 0;
};

// Looks up and opens the decoder for pictures of width x height; failures are logged ("codec not
// found", "could not open codec") and leave a core that decodes nothing.
void ConstructDecoder(DecoderCore& core, int width, int height);
void DestroyDecoder(DecoderCore& core);
int AllocPictureBuffer(DecoderCore& core);
void FreePictureBuffer(DecoderCore& core);

// Decodes the source EncodedFrame and converts the last picture into output (width * height * 3
// bytes, at most outputSize). Returns the bytes consumed by decode calls that produced a picture.
// With a call up and no frame waiting, or after a decoding error, output is not written.
int DecodeFrame(DecoderCore& core, const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize);

// A line of the decoder stage: through libavcodec's log at its most severe level, into DiagnosticLog.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the libavcodec log threshold and the callback that appends to DiagnosticLog.
void InstallDecoderLog();

}  // namespace video
