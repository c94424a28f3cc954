/*
 * Defines the process-wide call, identity and address variables and puts them back to their
 * initial values on request. Each atomic and each text is reset by itself, so a thread reading
 * meanwhile can see some cleared and others not.
 */
#include "core/process_state.h"

std::atomic<bool> g_callUp{false};
core::SharedText<20> g_peerIp;
std::atomic<uint16_t> g_peerPort{0};

core::SharedText<16> g_ownPhoneNumber;
core::SharedText<125> g_ownUserName;
core::SharedText<20> g_ownLocalIp;
std::atomic<uint16_t> g_ownLocalPort{0};
core::SharedText<20> g_ownPublicIp;
std::atomic<uint16_t> g_ownPublicPort{0};
core::SharedText<21> g_deviceIdHex;

std::atomic<bool> g_localVideoHidden{false};

namespace core {

void ResetProcessState() {
  Put(g_callUp, false);
  Put(g_localVideoHidden, false);
  Put(g_peerPort, 0);
  Put(g_ownLocalPort, 0);
  Put(g_ownPublicPort, 0);
  g_peerIp.Clear();
  g_ownPhoneNumber.Clear();
  g_ownUserName.Clear();
  g_ownLocalIp.Clear();
  g_ownPublicIp.Clear();
  g_deviceIdHex.Clear();
}

}  // namespace core
