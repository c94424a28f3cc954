// Video packet transport: VideoData messages into the ReceiveRing.
//
// StoreVideoData runs on the UDP receive thread, the ring's only producer.
#pragma once

#include "net/wire_protocol.h"

namespace video {

// A VideoData from the peer.
void StoreVideoData(const net::MessageView& message);

}  // namespace video
