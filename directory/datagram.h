// A datagram orvane-directory sends: where to, and its bytes. Plain value.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace directory {

struct Datagram {
  platform::Ipv4Endpoint destination;
  std::vector<uint8_t> bytes;
};

}  // namespace directory
