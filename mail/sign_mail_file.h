// A sign mail's video as a file: the recorded H.264 pictures in Matroska (libavformat), written and
// read in memory, which the recipient's phone plays and any video player opens once unsealed.
//
// The pictures go in as the encoder makes them (Annex B, parameter sets before each IDR picture)
// and come out the same way, with their times in milliseconds. Reading takes only Matroska with
// one H.264 stream of at most kMaxFileWidth x kMaxFileHeight, and at most kMaxFilePictures
// pictures: a file from another phone, though signed, is read with bounds.
//
// Plain functions without shared state; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mail {

inline constexpr int kMaxFileWidth = 704, kMaxFileHeight = 576;
inline constexpr size_t kMaxFilePictures = 180 * 30;

struct RecordedPicture {
  std::vector<uint8_t> accessUnit;  // Annex B
  int64_t timeMs = 0;
  bool idr = false;
};

struct VideoFile {
  bool ok = false;
  std::string problem;
  int width = 0;
  int height = 0;
  std::vector<RecordedPicture> pictures;
};

// The file of the pictures, the first of them an IDR picture with its parameter sets; empty when
// they cannot be written so.
std::vector<uint8_t> WriteVideoFile(const std::vector<RecordedPicture>& pictures, int width, int height);
VideoFile ReadVideoFile(const uint8_t* data, size_t size);

}  // namespace mail
