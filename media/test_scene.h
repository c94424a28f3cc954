// The built-in test scene: a signer whose hands move inside the region of interest, over a
// background colour of the phone's own, with the picture number drawn as a row of black and white
// 16 by 16 blocks outside the region, coarse enough to read back after coding at 30 kbit/s.
//
// Pure functions: any thread may call them.
#pragma once

#include <cstdint>
#include <string>

namespace media {

inline constexpr int kTestSceneCounterBits = 10;  // picture numbers 0..1023, then again

// A background colour seed from a phone number, so that two phones' pictures differ.
uint32_t TestSceneSeed(const std::string& phoneNumber);

// Draws picture number frameIndex as BGR24, rows bottom-up, width x height (640x480, 320x240 or
// 176x144). With grain, each cell of the scene's grid outside the picture number is brighter or
// darker by up to 8, anew in every picture, as a webcam's sensor grain: the encoder then spends
// the rate a real camera's picture costs.
void RenderTestScene(uint8_t* bgr, int width, int height, uint32_t frameIndex, uint32_t seed, bool grain = false);

// Reads the picture number back from a BGR24 picture in the same row order (such as the decoder's
// output); -1 when the marker block is not there.
int ReadTestSceneCounter(const uint8_t* bgr, int width, int height);

}  // namespace media
