// The OnlineListPage messages that answer a KeepAlive: at most five pages of twenty entries,
// built once for each version of the list, with the receiver's public address written into a
// copy for each answer.
//
// Plain functions; the server's receive thread calls them.
#pragma once

#include <cstdint>
#include <vector>

#include "directory/user_table.h"
#include "platform/socket.h"

namespace directory {

inline constexpr size_t kEntriesPerPage = 20;

// The pages of a list (at least one, empty when the list is), with the receiver's address empty.
std::vector<std::vector<uint8_t>> BuildListPages(const std::vector<ListEntry>& list);

// Writes the receiver's public IP address and port into a page.
void AddressPage(std::vector<uint8_t>& page, platform::Ipv4Endpoint receiver);

}  // namespace directory
