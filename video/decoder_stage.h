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
  uint8_t* picture = nullptr;          // packed I420 of up to kLargestPicture pixels
  size_t pictureBytes = 0;
  int frameCount = 0;                  // pictures decoded since construction
  int width = 0;                       // the stage's picture size: the peer's, as its call setup said
  int height = 0;
  int pictureWidth = 0;                // the last picture's own size, as its stream said (at most
  int pictureHeight = 0;               // kLargestWidth x kLargestHeight)
};

// The largest picture shown: a stream of another size is decoded and shown at its own size up to
// this (an Orvane peer's CIF); a larger one is cut to it.
inline constexpr int kLargestWidth = 352;
inline constexpr int kLargestHeight = 288;
inline constexpr size_t kLargestRgbBytes = static_cast<size_t>(kLargestWidth) * kLargestHeight * 3;
// A picture of more pixels than this is not decoded at all.
inline constexpr int64_t kMaxDecodedPixels = 2 * static_cast<int64_t>(kLargestWidth) * kLargestHeight;

// Looks up and opens the decoder for pictures of width x height; failures are logged ("codec not
// found", "could not open codec") and leave a core that decodes nothing.
void ConstructDecoder(DecoderCore& core, int width, int height);
void DestroyDecoder(DecoderCore& core);
// 0 when the picture buffer was made (black until the first picture), 1 when it could not be.
int AllocPictureBuffer(DecoderCore& core);
void FreePictureBuffer(DecoderCore& core);

// Decodes an EncodedFrame and converts the last picture into output (pictureWidth * pictureHeight
// * 3 bytes, when outputSize holds them). Returns the bytes consumed by decode calls that produced a picture. After a
// decoding error, output is not written, and when the frame is the peer's (peerRing is its ring)
// the chain of its pictures is broken: the ring asks the peer for an IDR picture.
int DecodeFrame(DecoderCore& core, const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize,
                ReceiveRing* peerRing = nullptr);

// The last picture (black, of the stage's size, before the first) into output, when it holds it.
bool ConvertLastPicture(const DecoderCore& core, uint8_t* output, size_t outputSize);

// Takes the ring's next waiting frame and decodes it as DecodeFrame does. False when no frame
// waited; *pictures counts the pictures the frame produced.
bool DecodeNextPeerFrame(DecoderCore& core, ReceiveRing& ring, uint8_t* output, size_t outputSize, int* pictures);

// A line of the decoder stage: through libavcodec's log at its most severe level, into DiagnosticLog.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the libavcodec log threshold and the callback that appends to DiagnosticLog.
void InstallDecoderLog();

}  // namespace video
