// The picture sent in place of the camera while it delivers none: a crossed-out camera above the
// words "CAMERA OFF" on a dark ground, so that the peer knows why it sees no signing. It is coded
// as ordinary video, so any phone shows it.
//
// Pure drawing; any thread.
#pragma once

#include <cstdint>

namespace media {

// Draws it into width * height * 3 bytes of 24-bit BGR, rows bottom-up, as a camera delivers.
void RenderCameraOffPicture(uint8_t* bgrBottomUp, int width, int height);

// Whether a picture (bottom-up BGR) is the camera-off picture: its ground and its red stroke are
// where they are drawn. For tests and for the receiving side's checks.
bool LooksLikeCameraOffPicture(const uint8_t* bgrBottomUp, int width, int height);

}  // namespace media
