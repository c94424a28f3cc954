// The control stream: a TCP control connection's bytes as they come. Whole messages (their header
// and the length it declares) are cut off the front and handed to dispatch; a message that does not
// start with the magic byte is reported ("Undefined Receiving Data") and what was buffered is
// dropped, as is a message that declares an impossible length. One connection's, on the thread
// that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/message.h"

namespace protocol {

class ControlStream {
 public:
  // largestMessage: the longest length a message may declare.
  explicit ControlStream(size_t largestMessage) : largestMessage_(largestMessage) {}
  void Receive(const uint8_t* data, size_t size, const std::function<void(const MessageView&)>& dispatch);
  size_t Buffered() const { return buffered_.size(); }

 private:
  size_t largestMessage_;
  std::basic_string<uint8_t> buffered_;
};

}  // namespace protocol
