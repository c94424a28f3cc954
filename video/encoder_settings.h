// The encoder's settings for the process: x264's parameter set with the phone's own defaults,
// the region-of-interest level and its quantizer offset, changed by name from the Settings dialog
// and copied into each encoder that opens.
//
// One object, made at start-up and kept for the process's life; Set and Get on the GUI thread,
// Snapshot when an encoder opens (GUI thread) or reopens (camera's streaming thread), RoiLevel for
// every picture on the streaming thread. One lock guards it.
#pragma once

#include <string>

extern "C" {
#include <x264.h>
}

#include "core/mutex.h"

namespace video {

class EncoderSettings {
 public:
  EncoderSettings();
  ~EncoderSettings();
  EncoderSettings(const EncoderSettings&) = delete;
  EncoderSettings& operator=(const EncoderSettings&) = delete;

  // The named parameters: "ROI", "FPS", "BITRATE", "ME", "TRELLIS", "CABAC", "MAXGOP". Another
  // name posts "Undefined Encoder Parameters"; Get then returns -1.
  int Get(const std::string& name) const;
  void Set(const std::string& name, int value);

  // A copy of the settings an encoder opened now would get.
  x264_param_t Snapshot() const;
  // The region-of-interest map's offset (opened with the encoder) and its level (read live).
  int RoiQpOffset() const;
  int RoiLevel() const;

 private:
  mutable core::Mutex mutex_;
  x264_param_t param_ GUARDED_BY(mutex_);
  int roiLevel_ GUARDED_BY(mutex_) = 6;
  int roiOffset_ GUARDED_BY(mutex_) = -6;
};

}  // namespace video
