// The user list pages from the directory server, and what the phone makes of the server's word
// that its number was taken elsewhere on its device identifier.
#include "net/directory_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/phone_state.h"
#include "net/network.h"

namespace {

using protocol::OutgoingMessage;

OutgoingMessage ListPage(int page, int lastPage, int entries, int total, int firstNumber) {
  OutgoingMessage m(protocol::kOnlineListPage, static_cast<uint16_t>(36 + 50 * entries), 0);
  m.PutText(6, 20, "203.0.113.7");
  m.PutU16(26, 40001);
  m.PutU16(28, static_cast<uint16_t>(page));
  m.PutU16(30, static_cast<uint16_t>(lastPage));
  m.PutU16(32, static_cast<uint16_t>(entries));
  m.PutU16(34, static_cast<uint16_t>(total));
  for (int i = 0; i < entries; ++i) {
    const size_t at = 36 + 50 * static_cast<size_t>(i);
    m.PutU16(at, static_cast<uint16_t>(1 + i % 2));
    m.PutText(at + 2, 16, std::to_string(firstNumber + i));
    m.PutText(at + 18, 32, "user" + std::to_string(firstNumber + i));
  }
  return m;
}

// A phone's network, not started: its directory client takes what the receive thread would hand it.
class DirectoryClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(client_.AllocateOnlineDb()); }
  net::OnlineDb& Table() { return *client_.Users(); }
  core::PhoneState phone_;
  net::Network network_{phone_, net::NetworkConfig{}};
  net::DirectoryClient& client_ = network_.Directory();
};

TEST_F(DirectoryClient, PagesFillTheirPlaceAndSetTheCount) {
  struct Step {
    int page, lastPage, entries, total;
    int expectedCount;
  } steps[] = {
      {2, 3, 20, 45, 40},  // not the last page: the count reaches this page's end
      {3, 3, 5, 45, 45},   // the last page: the count is the total
      {1, 3, 20, 45, 20},
      {6, 6, 20, 120, 100},  // a sixth page stores nothing, and the count never passes 100
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.page);
    // Two pages with the entries an offset of 1000 apart tell which page wrote which entry.
    const OutgoingMessage page = ListPage(s.page, s.lastPage, s.entries, s.total, 1000 * s.page);
    client_.OnOnlineListPage(page.View());
    EXPECT_EQ(core::Get(Table().count), s.expectedCount);
  }
  EXPECT_EQ(Table().entries[20].phoneNumber.Get(), "2000");
  EXPECT_EQ(Table().entries[39].userName.Get(), "user2019");
  EXPECT_EQ(Table().entries[40].phoneNumber.Get(), "3000");
  EXPECT_EQ(Table().entries[44].phoneNumber.Get(), "3004");
  EXPECT_EQ(core::Get(Table().entries[44].status), 1);
  EXPECT_EQ(Table().entries[45].phoneNumber.Get(), "") << "behind the last page nothing is written";
  EXPECT_EQ(Table().entries[0].phoneNumber.Get(), "1000");
  for (const auto& entry : Table().entries) EXPECT_NE(entry.phoneNumber.Get(), "6000");
  EXPECT_EQ(phone_.own.publicIp.Get(), "203.0.113.7");
  EXPECT_EQ(core::Get(phone_.own.publicPort), 40001);
}

// The server's NumberMoved with value 0 comes only in answer to this phone's hello at its bound
// address: the person is told once for each move and state, and of nobody else's number.
TEST_F(DirectoryClient, ANumberTakenOnThisDevicesIdentifierIsToldOnceAndTheNumberKept) {
  std::vector<protocol::NumberMovedFields> told;
  client_.SetHandlers({nullptr, [&](const protocol::NumberMovedFields& moved) { told.push_back(moved); }});
  phone_.own.phoneNumber.Set("12063331234");
  const auto arrive = [&](const protocol::NumberMovedFields& fields) {
    const OutgoingMessage m = protocol::BuildNumberMoved(fields);
    client_.OnDirectoryProbeRsp(m.View());
  };
  const protocol::NumberMovedFields back{"12063331234", 0, 1'797'000'000'000, false};
  arrive(back);
  arrive(back);
  arrive({"12063339999", 0, 1'797'000'000'000, false});
  arrive({"12063331234", 77, 1'797'000'000'000, true});  // answers no question of this phone
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], back);
  arrive({"12063331234", 0, 1'797'000'500'000, false});
  EXPECT_EQ(told.size(), 2u) << "another move";
  EXPECT_EQ(phone_.own.phoneNumber.Get(), "12063331234") << "the number is kept";
}

}  // namespace
