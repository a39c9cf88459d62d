#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/trace.h"
#include "win32/win32.h"

namespace {

using namespace cvntrunk;
using Words = std::vector<DWORD>;

struct Request {
  DWORD board;
  DWORD command;
  Words block;
};
std::vector<Request>* g_requests = nullptr;
Words g_queryAnswer;            // what QUERY_OUTPUT answers (entry words)
DWORD g_clockStatus = 0;        // what command 514 answers
std::vector<DWORD> g_refuseMaster;  // boards refusing clock mode 4
DWORD g_refusal = 201;

DWORD FakeIoctl(DWORD board, DWORD command, SWDEVIOCTL_PARMS* block) {
  Words copy;
  if (command == MVIP95_CMD_SET_OUTPUT || command == MVIP95_CMD_QUERY_OUTPUT) copy.assign(block, block + 9);
  if (command == MVIP95_CMD_CONFIG_BOARD_CLOCK) copy.assign(block, block + 4);
  g_requests->push_back({board, command, copy});
  if (command == MVIP95_CMD_QUERY_OUTPUT) std::copy(g_queryAnswer.begin(), g_queryAnswer.end(), block + 1);
  if (command == MVIP_CMD_CLOCK_STATUS) block[0] = g_clockStatus;
  if (command == MVIP95_CMD_CONFIG_BOARD_CLOCK && block[2] == 4 &&
      std::find(g_refuseMaster.begin(), g_refuseMaster.end(), board) != g_refuseMaster.end()) {
    SetLastError(5);  // the last error is not the result
    return g_refusal;
  }
  return 0;
}

std::vector<std::string>* g_lines = nullptr;

struct Mvip : ::testing::Test {
  std::vector<Request> requests;
  std::vector<std::string> lines;
  void SetUp() override {
    g_requests = &requests;
    g_lines = &lines;
    g_queryAnswer = {1, 3, 4, 0, 0, 0, 0, 0};
    g_clockStatus = 0;
    g_refuseMaster.clear();
    Trace() = TraceSettings{};
    Trace().on = true;
    Trace().logLevel = 0;
    orb::win32::SetDebugOutputSink([](const std::string& t) { g_lines->push_back(t.substr(19)); });
    ASSERT_TRUE(bInitRecords());
    MvipIoctl() = &FakeIoctl;
    // The default machine: network cards on adapters 0, 1, 2; adapter 2's modems are resource card 0.
    Records& t = Tables();
    for (int i = 0; i < 3; ++i) {
      t.net[i].state = CARD_READY;
      t.net[i].adapter = static_cast<BYTE>(i);
      t.net[i].shared = 1;
    }
    t.net[2].resourceIndex = 0;
    t.netCount = 3;
    t.res[0].state = CARD_READY;
    t.res[0].adapter = 2;
    t.res[0].shared = 1;
    t.res[0].networkIndex = 2;
    t.resCount = 1;
  }
  void TearDown() override {
    MvipIoctl() = nullptr;
    orb::win32::SetDebugOutputSink(nullptr);
    Trace() = TraceSettings{};
  }
  CallRecord& Call(int i, int network, BYTE localStream, BYTE localSlot) {
    CallRecord& r = Tables().calls[i];
    r.networkIndex = static_cast<BYTE>(network);
    r.resourceIndex = 0;
    r.localStream = localStream;
    r.localSlot = localSlot;
    r.direction = 'I';
    return r;
  }
  bool Traced(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
};

TEST_F(Mvip, SameBoardCallsNeedNoSwitchingAndTrackStreamSix) {
  CallRecord& basic = Call(0, 2, 0, 8);  // basic-rate style local stream 0
  ASSERT_TRUE(gbConfigMVIP(basic));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(basic.resourceStream, 4);
  EXPECT_EQ(basic.resourceSlot, 8);
  EXPECT_EQ(basic.mvipStream, kNone);

  // PRI port 1 (local stream 2) lands on resource stream 6: its slot is taken in the map.
  CallRecord& pri = Call(1, 2, 2, 0);
  ASSERT_TRUE(gbConfigMVIP(pri));
  EXPECT_EQ(pri.resourceStream, 6);
  EXPECT_EQ(Tables().res[0].slotMap[0], 1);
  // A bus join for a call of another card then gets slot 1, never the same timeslot value.
  CallRecord& other = Call(2, 0, 0, 3);
  ASSERT_TRUE(gbConfigMVIP(other));
  EXPECT_EQ(other.resourceSlot, 1);
  // A same-board channel on a slot a bus join holds is refused.
  CallRecord& clash = Call(3, 2, 2, 1);
  EXPECT_FALSE(gbConfigMVIP(clash));
  // Undoing the same-board call frees its slot; no request is sent for it.
  requests.clear();
  gbRestoreMVIP(pri);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(Tables().res[0].slotMap[0], 0);
  EXPECT_EQ(pri.resourceStream, kNone);
}

TEST_F(Mvip, JoinAndUndoOverTheBus) {
  CallRecord& r = Call(5, 0, 0, 9);
  g_queryAnswer = {1, 1, 9, 2, 0, 5, 17, 0};  // the local output was connected to bus 0 stream 5 slot 17
  ASSERT_TRUE(gbConfigMVIP(r));
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].command, MVIP95_CMD_QUERY_OUTPUT);
  EXPECT_EQ(requests[0].board, 0u);
  EXPECT_EQ(requests[0].block, (Words{36, 1, 1, 9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r.mvipStream, 0);
  EXPECT_EQ(r.mvipSlot, 0);
  EXPECT_EQ(r.resourceStream, 6);
  EXPECT_EQ(r.resourceSlot, 0);
  const Request expected[] = {
      {0, 259, {36, 0, 1, 0, 2, 1, 0, 9, 0}},  // B channel onto the bus
      {0, 259, {36, 1, 1, 9, 2, 0, 0, 0, 0}},  // the bus towards the line
      {2, 259, {36, 0, 0, 0, 2, 1, 6, 0, 0}},  // the modem onto the bus
      {2, 259, {36, 1, 7, 0, 2, 0, 1, 0, 0}},  // the bus towards the modem
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[1 + i].board, expected[i].board) << i;
    EXPECT_EQ(requests[1 + i].block, expected[i].block) << i;
  }
  requests.clear();
  gbRestoreMVIP(r);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].block, (Words{36, 1, 1, 9, 2, 0, 5, 17, 0})) << "saved source back to the local output";
  EXPECT_EQ(requests[1].block, (Words{36, 0, 4, 17, 2, 1, 0, 9, 0})) << "local onto the saved stream's partner";
  // The modem board's two outputs of the join, disabled by their own words.
  EXPECT_EQ(requests[2].board, 2u);
  EXPECT_EQ(requests[2].block, (Words{36, 0, 0, 0, 0, 1, 6, 0, 0}));
  EXPECT_EQ(requests[3].block, (Words{36, 1, 7, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Tables().mvipSlotMap[0][0], 0);
  EXPECT_EQ(Tables().res[0].slotMap[0], 0);
  EXPECT_EQ(r.mvipStream, kNone);
  EXPECT_EQ(r.resourceStream, kNone);
}

TEST_F(Mvip, NothingToRestoreAndTheNextBusPair) {
  for (int s = 0; s < 32; ++s) Tables().mvipSlotMap[0][s] = 1;
  CallRecord& r = Call(6, 1, 2, 5);
  g_queryAnswer = {1, 3, 5, 0, 0, 0, 0, 0};  // mode 0: nothing to restore
  ASSERT_TRUE(gbConfigMVIP(r));
  EXPECT_EQ(r.mvipStream, 2);
  EXPECT_EQ(r.mvipSlot, 0);
  requests.clear();
  gbRestoreMVIP(r);
  ASSERT_EQ(requests.size(), 2u) << "only the modem board's two outputs";
  EXPECT_EQ(requests[0].block, (Words{36, 0, 2, 0, 0, 1, 6, 0, 0}));
  EXPECT_EQ(requests[1].block, (Words{36, 1, 7, 0, 0, 0, 3, 0, 0}));
}

TEST_F(Mvip, ClockMasterElection) {
  Records& t = Tables();
  t.res[1] = t.res[0];
  t.res[1].index = 1;
  t.res[1].adapter = 3;
  t.resCount = 2;
  ASSERT_TRUE(bInitMVIPClock());
  EXPECT_EQ(t.clockMaster, 0);
  // The others take the clock: resource card 1 and the network-only cards 0 and 1.
  std::vector<std::pair<DWORD, DWORD>> clocks;
  for (const auto& q : requests) clocks.push_back({q.board, q.block[2]});
  EXPECT_EQ(clocks, (std::vector<std::pair<DWORD, DWORD>>{{2, 4}, {3, 3}, {0, 3}, {1, 3}}));

  // A bad clock status moves the master to card 1.
  requests.clear();
  g_clockStatus = 1;
  vMonitorMVIPClock();
  EXPECT_EQ(t.clockMaster, 1);
  EXPECT_TRUE(Traced("[vMonitorMVIPClock] : bad clock status 0x1 on Board 2\n"));

  // Only card 0 shared and refusing: no master, the service goes on.
  t.res[1].shared = 0;
  t.clockMaster = kNone;
  g_refuseMaster = {2};
  g_refusal = 202;
  lines.clear();
  EXPECT_FALSE(bInitMVIPClock());
  EXPECT_TRUE(Traced("[bInitMVIPClock] : MvipIoctl failed on Board 2 (return 202)\n")) << "the result, not the last error";
  EXPECT_TRUE(Traced("[bInitMVIPClock] : no card can provide the MVIP clock!!!\n"));
  t.clockMaster = 0;
  EXPECT_FALSE(gbNewMVIPClock());
  EXPECT_EQ(t.clockMaster, kNone);
  EXPECT_TRUE(Traced("[gbNewMVIPClock] : no card can provide the MVIP clock!!!\n"));
}

}  // namespace
