// One standard call's text as it is typed (RFC 4103) over RTP (rtp_port.h): what the person types
// goes out as T.140 with two generations of redundancy where the peer takes red (RFC 2198), a
// packet at most every 300 ms while text waits; what the peer types comes back as UTF-8, with
// U+FFFD where text was lost on the way (rtp/t140_payload.h).
//
// The SIP thread owns each stream and calls all of it; a libre timer sends what is due, and the
// arrival handler is called there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rtp/t140_payload.h"
#include "sipcall/media_description.h"
#include "sipcall/rtp_port.h"

struct tmr;

namespace sipcall {

class TextStream {
 public:
  // arrived: the peer's text, T.140 in UTF-8 (U+2028 a new line, U+0008 an erasure).
  explicit TextStream(std::function<void(const std::string&)> arrived);
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  uint16_t Listen(const std::string& address, PortRange ports);
  void Connect(const AgreedText& agreed, const std::string& signallingIp, const std::string& cname);
  // Its socket pair, for a private call's guard.
  RtpPort& Port() { return port_; }
  const RtpPort& Port() const { return port_; }
  // Text this side typed, T.140 in UTF-8.
  void Type(std::string_view text);

 private:
  static void OnTimer(void* arg);
  void SendDue();
  void TakeRtp(const RtpArrival& packet);

  const std::function<void(const std::string&)> arrived_;
  RtpPort port_;
  AgreedText agreed_;
  std::optional<rtp::T140Sender> sender_;
  std::optional<rtp::T140Receiver> receiver_;
  std::unique_ptr<tmr> timer_;
};

}  // namespace sipcall
