// The user list pages and the peer information from the directory server.
#include "net/directory_client.h"

#include <gtest/gtest.h>

#include "core/process_state.h"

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

class DirectoryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::AllocateOnlineDb());
    core::ResetProcessState();
  }
  core::OnlineDb& Table() { return *g_onlineDb.load(); }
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
    net::OnOnlineListPage(page.View());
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
  EXPECT_EQ(g_ownPublicIp.Get(), "203.0.113.7");
  EXPECT_EQ(core::Get(g_ownPublicPort), 40001);
}

TEST_F(DirectoryClient, PeerInfoResetsTheCallAndCopiesThePeer) {
  core::Put(g_callUp, true);
  core::Put(g_graphRunning, true);
  core::Put(g_dialState, 2);
  core::Put(g_callingPhase, 2);
  OutgoingMessage info(protocol::kPeerInfo, 90, 0);
  info.PutU16(6, 1);
  info.PutText(8, 16, "5559876");
  info.PutText(24, 20, "Bob the Signer");
  info.PutU16(44, 321);
  info.PutText(46, 20, "198.51.100.9");
  info.PutU16(66, 8201);
  info.PutText(68, 20, "203.0.113.7");
  info.PutU16(88, 40002);
  net::OnPeerInfo(info.View());

  EXPECT_FALSE(core::Get(g_callUp));
  EXPECT_FALSE(core::Get(g_graphRunning));
  EXPECT_EQ(core::Get(g_dialState), 0);
  EXPECT_EQ(core::Get(g_dialAttemptLimit), 10);
  EXPECT_EQ(core::Get(g_callingPhase), 0);
  EXPECT_EQ(core::Get(g_videoFormatCode), 1005);
  EXPECT_TRUE(core::Get(g_initiator));
  EXPECT_EQ(g_peerPhoneNumber.Get(), "5559876");
  EXPECT_EQ(g_peerUserName.Get(), "Bob the Signer");
  EXPECT_EQ(core::Get(g_peerServerValue), 321);
  EXPECT_EQ(g_peerIp.Get(), "198.51.100.9");
  EXPECT_EQ(core::Get(g_peerPort), 8201);
  EXPECT_EQ(g_ownPublicIp.Get(), "203.0.113.7");
  EXPECT_EQ(core::Get(g_ownPublicPort), 40002);

  // A short PeerInfo reads its missing fields as zero.
  OutgoingMessage shortInfo(protocol::kPeerInfo, 30, 0);
  shortInfo.PutText(8, 16, "42");
  net::OnPeerInfo(protocol::MessageView{shortInfo.bytes.data(), 30});
  EXPECT_FALSE(core::Get(g_initiator));
  EXPECT_EQ(g_peerPhoneNumber.Get(), "42");
  EXPECT_EQ(g_peerIp.Get(), "");
  EXPECT_EQ(core::Get(g_peerPort), 0);
}

}  // namespace
