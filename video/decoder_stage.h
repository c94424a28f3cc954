// The decoder stage's core: one EncodedFrame in, one RGB24 picture out, with libavcodec's H.264
// decoder.
//
// Constructed, connected and destroyed on the main thread. While a call is up the peer's frames
// are decoded on the decoder filter's own thread as they arrive in the ReceiveRing (shared with
// the UDP receive thread, see video_transport.h): DecodeNextPeerFrame. Outside a call the camera's
// streaming thread loops the encoder stage's own EncodedFrame back through DecodeFrame. One call
// at a time: the filter glue around it (with the media graph) holds a lock for each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/video_transport.h"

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

// Decodes an EncodedFrame and converts the last picture into output (width * height * 3 bytes, at
// most outputSize). Returns the bytes consumed by decode calls that produced a picture. After a
// decoding error, output is not written, and when the frame is the peer's (peerRing is its ring)
// the chain of its pictures is broken: the ring asks the peer for an IDR picture.
int DecodeFrame(DecoderCore& core, const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
                ReceiveRing* peerRing = nullptr);

// The last picture (black before the first) into output, when both buffers hold the stage's size.
bool ConvertLastPicture(const DecoderCore& core, uint8_t* output, size_t outputSize);

// Takes the ring's next waiting frame and decodes it as DecodeFrame does. False when no frame
// waited; *pictures counts the pictures the frame produced.
bool DecodeNextPeerFrame(DecoderCore& core, ReceiveRing& ring, uint8_t* output, size_t outputSize, int* pictures);

// A line of the decoder stage: through libavcodec's log at its most severe level, into DiagnosticLog.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the libavcodec log threshold and the callback that appends to DiagnosticLog.
void InstallDecoderLog();

}  // namespace video
