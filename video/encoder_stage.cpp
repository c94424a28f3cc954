#include "video/encoder_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "core/diagnostic_log.h"
#include "core/notice.h"
#include "platform/tick.h"
#include "protocol/wire_protocol.h"
#include "video/frame_convert.h"
#include "video/stage_glue.h"

namespace video {

namespace {

// The extended levels' rate buffer (kbit): a quarter of a second of the rate, at most 25 kB, so
// that an IDR picture fits one VideoData with room to spare and passes a narrow path soon.
constexpr int kMinVbvKbits = 16;
constexpr int kMaxVbvKbits = 200;

// Copies one NAL unit into the scratch buffer in Annex B form with a four-byte start code.
// Returns the bytes written, or minus the bytes needed when the unit does not fit.
int WriteNalUnit(const x264_nal_t& nal, uint8_t* scratch, size_t capacity) {
  const uint8_t* payload = nal.p_payload;
  size_t size = static_cast<size_t>(std::max(nal.i_payload, 0));
  // The library writes its own start code, three or four bytes; it is replaced by four.
  if (size >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == 1) {
    payload += 4;
    size -= 4;
  } else if (size >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
    payload += 3;
    size -= 3;
  }
  const size_t needed = size + 4;
  if (needed > capacity) return -static_cast<int>(needed);
  scratch[0] = 0;
  scratch[1] = 0;
  scratch[2] = 0;
  scratch[3] = 1;
  std::memcpy(scratch + 4, payload, size);
  return static_cast<int>(needed);
}

void WriteLength(uint8_t* dst, uint32_t length) {
  dst[0] = static_cast<uint8_t>(length >> 24);
  dst[1] = static_cast<uint8_t>(length >> 16);
  dst[2] = static_cast<uint8_t>(length >> 8);
  dst[3] = static_cast<uint8_t>(length);
}

// The pacing rule: about 12 pictures a second, tied to the millisecond phase of the tick count.
// The count starts again in the window from 951 to 49 ms. A camera at ten pictures a second or
// fewer can step over that window; the second it stepped into then starts the count again too,
// or the count of the second before would hold back every picture until one lands in a window.
bool PacingPasses(EncoderStage& stage) {
  const uint32_t tick = platform::TickCount();
  const uint32_t phase = tick % 1000;
  const uint32_t second = (tick + 49) / 1000;  // turns at 951 ms, where the window opens
  const int quota = static_cast<int>(phase / 80);
  if (phase > 950 || phase < 50 || second != stage.pacingSecond) stage.passedThisSecond = 0;
  stage.pacingSecond = second;
  if (stage.passedThisSecond >= quota) return false;
  ++stage.passedThisSecond;
  return true;
}

// The extended pacing: a picture is due every 1000 / rate ms; a camera picture passes when it comes
// no earlier than half an interval before it is due. A due time left far behind (the camera
// paused) starts again from now, so that no burst follows.
bool RatePacingPasses(EncoderStage& stage, int rate, uint32_t now) {
  const uint32_t interval = 1000u / static_cast<uint32_t>(std::max(rate, 1));
  const auto early = static_cast<int32_t>(stage.nextDueTick - now);
  if (early > static_cast<int32_t>(interval / 2)) return false;
  stage.nextDueTick = early < -static_cast<int32_t>(interval) ? now + interval : stage.nextDueTick + interval;
  return true;
}

// The x264 parameters for the target: the Settings dialog's choices, with the target's size, rate
// and bit rate, and a buffer that keeps each coded picture well inside one VideoData.
x264_param_t ParametersFor(const EncoderStage& stage, const EncoderTarget& target) {
  x264_param_t param = stage.settings->Snapshot();
  if (target.extended) {
    param.i_width = target.width;
    param.i_height = target.height;
    param.i_fps_num = static_cast<uint32_t>(target.rate) * 1000;
    param.i_fps_den = 1000;
    // x264 takes whole kilobits a second.
    const int kbps = static_cast<int>(target.bitRate.value);
    param.rc.i_bitrate = kbps;
    param.rc.i_vbv_max_bitrate = kbps;
    param.rc.i_vbv_buffer_size = std::clamp(kbps / 4, kMinVbvKbits, kMaxVbvKbits);
  }
  param.i_timebase_num = param.i_fps_den;
  param.i_timebase_den = param.i_fps_num;
  return param;
}

bool OpenX264(EncoderStage& stage, const EncoderTarget& target) {
  x264_param_t param = ParametersFor(stage, target);
  stage.encoder = x264_encoder_open(&param);
  if (stage.encoder == nullptr) return false;
  x264_picture_alloc(&stage.picture, X264_CSP_I420, param.i_width, param.i_height);
  stage.pictureAllocated = true;
  stage.ptsStep = param.i_fps_den;
  stage.coded = target;
  return true;
}

void CloseX264(EncoderStage& stage) {
  if (stage.pictureAllocated) x264_picture_clean(&stage.picture);
  stage.pictureAllocated = false;
  if (stage.encoder != nullptr) x264_encoder_close(stage.encoder);
  stage.encoder = nullptr;
}

// Follows the rate control: a new size or rate reopens the encoder, a new bit rate is passed on.
void FollowTarget(EncoderStage& stage, const EncoderTarget& target) {
  const EncoderTarget& coded = stage.coded;
  if (target.extended != coded.extended || target.width != coded.width || target.height != coded.height ||
      target.rate != coded.rate) {
    CloseX264(stage);
    if (!OpenX264(stage, target)) {
      core::DiagnosticLog("[Encoder] could not open the encoder for %dx%d at %d a second\n", target.width, target.height,
                          target.rate);
      return;
    }
    stage.mustSendIdr = true;
    stage.nextDueTick = platform::TickCount();
    core::DiagnosticLog("[Encoder] now %dx%d at %d a second, %.0f kbit/s\n", target.width, target.height, target.rate,
                        target.bitRate.value);
    return;
  }
  if (!target.extended || std::abs(target.bitRate.value - coded.bitRate.value) * 20 < coded.bitRate.value) return;
  x264_param_t param = ParametersFor(stage, target);
  if (x264_encoder_reconfig(stage.encoder, &param) == 0) stage.coded.bitRate = target.bitRate;
}

// A camera picture into the CIF planes, through libswscale (its rows in the order they come).
// The scaler's SIMD row readers read up to a vector past a row's end, so the last row, whose end
// may be the end of the camera's memory, goes in as a second slice from the work buffer, which is
// the whole picture's size and so leaves room behind one row.
bool ScaleToCif(EncoderStage& stage, const uint8_t* src, x264_image_t& img) {
  stage.cifScaler = sws_getCachedContext(stage.cifScaler, stage.captureWidth, stage.captureHeight, AV_PIX_FMT_BGR24,
                                         stage.coded.width, stage.coded.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
  if (stage.cifScaler == nullptr || stage.captureHeight < 2) return false;
  const size_t rowBytes = static_cast<size_t>(stage.captureWidth) * 3;
  const int lastRow = stage.captureHeight - 1;
  const int inStride[1] = {stage.captureWidth * 3};
  const uint8_t* rows[1] = {src};
  sws_scale(stage.cifScaler, rows, inStride, 0, lastRow, img.plane, img.i_stride);
  std::memcpy(stage.work.data(), src + rowBytes * static_cast<size_t>(lastRow), rowBytes);
  rows[0] = stage.work.data();
  sws_scale(stage.cifScaler, rows, inStride, lastRow, 1, img.plane, img.i_stride);
  return true;
}

}  // namespace

StampTime StampTimeFromUtc(std::time_t utc) {
  const std::time_t shifted = utc - 8 * 3600;
  std::tm t{};
  gmtime_r(&shifted, &t);
  return StampTime{static_cast<uint16_t>(t.tm_mon + 1), static_cast<uint16_t>(t.tm_mday),
                   static_cast<uint16_t>(t.tm_hour), static_cast<uint16_t>(t.tm_min),
                   static_cast<uint16_t>(t.tm_sec)};
}

uint32_t EncodedFrameLength(const uint8_t* frame) {
  return (static_cast<uint32_t>(frame[0]) << 24) | (static_cast<uint32_t>(frame[1]) << 16) |
         (static_cast<uint32_t>(frame[2]) << 8) | frame[3];
}

int OpenEncoder(EncoderStage& stage, const EncoderSettings& settings) {
  stage.settings = &settings;
  stage.captureWidth = stage.inputFormat.bmiHeader.biWidth;
  stage.captureHeight = std::abs(stage.inputFormat.bmiHeader.biHeight);
  if (stage.hooks.createPreview) stage.hooks.createPreview(stage.captureWidth, stage.captureHeight);
  const int offset = settings.RoiQpOffset();
  if (!OpenX264(stage, EncoderTarget{})) {
    core::PostNotice(core::NoticeKind::EncoderInitFailed);
    return 1;
  }
  stage.work.assign(static_cast<size_t>(stage.captureWidth) * stage.captureHeight * 3, 0);
  stage.nalScratch.assign(kNalScratchBytes, 0);
  stage.roiMapBuilt = offset != 0;
  stage.roiMap = BuildRoiQpMap(offset);
  stage.picturesEncoded = 0;
  stage.passedThisSecond = 0;
  stage.pacingSecond = 0;
  stage.mustSendIdr = false;
  return 0;
}

void CloseEncoder(EncoderStage& stage) {
  stage.work.clear();
  stage.work.shrink_to_fit();
  CloseX264(stage);
  sws_freeContext(stage.cifScaler);
  stage.cifScaler = nullptr;
}

EncodeResult EncodePicture(EncoderStage& stage, uint8_t* src, uint8_t* dst, size_t dstCapacity, EncoderPort& port) {
  EncodeResult result;
  const size_t pictureBytes = static_cast<size_t>(stage.captureWidth) * stage.captureHeight * 3;
  if (stage.hooks.storePreview) stage.hooks.storePreview(src, pictureBytes);
  if (dstCapacity < kEncodedFrameHeaderBytes) return result;
  // A dropped picture still yields a frame, of length 0: downstream then shows the last picture again.
  WriteLength(dst, 0);
  if (stage.encoder == nullptr || stage.work.size() < pictureBytes) return result;
  const uint32_t now = platform::TickCount();
  FollowTarget(stage, port.Target(stage.captureWidth, stage.captureHeight, now));
  if (stage.encoder == nullptr) return result;
  if (!(stage.coded.extended ? RatePacingPasses(stage, stage.coded.rate, now) : PacingPasses(stage))) return result;
  result.passed = true;

  x264_image_t& img = stage.picture.img;
  const QcifPlanes planes{img.plane[0], img.plane[1], img.plane[2]};
  const int scale = stage.coded.width / kQcifWidth;
  if (scale != 1) {
    if (!ScaleToCif(stage, src, img)) return EncodeResult{};
  } else if ((stage.captureWidth == 640 && stage.captureHeight == 480) || (stage.captureWidth == 320 && stage.captureHeight == 240)) {
    // The conversion and the scaler in one pass over the rows the scaler reads; the same planes.
    ConvertRgb24ToQcif(src, stage.captureWidth, stage.work.data(), planes);
  } else {
    // A QCIF camera picture is encoded as converted. The planes are copied rather than pointed at,
    // so that the picture's own planes stay with it for x264_picture_clean.
    ConvertRgb24ToI420(src, stage.work.data(), stage.captureWidth, stage.captureHeight);
    std::memcpy(planes.y, stage.work.data(), kQcifLumaBytes);
    std::memcpy(planes.cb, stage.work.data() + kQcifLumaBytes, kQcifLumaBytes / 4);
    std::memcpy(planes.cr, stage.work.data() + kQcifLumaBytes * 5 / 4, kQcifLumaBytes / 4);
  }

  stage.picture.i_pts = stage.picturesEncoded * stage.ptsStep;
  ++stage.picturesEncoded;
  stage.picture.i_type = X264_TYPE_AUTO;
  stage.picture.i_qpplus1 = X264_QP_AUTO;
  if (port.TakeKeyframeRequest() || stage.mustSendIdr) stage.picture.i_type = X264_TYPE_IDR;
  stage.mustSendIdr = false;
  const int roiLevel = port.RoiLevel();
  if (stage.roiMapBuilt) {
    FillScaledQuantOffsets(stage.roiMap, roiLevel, scale, stage.quantOffsets.data());
    stage.picture.prop.quant_offsets = stage.quantOffsets.data();
  } else {
    stage.picture.prop.quant_offsets = nullptr;
  }
  stage.picture.prop.quant_offsets_free = nullptr;

  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  x264_picture_t coded;
  if (x264_encoder_encode(stage.encoder, &nals, &nalCount, &stage.picture, &coded) < 0) {
    core::DiagnosticLog("x264_encoder_encode failed\r\n");
    nalCount = 0;
  } else {
    result.idr = nalCount > 0 && coded.b_keyframe != 0;
  }

  uint32_t length = 0;
  for (int i = 0; i < nalCount; ++i) {
    const int n = WriteNalUnit(nals[i], stage.nalScratch.data(), stage.nalScratch.size());
    if (n < 0) {
      core::DiagnosticLog("need to increase buffer size (size=%d)\r\n", -n);
      continue;
    }
    if (kEncodedFrameHeaderBytes + length + static_cast<size_t>(n) > dstCapacity) {
      core::DiagnosticLog("[Encoder] NAL unit of %d bytes left out: the frame buffer holds %zu\r\n", n, dstCapacity);
      continue;
    }
    std::memcpy(dst + kEncodedFrameHeaderBytes + length, stage.nalScratch.data(), static_cast<size_t>(n));
    length += static_cast<uint32_t>(n);
  }
  WriteLength(dst, length);
  result.nalBytes = length;

  if (nalCount > 0) port.Deliver(dst, kEncodedFrameHeaderBytes + length, result.idr, now);
  if (stage.hooks.invalidatePreview) stage.hooks.invalidatePreview();
  return result;
}

void WriteEncoderInputFormatBlock(const media::VideoInfoHeader& format, const std::string& path) {
  const auto& h = format.bmiHeader;
  char third[160];
  std::snprintf(third, sizeof third, "size:%d, ClrUsed:%d, XPelsPerMeter:%d, YPelsPerMeter:%d\n", static_cast<int>(h.biSize),
                static_cast<int>(h.biClrUsed), h.biXPelsPerMeter, h.biYPelsPerMeter);
  WriteInputFormatBlock(path, "encoder", format, third);
}

}  // namespace video
