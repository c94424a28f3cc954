// The process state: the process-wide variables through which every subsystem meets.
//
// Every thread reads and writes them. Each flag and 16/32-bit value is a std::atomic used with
// relaxed ordering: it is written whole and no reader needs two values to agree. Each text is a
// SharedText whose copies are whole. Nothing here takes a lock across two variables.
//
// The main window (owner of every box, target of commands and timers) is the installed
// platform::Ui; see platform/ui.h.
#pragma once

#include <array>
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

inline constexpr int kOnlineDbEntries = 100;

struct OnlineDbEntry {
  std::atomic<int32_t> status{0};  // 0 offline, 1 online, 2 busy
  SharedText<16> phoneNumber;
  SharedText<32> userName;
};

// The directory server's user list as this phone keeps it.
struct OnlineDb {
  std::atomic<int32_t> count{0};
  std::array<OnlineDbEntry, kOnlineDbEntries> entries;
};

inline constexpr size_t kSetupMessageLength = 106;

}  // namespace core

// Sockets (-1 when none).
extern std::atomic<int> g_udpSocket;
extern std::atomic<int> g_listenSocket;
extern std::atomic<int> g_controlSocket;

// Call flags.
extern std::atomic<bool> g_callUp;
extern std::atomic<bool> g_graphRunning;
extern std::atomic<int32_t> g_keyframeRequest;

// Own identity and addresses.
extern core::SharedText<16> g_ownPhoneNumber;
extern core::SharedText<32> g_ownUserName;
extern core::SharedText<20> g_ownLocalIp;
extern std::atomic<uint16_t> g_ownLocalPort;
extern core::SharedText<20> g_ownPublicIp;
extern std::atomic<uint16_t> g_ownPublicPort;
extern core::SharedText<21> g_deviceIdHex;

// The peer, from the last PeerInfo.
extern core::SharedText<16> g_peerPhoneNumber;
extern core::SharedText<20> g_peerUserName;
extern core::SharedText<20> g_peerIp;
extern std::atomic<uint16_t> g_peerPort;
extern std::atomic<uint16_t> g_peerServerValue;
extern std::atomic<bool> g_initiator;

// Call setup.
extern std::atomic<int32_t> g_dialState;
extern std::atomic<int32_t> g_dialAttemptLimit;
extern std::atomic<uint16_t> g_videoFormatCode;
extern std::atomic<uint16_t> g_peerVideoWidth;
extern std::atomic<uint16_t> g_peerVideoHeight;
extern std::atomic<uint16_t> g_lastRequestSeq;
extern std::atomic<int32_t> g_directorySeq;
extern std::atomic<int32_t> g_keepAliveSeq;
extern core::SharedBytes<core::kSetupMessageLength> g_pendingRequest;

// The user list; nullptr until start-up allocates it.
extern std::atomic<core::OnlineDb*> g_onlineDb;

// The contact chosen in the Contacts dialog: wide texts of 100 characters (200 bytes) each.
extern core::SharedBytes<200> g_chosenContactName;
extern core::SharedBytes<200> g_chosenContactNumber;

// Call display state.
extern core::SharedText<32> g_calleeName;
extern std::atomic<int32_t> g_callSeconds;
extern core::SharedText<32> g_peerDisplayName;
extern std::atomic<int32_t> g_callingPhase;
extern std::atomic<bool> g_cancelledByMe;
extern std::atomic<bool> g_outgoingMissed;
extern std::atomic<bool> g_ringStop;
extern std::atomic<bool> g_localVideoHidden;

namespace core {

// Allocates and zeroes g_onlineDb once; false when it cannot be allocated.
bool AllocateOnlineDb();
// Puts every variable back to its initial value (tests run several scenarios in one process).
void ResetProcessState();

}  // namespace core
