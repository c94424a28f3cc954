// The pixel routines between the camera's RGB24, the encoder's QCIF I420 and the renderer's RGB24.
//
// Integer arithmetic only (right shifts are arithmetic and round toward minus infinity), no state
// between calls, nothing allocated. They run on the streaming thread of the stage that calls them.
// RGB24 is blue, green, red per pixel with rows packed; rows keep the order they come in (the
// camera's bottom-up order goes through unchanged). I420 is one buffer: Y, then Cb, then Cr.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace video {

inline constexpr int kQcifWidth = 176;
inline constexpr int kQcifHeight = 144;
inline constexpr int kQcifLumaBytes = kQcifWidth * kQcifHeight;   // 25344
inline constexpr int kQcifI420Bytes = kQcifLumaBytes * 3 / 2;     // 38016

// Source-column steps of the QCIF scalers: output column j + 1 starts QcifColumnSteps[j mod 11]
// source columns after column j (doubled for VGA). The period covers 11 output and 20 source columns.
inline constexpr std::array<uint8_t, 11> QcifColumnSteps = {2, 2, 1, 2, 2, 2, 2, 2, 1, 2, 2};

// The three packed planes of a QCIF picture: 176 bytes a Y row, 88 bytes a chroma row.
struct QcifPlanes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

int ClampToByte(int value);

// rgb: width*height*3 bytes, used as scratch: on return it holds the full-resolution Y, Cb and Cr
// planes (width*height bytes each), no longer the picture. i420: width*height*3 bytes; the I420
// picture is its first width*height*3/2 bytes. Width and height are even.
void ConvertRgb24ToI420(uint8_t* rgb, uint8_t* i420, int width, int height);

// i420: a 640x480 (VGA) or 320x240 (QVGA) I420 picture, not changed.
void ScaleVgaToQcif(const uint8_t* i420, const QcifPlanes& out);
void ScaleQvgaToQcif(const uint8_t* i420, const QcifPlanes& out);

// Conversion and scaling at once for a 640x480 or 320x240 camera picture: bit for bit the QCIF
// planes of ConvertRgb24ToI420 followed by ScaleVgaToQcif or ScaleQvgaToQcif, but only the rows the
// scaler reads are converted, and rgb is not changed. scratch holds ConvertToQcifScratchBytes(width).
inline constexpr size_t ConvertToQcifScratchBytes(int width) { return 50 * static_cast<size_t>(width); }
void ConvertRgb24ToQcif(const uint8_t* rgb, int width, uint8_t* scratch, const QcifPlanes& out);

// rgb receives width*height*3 bytes.
void ConvertI420ToRgb24(const uint8_t* i420, uint8_t* rgb, int width, int height);

}  // namespace video
