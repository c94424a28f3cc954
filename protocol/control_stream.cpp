/*
 * Joins received bytes to the unfinished tail of earlier ones, dispatches the whole messages in
 * order and keeps the rest for the next call.
 */
#include "protocol/control_stream.h"

#include "core/diagnostic_log.h"
#include "core/notice.h"

namespace protocol {

void ControlStream::Receive(const uint8_t* data, size_t size,
                            const std::function<void(const MessageView&)>& dispatch) {
  buffered_.append(data, size);
  size_t at = 0;
  while (at < buffered_.size()) {
    if (buffered_[at] != kMessageMagic) {
      core::PostNotice(core::NoticeKind::UndefinedReceivingData);
      buffered_.clear();
      return;
    }
    if (buffered_.size() - at < kHeaderLength) break;
    const size_t length = static_cast<size_t>(buffered_[at + 2] | (buffered_[at + 3] << 8));
    // A length below the header's, such as 0, could leave the position standing still and the loop
    // turning forever.
    if (length < kHeaderLength || length > largestMessage_) {
      core::DiagnosticLog("[network] control message of length %zu dropped with what followed it\n", length);
      buffered_.clear();
      return;
    }
    if (buffered_.size() - at < length) break;
    // The view points into the buffer, so it holds only until the erase below.
    dispatch(MessageView{buffered_.data() + at, length});
    at += length;
  }
  buffered_.erase(0, at);
}

}  // namespace protocol
