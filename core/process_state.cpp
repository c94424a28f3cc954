#include "core/process_state.h"

#include <new>

std::atomic<int> g_udpSocket{-1};
std::atomic<int> g_listenSocket{-1};
std::atomic<int> g_controlSocket{-1};

std::atomic<bool> g_callUp{false};
std::atomic<bool> g_graphRunning{false};
std::atomic<int32_t> g_keyframeRequest{0};

core::SharedText<16> g_ownPhoneNumber;
core::SharedText<32> g_ownUserName;
core::SharedText<20> g_ownLocalIp;
std::atomic<uint16_t> g_ownLocalPort{0};
core::SharedText<20> g_ownPublicIp;
std::atomic<uint16_t> g_ownPublicPort{0};
core::SharedText<21> g_deviceIdHex;

core::SharedText<16> g_peerPhoneNumber;
core::SharedText<20> g_peerUserName;
core::SharedText<20> g_peerIp;
std::atomic<uint16_t> g_peerPort{0};
std::atomic<uint16_t> g_peerServerValue{0};
std::atomic<bool> g_initiator{false};

std::atomic<int32_t> g_dialState{0};
std::atomic<int32_t> g_dialAttemptLimit{0};
std::atomic<uint16_t> g_videoFormatCode{0};
std::atomic<uint16_t> g_peerVideoWidth{0};
std::atomic<uint16_t> g_peerVideoHeight{0};
std::atomic<uint16_t> g_lastRequestSeq{0};
std::atomic<int32_t> g_directorySeq{0};
std::atomic<int32_t> g_keepAliveSeq{0};
core::SharedBytes<core::kSetupMessageLength> g_pendingRequest;

std::atomic<core::OnlineDb*> g_onlineDb{nullptr};

core::SharedBytes<200> g_chosenContactName;
core::SharedBytes<200> g_chosenContactNumber;

core::SharedText<32> g_calleeName;
std::atomic<int32_t> g_callSeconds{0};
core::SharedText<32> g_peerDisplayName;
std::atomic<int32_t> g_callingPhase{0};
std::atomic<bool> g_cancelledByMe{false};
std::atomic<bool> g_outgoingMissed{false};
std::atomic<bool> g_ringStop{false};
std::atomic<bool> g_localVideoHidden{false};

namespace core {

bool AllocateOnlineDb() {
  if (g_onlineDb.load() != nullptr) return true;
  auto* table = new (std::nothrow) OnlineDb();
  if (table == nullptr) return false;
  g_onlineDb.store(table);
  return true;
}

void ResetProcessState() {
  // The sockets belong to the network, which lives as long as the process: they are not reset.
  for (auto* flag : {&g_callUp, &g_graphRunning, &g_initiator, &g_cancelledByMe, &g_outgoingMissed, &g_ringStop,
                     &g_localVideoHidden}) {
    Put(*flag, false);
  }
  for (auto* value : {&g_keyframeRequest, &g_dialState, &g_dialAttemptLimit, &g_directorySeq, &g_keepAliveSeq,
                      &g_callSeconds, &g_callingPhase}) {
    Put(*value, 0);
  }
  for (auto* value : {&g_ownLocalPort, &g_ownPublicPort, &g_peerPort, &g_peerServerValue, &g_videoFormatCode,
                      &g_peerVideoWidth, &g_peerVideoHeight, &g_lastRequestSeq}) {
    Put(*value, 0);
  }
  g_ownPhoneNumber.Clear();
  g_ownUserName.Clear();
  g_ownLocalIp.Clear();
  g_ownPublicIp.Clear();
  g_deviceIdHex.Clear();
  g_peerPhoneNumber.Clear();
  g_peerUserName.Clear();
  g_peerIp.Clear();
  g_calleeName.Clear();
  g_peerDisplayName.Clear();
  g_pendingRequest.Store(nullptr, 0);
  g_chosenContactName.Store(nullptr, 0);
  g_chosenContactNumber.Store(nullptr, 0);
  if (OnlineDb* table = g_onlineDb.load()) {
    Put(table->count, 0);
    for (OnlineDbEntry& entry : table->entries) {
      Put(entry.status, 0);
      entry.phoneNumber.Clear();
      entry.userName.Clear();
    }
  }
}

}  // namespace core
