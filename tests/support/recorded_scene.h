// The test scene as a sign mail's recording: the real encoder stage's CIF pictures numbered 0, 1,
// 2, ..., 40 ms apart, the first an IDR picture with its parameter sets; and the numbers a player
// shows of it.
#pragma once

#include <algorithm>
#include <vector>

#include "mail/sign_mail_file.h"
#include "mail/sign_mail_player.h"
#include "media/test_scene.h"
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

// The test scene's picture numbers of a message, as its player shows them from start to end.
inline std::vector<int> PlayedNumbers(mail::SignMailPlayer& player) {
  std::vector<uint8_t> shown(player.PictureBytes());
  std::vector<int> numbers;
  player.Play(0);
  for (uint32_t now = 0; !player.Finished(); now += 10) {
    if (player.Advance(now, shown.data(), shown.size())) {
      numbers.push_back(media::ReadTestSceneCounter(shown.data(), player.Width(), player.Height()));
    }
  }
  return numbers;
}

}  // namespace testing_support
