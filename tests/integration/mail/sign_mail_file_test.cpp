// A sign mail's video file with the real encoder stage's pictures of the test scene at CIF: written
// as Matroska and read back, every slice comes out as the encoder made it, at its time; a file cut
// short, changed or of another kind is refused or read only as far as it is whole, never past its end.
#include "mail/sign_mail_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/recorded_scene.h"
#include "tests/support/h264_reader.h"

namespace {

// The NAL units of an Annex B access unit other than parameter sets, each without its start code.
std::vector<std::vector<uint8_t>> Slices(const std::vector<uint8_t>& unit) {
  std::vector<std::vector<uint8_t>> slices;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i + 3);
  }
  for (size_t n = 0; n < starts.size(); ++n) {
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
    while (end > starts[n] && unit[end - 1] == 0) --end;
    const int type = unit[starts[n]] & 0x1f;
    if (type != 7 && type != 8 && type != 9) slices.emplace_back(unit.begin() + static_cast<std::ptrdiff_t>(starts[n]), unit.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return slices;
}

std::vector<mail::RecordedPicture> Recorded(int count) { return testing_support::RecordedScene(count); }

TEST(SignMailFile, ThePicturesComeBackAsTheEncoderMadeThemAtTheirTimes) {
  const std::vector<mail::RecordedPicture> recorded = Recorded(60);
  ASSERT_EQ(recorded.size(), 60u);
  ASSERT_TRUE(recorded.front().idr);
  const std::vector<uint8_t> file = mail::WriteVideoFile(recorded, 352, 288);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("\x1a\x45\xdf\xa3", 4)) << "a Matroska file";

  const mail::VideoFile read = mail::ReadVideoFile(file.data(), file.size());
  ASSERT_TRUE(read.ok) << read.problem;
  EXPECT_EQ(read.width, 352);
  EXPECT_EQ(read.height, 288);
  ASSERT_EQ(read.pictures.size(), recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(read.pictures[i].timeMs, recorded[i].timeMs) << i;
    EXPECT_EQ(read.pictures[i].idr, recorded[i].idr) << i;
    EXPECT_EQ(Slices(read.pictures[i].accessUnit), Slices(recorded[i].accessUnit)) << i;
  }
  // The first picture carries its parameter sets, so a decoder starts there.
  bool fourByte = false;
  std::vector<uint8_t> first(4);
  first.insert(first.end(), read.pictures[0].accessUnit.begin(), read.pictures[0].accessUnit.end());
  const uint32_t length = static_cast<uint32_t>(read.pictures[0].accessUnit.size());
  for (int b = 0; b < 4; ++b) first[static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (24 - 8 * b));
  const std::vector<int> types = testing_support::NalTypes(first.data(), &fourByte);
  EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());
}

TEST(SignMailFile, DamagedOrForeignFilesAreReadWithinTheirBounds) {
  const std::vector<uint8_t> file = mail::WriteVideoFile(Recorded(30), 352, 288);
  ASSERT_FALSE(file.empty());
  EXPECT_FALSE(mail::ReadVideoFile(nullptr, 0).ok);
  const std::vector<uint8_t> noise(5000, 0x5a);
  EXPECT_FALSE(mail::ReadVideoFile(noise.data(), noise.size()).ok);
  // Cut anywhere: never more pictures than were written, never a crash (the sanitizers watch).
  for (size_t keep : {size_t{10}, size_t{200}, file.size() / 3, file.size() / 2, file.size() - 7}) {
    const mail::VideoFile cut = mail::ReadVideoFile(file.data(), keep);
    EXPECT_LE(cut.pictures.size(), 30u) << keep;
  }
  for (size_t at = 0; at < file.size(); at += file.size() / 13) {
    std::vector<uint8_t> changed = file;
    changed[at] ^= 0xff;
    EXPECT_LE(mail::ReadVideoFile(changed.data(), changed.size()).pictures.size(), 30u) << at;
  }
  // Without an IDR picture first there is no file to write.
  std::vector<mail::RecordedPicture> late = Recorded(5);
  late.erase(late.begin());
  EXPECT_TRUE(mail::WriteVideoFile(late, 352, 288).empty());
}

}  // namespace
