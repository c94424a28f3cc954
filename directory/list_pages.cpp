/*
 * Cuts the list into numbered messages that are the same for every receiver, and fills in the
 * receiver's own fields in a separate, cheap step.
 */
#include "directory/list_pages.h"

#include <algorithm>

#include "protocol/wire_protocol.h"

namespace directory {

using PageMessage = protocol::BasicOutgoingMessage<protocol::list_page::kFirstEntry + protocol::list_page::kEntrySize * kEntriesPerPage>;

std::vector<std::vector<uint8_t>> BuildListPages(const std::vector<ListEntry>& list) {
  using namespace protocol::list_page;
  const size_t shown = std::min(list.size(), kListLimit);
  // Rounds up: 45 entries give (45 + 19) / 20 = 3 pages. An empty list gives 0, raised to 1, so a
  // page with no entries still goes out.
  const size_t lastPage = std::max<size_t>(1, (shown + kEntriesPerPage - 1) / kEntriesPerPage);
  std::vector<std::vector<uint8_t>> pages;
  for (size_t page = 1; page <= lastPage; ++page) {
    const size_t first = (page - 1) * kEntriesPerPage;
    // Of 45 entries, page 3 starts at 40 and takes 5. The subtraction cannot wrap, since first
    // never passes shown.
    const size_t count = std::min(kEntriesPerPage, shown - first);
    PageMessage p(protocol::kOnlineListPage, static_cast<uint16_t>(kFirstEntry + kEntrySize * count), static_cast<uint16_t>(page));
    p.PutU16(kPageNumber, static_cast<uint16_t>(page));
    p.PutU16(kLastPage, static_cast<uint16_t>(lastPage));
    p.PutU16(kEntryCount, static_cast<uint16_t>(count));
    p.PutU16(kTotal, static_cast<uint16_t>(shown));
    for (size_t i = 0; i < count; ++i) {
      const ListEntry& entry = list[first + i];
      const size_t at = kFirstEntry + kEntrySize * i;
      p.PutU16(at + kEntryStatus, entry.status);
      p.PutText(at + kEntryPhoneNumber, 16, entry.number);
      p.PutText(at + kEntryUserName, 32, entry.name);
    }
    pages.emplace_back(p.bytes.begin(), p.bytes.begin() + p.length);
  }
  return pages;
}

void AddressPage(std::vector<uint8_t>& page, platform::Ipv4Endpoint receiver) {
  using namespace protocol::list_page;
  if (page.size() < kFirstEntry) return;
  const std::string ip = platform::FormatIpv4(receiver.address);
  // Clearing the field first keeps the tail of a longer, earlier address from showing; copying at
  // most 19 bytes leaves a closing zero.
  std::fill(page.begin() + kPublicIp, page.begin() + kPublicIp + 20, uint8_t{0});
  std::copy_n(ip.begin(), std::min<size_t>(ip.size(), 19), page.begin() + kPublicIp);
  // Low byte first: port 8238 (0x202E) is stored as 0x2E, 0x20.
  page[kPublicPort] = static_cast<uint8_t>(receiver.port & 0xff);
  page[kPublicPort + 1] = static_cast<uint8_t>(receiver.port >> 8);
}

}  // namespace directory
