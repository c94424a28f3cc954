#include "video/packet_transport.h"

namespace video {

// The ReceiveRing comes with the video core; until then received pictures are dropped.
void StoreVideoData(const net::MessageView&) {}

}  // namespace video
