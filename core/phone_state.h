// What one phone's threads and layers share of it: its own identity and addresses, and the call
// as the call session publishes it. The Phone owns one PhoneState and hands it by reference to
// the network, the call session, the field study and the windows.
//
// Every thread may read it. Each flag and 16-bit value is a std::atomic used with relaxed
// ordering: it is written whole and no reader needs two values to agree. Each text is a
// SharedText whose copies are whole. Nothing here takes a lock across two values.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/shared_text.h"

namespace core {

// Relaxed atomics: shorthand for the loads and stores of the phone state.
template <typename T>
T Get(const std::atomic<T>& value) {
  return value.load(std::memory_order_relaxed);
}
template <typename T, typename U>
void Put(std::atomic<T>& value, U v) {
  value.store(static_cast<T>(v), std::memory_order_relaxed);
}

// The call as the call session publishes it (it is the only writer): chat flows, KeepAlive reports
// status 2 and the uploads wait while `up`; the peer's address is where every peer-bound message
// goes that the session does not address itself.
struct PublishedCall {
  std::atomic<bool> up{false};
  SharedText<20> peerIp;
  std::atomic<uint16_t> peerPort{0};
};

// The phone's own identity and the addresses it is reached at.
struct OwnIdentity {
  SharedText<16> phoneNumber;
  // The display name: at most 31 characters, each of up to four bytes of UTF-8.
  SharedText<125> userName;
  SharedText<20> localIp;
  std::atomic<uint16_t> localPort{0};
  // As the directory server last saw this phone.
  SharedText<20> publicIp;
  std::atomic<uint16_t> publicPort{0};
  SharedText<21> deviceIdHex;
};

struct PhoneState {
  OwnIdentity own;
  PublishedCall call;
  // A standard (SIP) call rings or runs: a call of our own protocol is declined as while one of
  // its own runs. Written by the standard call's owner on the GUI thread.
  std::atomic<bool> standardCallBusy{false};
  // The local picture is hidden in the preview (the peer is told when it takes a call).
  std::atomic<bool> localVideoHidden{false};
};

}  // namespace core
