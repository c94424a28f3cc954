// The phone's network as one object: its sockets, receive threads and buffers, the peer it hears,
// the sealing of a private call's messages, the senders, the directory server's client and its
// queries. The Phone makes one and starts it once on the main thread; its destructor stops the
// threads and closes the sockets, so several phones can live in one process (the tests' do).
//
//   Network
//     Sockets ........... UDP 8200, TCP 8100 and the current control connection
//     CallSeal .......... a private call's hold on what goes to and comes from the peer
//     Senders ........... one per message, any thread (they read the PhoneState)
//     DirectoryQueries .. searches, presence, keys, waiting mail (answers kept under its lock)
//     DirectoryClient ... keep-alive, the user list, the number check
//     Endpoints ......... receive threads and their dispatch, the heard peer, the keep-alive thread
//
// What each part shares with which thread is said in its own header.
#pragma once

#include <cstdint>
#include <string>

#include "core/phone_state.h"
#include "net/call_seal.h"
#include "net/directory_client.h"
#include "net/directory_queries.h"
#include "net/endpoints.h"
#include "net/senders.h"
#include "platform/settings.h"

namespace net {

struct NetworkConfig {
  std::string bindAddress;  // the address the sockets bind to ("0.0.0.0": every one)
  DirectoryServer directory;
  uint16_t tcpPort = 8100;
  uint16_t udpPort = 8200;
  // Orvane's own messages with an Orvane directory server: the number check and the queries.
  bool extensions = true;
};

// The bind address, the directory server and whether the extensions are on, as the settings say.
NetworkConfig NetworkConfigFromSettings(const platform::Settings& settings, uint16_t tcpPort = 8100,
                                        uint16_t udpPort = 8200);

class Network {
 public:
  Network(core::PhoneState& phone, NetworkConfig config);
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Main thread, once: binds, allocates and starts the threads (endpoints.h).
  NetworkStart Start(ReceiveSink* sink) { return endpoints_.Start(config_.tcpPort, config_.udpPort, sink); }

  const NetworkConfig& Config() const { return config_; }
  Sockets& Socket() { return sockets_; }
  CallSeal& Seal() { return seal_; }
  Senders& Send() { return senders_; }
  DirectoryQueries& Queries() { return queries_; }
  DirectoryClient& Directory() { return directory_; }
  Endpoints& Receive() { return endpoints_; }

 private:
  const NetworkConfig config_;
  Sockets sockets_;
  CallSeal seal_{sockets_.udp};
  Senders senders_;
  DirectoryQueries queries_;
  DirectoryClient directory_;
  // Last: its threads, which use every part above, end first.
  Endpoints endpoints_;
};

}  // namespace net
