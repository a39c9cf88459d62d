// The runtime module: buffers, the default profile, the receive routine.
#include <thread>

#include "support.h"

namespace serialtest {
namespace {

TEST_F(SerialTest, ClaimsBuffersAtStartAndPerPort) {
  Begin();
  EXPECT_EQ(ClaimedBuffers(), 82u);
  Port* a = Add(0);
  EXPECT_EQ(ClaimedBuffers(), 82u + 41u);
  Port* b = Add(0, "SDM___SERD_DFLT", "COM4");
  EXPECT_EQ(ClaimedBuffers(), 82u + 82u);
  RemovePort(a);
  EXPECT_EQ(ClaimedBuffers(), 82u + 41u);
  RemovePort(b);
  EXPECT_EQ(ClaimedBuffers(), 82u);
}

TEST_F(SerialTest, DefaultProfileStoredOncePerAdapterOnItsOwnSession) {
  Begin();
  Port* first = Add(0);
  ASSERT_TRUE(Eventually([&] { return board_.Count(248, MGR_CLOSE_USER) == 1; }));
  std::vector<Placed> s = board_.On(248);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].Code, MGR_OPEN_USER);
  EXPECT_EQ(s[0].Data, (Bytes{0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(s[1].Code, MGR_DELETE_NAME);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[1].Data.data())), "PDM___SERD_DFLT");
  EXPECT_EQ(s[1].Data.size(), 16u);
  EXPECT_EQ(s[2].Code, MGR_DELETE_NAME);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[2].Data.data())), "SDM___SERD_DFLT");
  EXPECT_EQ(s[3].Code, MGR_ADD_PROFILE);
  ASSERT_EQ(s[3].Data.size(), 48u);
  EXPECT_EQ(Bytes(s[3].Data.begin() + 22, s[3].Data.begin() + 26), (Bytes{0x00, 0x22, 0x00, 0x02}));
  EXPECT_EQ(Bytes(s[3].Data.begin() + 36, s[3].Data.end()), (Bytes{39, 1, 1, 21, 1, 8, 22, 1, 8, 32, 1, 4}));
  EXPECT_EQ(s[4].Code, MGR_ADD_PROFILE_STACK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[4].Data.data())), "SDM___SERD_DFLT=PDM___SERD_DFLT");
  EXPECT_EQ(s[4].Data.back(), 0);
  EXPECT_EQ(s[5].Code, MGR_CLOSE_USER);

  // A second port of the adapter does not store it again; another adapter's does.
  Add(0, "SDM___SERD_DFLT", "COM4");
  Add(1, "SDM___SERD_DFLT", "COM5");
  ASSERT_TRUE(Eventually([&] { return board_.Count(249, MGR_CLOSE_USER) == 1; }));
  EXPECT_EQ(board_.Count(248, MGR_OPEN_USER), 1u);
  EXPECT_EQ(board_.On(249)[0].Data, (Bytes{0xFF, 0xFF, 0, 1}));
  // No port ever has the profile's session.
  EXPECT_LT(SlotOf(first), kProfileSessionBase);
}

TEST_F(SerialTest, DefaultProfileRefusedLeavesItOut) {
  Begin();
  board_.SetResponder([](const Placed& p) {
    if (p.Code == MGR_OPEN_USER) Refuse(p.Adapter, p.Session, MGR_OPEN_USER);
  });
  Add(0);
  WaitForTask();
  EXPECT_EQ(board_.Codes(248), (std::vector<USHORT>{MGR_OPEN_USER}));
}

// While an adapter's default profile is awaited, the other ports' primitives
// are handled, not dropped.
TEST_F(SerialTest, DefaultProfileWaitKeepsOtherPortsTraffic) {
  Begin();
  Port* p = OpenPort(0);
  board_.SetResponder(nullptr);  // adapter 1 never answers
  std::atomic<bool> added{false};
  std::thread adder([&] {
    Add(1, "SDM___SERD_DFLT", "COM5");
    added = true;
  });
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1));
  FromBoard(0, DM_RS232_DCE_IND, static_cast<USHORT>(SlotOf(p)), {0x14, 0x01, 0x08});
  Bytes ms;
  EXPECT_TRUE(Eventually([&] {
    Ioctl(p, 0x1B0068, {}, 4, &ms);
    return ms.size() == 4 && ms[0] == 0x88;
  }));
  EXPECT_FALSE(added.load());
  orb::clk::Advance(501);
  adder.join();
  EXPECT_EQ(board_.Codes(249), (std::vector<USHORT>{MGR_OPEN_USER}));
}

TEST_F(SerialTest, OfferedCallRejectedWithItsData) {
  Begin();
  Port* p = OpenPort(0);
  FromBoard(0, MGR_SUBMIT_IDENT, static_cast<USHORT>(SlotOf(p)), {1, 2, 3});
  ASSERT_TRUE(Eventually([&] { return board_.Count(static_cast<USHORT>(SlotOf(p)), MGR_IDENT_REJECT) == 1; }));
  EXPECT_EQ(board_.On(static_cast<USHORT>(SlotOf(p)))[0].Data, (Bytes{1, 2, 3}));
}

TEST_F(SerialTest, SlotsReusedAndNamesCutAndTerminated) {
  Begin();
  Port* a = Add(0, "SDM___SERD_DFLT_TOO_LONG", "COM123456789012345");
  EXPECT_EQ(SlotOf(a), 0u);
  EXPECT_STREQ(PortNameOf(a), "COM123456789012");
  // The stack name sent to the board is 15 characters and a NUL.
  Req open;
  ASSERT_EQ(Create(a, &open.r, false), STATUS_PENDING);
  FromBoard(0, MGR_USER_OPENED, 0);
  ASSERT_TRUE(Eventually([&] { return board_.Count(0, MGR_QUERY_NAME) == 1; }));
  Bytes q;
  for (auto& s : board_.On(0)) {
    if (s.Code == MGR_QUERY_NAME) q = s.Data;
  }
  EXPECT_EQ(q.size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data())), "SDM___SERD_DFLT");
  CancelRequest(a, &open.r);
  Port* b = Add(0, "S", "COM4");
  EXPECT_EQ(SlotOf(b), 1u);
  RemovePort(a);
  Port* c = Add(0, "S", "COM5");
  EXPECT_EQ(SlotOf(c), 0u);
}

TEST_F(SerialTest, PrimitiveForRemovedPortDropped) {
  Begin();
  Port* p = OpenPort(0);
  USHORT s = static_cast<USHORT>(SlotOf(p));
  RemovePort(p);
  FromBoard(0, DM_RS232_DTE_ASK, s);
  WaitForTask();
  EXPECT_EQ(board_.Count(s, DM_RS232_DTE_SIG), 0u);
}

}  // namespace
}  // namespace serialtest
