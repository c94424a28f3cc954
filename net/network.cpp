/*
 * Fills a NetworkConfig from the settings and the given ports, then wires the network's parts
 * together from it.
 */
#include "net/network.h"

namespace net {

NetworkConfig NetworkConfigFromSettings(const platform::Settings& settings, uint16_t tcpPort, uint16_t udpPort) {
  NetworkConfig config;
  config.bindAddress = settings.bindAddress;
  config.directory = MakeDirectoryServer(settings.directoryAddress, settings.directoryPort);
  config.tcpPort = tcpPort;
  config.udpPort = udpPort;
  config.extensions = settings.extensions;
  return config;
}

// Members initialise in the header's declaration order: config_ takes the moved value first, so
// the others must read config_, not the parameter.
Network::Network(core::PhoneState& phone, NetworkConfig config)
    : config_(std::move(config)),
      senders_(phone, seal_, config_.directory),
      queries_(senders_, phone.own, config_.extensions),
      directory_(phone, senders_, queries_, config_.extensions, config_.bindAddress, config_.udpPort),
      endpoints_(sockets_, seal_, senders_, directory_, config_.bindAddress) {}

}  // namespace net
