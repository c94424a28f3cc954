// Judging the peer's pictures that a window showed: each sample is the test scene's picture number
// read from the video box (or -1). The peer's camera numbers its pictures by its clock, so a right
// picture's number less the clock's count is the same for every sample (the offset, of which the
// way there is part); the offset is the one that most samples agree with.
#pragma once

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "media/test_scene.h"

namespace testing_support {

inline constexpr int kCounterPeriod = 1 << media::kTestSceneCounterBits;

struct Sample {
  double seconds;  // since sampling began
  int counter;     // the picture number shown, -1 when none could be read
};

struct Verdict {
  size_t right = 0;
  size_t total = 0;
  double longestWrongRun = 0;  // seconds from the first to the last sample of a run of wrong ones
};

inline int CircularDistance(int a, int b) {
  const int d = ((a - b) % kCounterPeriod + kCounterPeriod) % kCounterPeriod;
  return std::min(d, kCounterPeriod - d);
}

// cameraRate: the peer camera's pictures a second; tolerance: how many pictures a right one may be
// off (the coded rate is lower than the camera's, and the way there varies).
inline Verdict Judge(const std::vector<Sample>& samples, int cameraRate, int tolerance) {
  auto drift = [cameraRate](const Sample& s) { return s.counter - static_cast<int>(std::lround(s.seconds * cameraRate)); };
  int offset = 0;
  size_t best = 0;
  for (const Sample& candidate : samples) {
    if (candidate.counter < 0) continue;
    size_t agreeing = 0;
    for (const Sample& s : samples) {
      agreeing += s.counter >= 0 && CircularDistance(drift(s), drift(candidate)) <= tolerance / 2 ? 1 : 0;
    }
    if (agreeing > best) best = agreeing, offset = drift(candidate);
  }
  Verdict v;
  v.total = samples.size();
  double runStart = -1;
  for (const Sample& s : samples) {
    const bool right = s.counter >= 0 && CircularDistance(drift(s), offset) <= tolerance;
    if (right) {
      ++v.right;
      runStart = -1;
    } else {
      if (runStart < 0) runStart = s.seconds;
      v.longestWrongRun = std::max(v.longestWrongRun, s.seconds - runStart);
    }
  }
  return v;
}

// Distinct picture numbers a second that the samples saw.
inline double DistinctPerSecond(const std::vector<Sample>& samples) {
  std::set<int> seen;
  for (const Sample& s : samples) {
    if (s.counter >= 0) seen.insert(s.counter);
  }
  const double span = samples.empty() ? 0 : samples.back().seconds - samples.front().seconds;
  return span > 0 ? static_cast<double>(seen.size()) / span : 0;
}

// Seconds from the first to the last sample of the longest run that shows one picture number: how
// long the peer's picture stood still.
inline double LongestStill(const std::vector<Sample>& samples) {
  double longest = 0;
  size_t runStart = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].counter < 0 || samples[i].counter != samples[runStart].counter) runStart = i;
    longest = std::max(longest, samples[i].seconds - samples[runStart].seconds);
  }
  return longest;
}

}  // namespace testing_support
