// The process state: the process-wide variables that several threads and layers share.
//
// Every thread may read them. Each flag and 16/32-bit value is a std::atomic used with relaxed
// ordering: it is written whole and no reader needs two values to agree. Each text is a
// SharedText whose copies are whole. Nothing here takes a lock across two variables.
//
// The call's own state lives in the call session; g_callUp, g_peerIp and g_peerPort are what it
// publishes for the other threads, and it is their only writer.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/shared_text.h"

namespace core {

// Relaxed atomics: shorthand for the loads and stores of the process state.
template <typename T>
T Get(const std::atomic<T>& value) {
  return value.load(std::memory_order_relaxed);
}
template <typename T, typename U>
void Put(std::atomic<T>& value, U v) {
  value.store(static_cast<T>(v), std::memory_order_relaxed);
}

// Puts every variable back to its initial value (tests run several scenarios in one process).
void ResetProcessState();

}  // namespace core

// The call, as the call session publishes it: chat flows, KeepAlive reports status 2 and the
// uploads wait while g_callUp (the call's video has its own session, video/video_session.h); the peer's address is where every
// peer-bound message goes and whose datagrams are handled.
extern std::atomic<bool> g_callUp;
extern core::SharedText<20> g_peerIp;
extern std::atomic<uint16_t> g_peerPort;

// Own identity and addresses.
extern core::SharedText<16> g_ownPhoneNumber;
// The display name: at most 31 characters, each of up to four bytes of UTF-8.
extern core::SharedText<125> g_ownUserName;
extern core::SharedText<20> g_ownLocalIp;
extern std::atomic<uint16_t> g_ownLocalPort;
extern core::SharedText<20> g_ownPublicIp;
extern std::atomic<uint16_t> g_ownPublicPort;
extern core::SharedText<21> g_deviceIdHex;

// The local picture is hidden in the preview (the peer is told when it takes a call).
extern std::atomic<bool> g_localVideoHidden;
