// The encoder stage: one camera picture in, one EncodedFrame out.
//
//   camera RGB24 --> preview copy --> pacing --> I420 --> QCIF --> x264 (+ ROI map) --> EncodedFrame
//                                                                                   \--> VideoData to the peer
//
// With a peer that speaks Orvane's extension (quality_link.h) the picture's size, rate and bit rate
// follow the rate control's target, read for every picture: CIF pictures are scaled by libswscale,
// the region of interest is scaled with the picture, a new size or rate reopens the encoder (so
// its first picture is an IDR picture) and a new bit rate is passed to the open one.
//
// The call's side of the stage is an EncoderPort (in a call, the VideoSession): it gives the target
// for each picture, says when a picture must be an IDR picture and takes each coded picture, as a
// callback. OpenEncoder (GUI thread) copies the settings into a new encoder; EncodePicture runs on
// the camera's streaming thread; CloseEncoder runs after the graph has stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "media/video_info.h"
#include "video/encoder_settings.h"
#include "video/quality_link.h"
#include "video/roi_map.h"

struct SwsContext;

namespace video {

inline constexpr size_t kNalScratchBytes = 100000;
inline constexpr size_t kEncodedFrameBufferBytes = 76032;  // twice a QCIF I420 picture
inline constexpr size_t kEncodedFrameHeaderBytes = 4;

// Month, day, hour, minute and second of UTC minus eight hours.
struct StampTime {
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};
StampTime StampTimeFromUtc(std::time_t utc);

// What the stage needs from outside: the main window's preview and the way to the peer.
struct EncoderHooks {
  // Makes the local preview of width x height 24-bit pixels, cleared. At open.
  std::function<void(int width, int height)> createPreview;
  // Copies a camera picture into the preview, under the preview's own lock. Streaming thread.
  std::function<void(const uint8_t* pixels, size_t size)> storePreview;
  // Asks for a repaint of the preview's rectangle; only queues it. Streaming thread.
  std::function<void()> invalidatePreview;
};

// What the call asks of the encoder and where its pictures go. Called on the streaming thread,
// from within EncodePicture.
class EncoderPort {
 public:
  virtual ~EncoderPort() = default;
  // What to send for a camera picture of this size, asked before the pacing decides.
  virtual EncoderTarget Target(int cameraWidth, int cameraHeight, uint32_t now) = 0;
  // For a picture about to be coded: whether it must be an IDR picture (a request is used up).
  virtual bool TakeKeyframeRequest() = 0;
  // The region-of-interest level for this picture (0, 6 or 12).
  virtual int RoiLevel() = 0;
  // A coded picture: an EncodedFrame of size bytes, idr when it is an IDR picture.
  virtual void Deliver(const uint8_t* frame, size_t size, bool idr, uint32_t now) = 0;
};

struct EncoderStage {
  EncoderHooks hooks;
  const EncoderSettings* settings = nullptr;  // given at open, kept for each reopen
  media::VideoInfoHeader inputFormat;  // kept when the input is connected
  int captureWidth = 0;
  int captureHeight = 0;
  x264_t* encoder = nullptr;
  x264_picture_t picture{};
  bool pictureAllocated = false;
  std::vector<uint8_t> work;        // captureWidth * captureHeight * 3
  std::vector<uint8_t> nalScratch;  // kNalScratchBytes
  RoiQpMap roiMap{};
  bool roiMapBuilt = false;
  std::array<float, kCifMacroblocks> quantOffsets{};
  EncoderTarget coded;                // what the open encoder sends: the standard picture at open
  SwsContext* cifScaler = nullptr;    // camera picture to CIF I420, made at the first CIF picture
  uint32_t nextDueTick = 0;           // the extended pacing: when the next picture is due
  int passedThisSecond = 0;
  uint32_t pacingSecond = 0;  // which second's reset window the last picture came before
  int64_t picturesEncoded = 0;
  int64_t ptsStep = 1000;  // the picture stamp grows by the rate's denominator
  bool mustSendIdr = false;  // the encoder was reopened for a new size or rate
};

// Takes the capture size from inputFormat. 0 when opened; 1 (after "Init Encoder Error") when not.
int OpenEncoder(EncoderStage& stage, const EncoderSettings& settings);
void CloseEncoder(EncoderStage& stage);

struct EncodeResult {
  bool passed = false;         // the pacing let the picture through to an open encoder
  bool idr = false;            // it was coded as an IDR picture
  uint32_t nalBytes = 0;       // L of the EncodedFrame written
};
// One camera picture (captureWidth * captureHeight * 3 bytes of src, which serves as scratch) into
// dst, which receives an EncodedFrame of at most dstCapacity bytes: of length 0 when the picture is
// dropped or no encoder is open. Hands a coded picture to the port and asks for the preview's repaint.
EncodeResult EncodePicture(EncoderStage& stage, uint8_t* src, uint8_t* dst, size_t dstCapacity, EncoderPort& port);

// Appends the four lines of the input format to the debug file.
void WriteEncoderInputFormatBlock(const media::VideoInfoHeader& format, const std::string& path);

// The length L at the start of an EncodedFrame.
uint32_t EncodedFrameLength(const uint8_t* frame);

}  // namespace video
