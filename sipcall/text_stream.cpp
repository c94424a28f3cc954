/*
 * Text to send goes into sender_, and SendDue passes on whatever packet is due through port_ and
 * then arms a libre timer for the next one. In the other direction port_ calls TakeRtp, which has
 * receiver_ turn the payload into text for arrived_. Both ends exist only once Connect has
 * succeeded; until then typed text is dropped and arriving packets are ignored.
 */
#include "sipcall/text_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

extern "C" {
#include <re/re_types.h>
#include <re/re_list.h>
#include <re/re_tmr.h>
}

namespace sipcall {
namespace {

std::chrono::milliseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

TextStream::TextStream(std::function<void(const std::string&)> arrived)
    : arrived_(std::move(arrived)),
      port_({[this](const RtpArrival& packet) { TakeRtp(packet); }, nullptr}, "text"),
      timer_(std::make_unique<tmr>()) {
  // The destructor and SendDue cancel this timer whether or not it was ever started, so it has to
  // be initialised here.
  tmr_init(timer_.get());
}

// A running timer holds a raw pointer to this stream, so it must be stopped before the members go.
TextStream::~TextStream() { tmr_cancel(timer_.get()); }

uint16_t TextStream::Listen(const std::string& address, PortRange ports) { return port_.Listen(address, ports); }

void TextStream::Connect(const AgreedText& agreed, const std::string& signallingIp, const std::string& cname) {
  if (!port_.Connect(agreed.address, agreed.port, signallingIp, rtp::kT140ClockHz, cname)) return;
  agreed_ = agreed;
  // A peer without red gets plain T.140: the sender's redundancy then names no other type.
  const rtp::T140PayloadTypes types{agreed.redundancy ? agreed.types.red : uint8_t{0}, agreed.types.t140};
  sender_.emplace(types);
  receiver_.emplace(types);
  // The stream opens with the byte order mark, as T.140 allows, so that the peer's receiver is
  // awake before the first keystroke.
  Type(rtp::kByteOrderMark);
}

void TextStream::Type(std::string_view text) {
  if (!sender_) return;
  sender_->Type(text);
  SendDue();
}

// Armed in SendDue alone, which runs after sender_ has been set, so sender_ needs no test here.
void TextStream::OnTimer(void* arg) { static_cast<TextStream*>(arg)->SendDue(); }

void TextStream::SendDue() {
  const std::chrono::milliseconds now = SteadyNow();
  if (std::optional<rtp::T140Packet> packet = sender_->Due(now)) {
    const uint8_t type = agreed_.redundancy ? agreed_.types.red : agreed_.types.t140;
    port_.Send(type, packet->marker, packet->timestamp, packet->payload);
  }
  tmr_cancel(timer_.get());
  if (const std::optional<std::chrono::milliseconds> next = sender_->NextDue()) {
    // The wait is at least 1 ms: if the next packet were already 5 ms late, -5 cast to unsigned
    // would become an enormous delay.
    tmr_start(timer_.get(), static_cast<uint64_t>(std::max<int64_t>((*next - now).count(), 1)), OnTimer, this);
  }
}

void TextStream::TakeRtp(const RtpArrival& packet) {
  if (!receiver_) return;
  const std::string text = receiver_->Take(packet.sequence, packet.payloadType, packet.payload);
  if (!text.empty() && arrived_) arrived_(text);
}

}  // namespace sipcall
