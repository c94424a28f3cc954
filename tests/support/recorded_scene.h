// The test scene as a sign mail's recording: the real encoder stage's CIF pictures numbered 0, 1,
// 2, ..., 40 ms apart, the first an IDR picture with its parameter sets.
#pragma once

#include <algorithm>
#include <vector>

#include "mail/sign_mail_file.h"
#include "tests/support/encoded_scene.h"
#include "tests/support/h264_reader.h"

namespace testing_support {

inline std::vector<mail::RecordedPicture> RecordedScene(int count) {
  std::vector<mail::RecordedPicture> pictures;
  int64_t time = 0;
  for (const std::vector<uint8_t>& frame : EncodeScene(count, 352, 288, true)) {
    mail::RecordedPicture picture;
    picture.accessUnit.assign(frame.begin() + 4, frame.end());
    bool fourByte = false;
    const std::vector<int> types = NalTypes(frame.data(), &fourByte);
    picture.idr = std::find(types.begin(), types.end(), 5) != types.end();
    picture.timeMs = time;
    time += 40;
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

}  // namespace testing_support
