#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  int group = 0;  // the SWDEVIOCTLS call that carried it (0: alone)
};
std::vector<Request>* g_requests = nullptr;
Words g_queryAnswer;            // what QUERY_OUTPUT answers (entry words)
DWORD g_clockStatus = 0;        // what command 514 answers
std::vector<DWORD> g_refuseMaster;  // boards refusing clock mode 4
DWORD g_refusal = 201;
std::vector<Words> g_refuseSet;  // switch entries the boards refuse (their eight words)
bool g_refuseQuery = false;
int g_groups = 0;
// Each board's switch as the outputs it set leave it: output (bus, stream,
// slot) -> its source (bus, stream, slot); a disabled output has none.
using Switch = std::map<Words, Words>;
std::map<DWORD, Switch> g_switch;

DWORD FakeIoctl(DWORD board, DWORD command, SWDEVIOCTL_PARMS* block) {
  Words copy;
  if (command == MVIP95_CMD_SET_OUTPUT || command == MVIP95_CMD_QUERY_OUTPUT) copy.assign(block, block + 9);
  if (command == MVIP95_CMD_CONFIG_BOARD_CLOCK) copy.assign(block, block + 4);
  g_requests->push_back({board, command, copy});
  if (command == MVIP95_CMD_QUERY_OUTPUT && g_refuseQuery) return 6;
  if (command == MVIP95_CMD_QUERY_OUTPUT) std::copy(g_queryAnswer.begin(), g_queryAnswer.end(), block + 1);
  if (command == MVIP_CMD_CLOCK_STATUS) block[0] = g_clockStatus;
  if (command == MVIP95_CMD_CONFIG_BOARD_CLOCK && block[2] == 4 &&
      std::find(g_refuseMaster.begin(), g_refuseMaster.end(), board) != g_refuseMaster.end()) {
    SetLastError(5);  // the last error is not the result
    return g_refusal;
  }
  if (command == MVIP95_CMD_SET_OUTPUT &&
      std::find(g_refuseSet.begin(), g_refuseSet.end(), Words(block + 1, block + 9)) != g_refuseSet.end()) {
    return 5;
  }
  if (command == MVIP95_CMD_SET_OUTPUT) {
    const Words output(block + 1, block + 4);
    if (block[4] == 2) {
      g_switch[board][output] = Words(block + 5, block + 8);
    } else {
      g_switch[board].erase(output);
    }
  }
  return 0;
}

DWORD FakeIoctls(SWDEV_COMMAND* commands, DWORD count) {
  ++g_groups;
  DWORD first = 0;
  for (DWORD i = 0; i < count; ++i) {
    commands[i].Result = FakeIoctl(commands[i].Board, commands[i].Command, commands[i].Block);
    g_requests->back().group = g_groups;
    if (!first) first = commands[i].Result;
  }
  return first;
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
    MvipIoctls() = &FakeIoctls;
    g_refuseSet.clear();
    g_refuseQuery = false;
    g_switch.clear();
    g_groups = 0;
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
    MvipIoctls() = nullptr;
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
  // Two exchanges: the query alone, then the four outputs of both boards together.
  std::vector<int> groups;
  for (const auto& q : requests) groups.push_back(q.group);
  EXPECT_EQ(groups, (std::vector<int>{0, 1, 1, 1, 1}));
  requests.clear();
  gbRestoreMVIP(r);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].block, (Words{36, 1, 1, 9, 2, 0, 5, 17, 0})) << "saved source back to the local output";
  EXPECT_EQ(requests[1].block, (Words{36, 0, 4, 17, 2, 1, 0, 9, 0})) << "local onto the saved stream's partner";
  // The modem board's two outputs of the join, disabled by their own words.
  EXPECT_EQ(requests[2].board, 2u);
  EXPECT_EQ(requests[2].block, (Words{36, 0, 0, 0, 0, 1, 6, 0, 0}));
  EXPECT_EQ(requests[3].block, (Words{36, 1, 7, 0, 0, 0, 1, 0, 0}));
  for (const auto& q : requests) EXPECT_EQ(q.group, 2) << "the undo's four requests go together";
  EXPECT_EQ(Tables().mvipSlotMap[0][0], 0);
  EXPECT_EQ(Tables().res[0].slotMap[0], 0);
  EXPECT_EQ(r.mvipStream, kNone);
  EXPECT_EQ(r.resourceStream, kNone);
}

// A refusal of one of the join's four outputs: the four go together whatever
// each answers; any refusal undoes the join, the undo's four together.
TEST_F(Mvip, ARefusedOutputOfTheJoin) {
  const Words a = {0, 1, 0, 2, 1, 0, 9, 0}, b = {1, 1, 9, 2, 0, 0, 0, 0}, c = {0, 0, 0, 2, 1, 6, 0, 0},
              d = {1, 7, 0, 2, 0, 1, 0, 0};
  struct Case {
    Words refused;
    const char* trace;
  } cases[] = {
      {a, "[gbConfigMVIP] : can't connect local S0-T9 to MVIP S1-T0\n"},
      {b, "[gbConfigMVIP] : can't connect MVIP S0-T0 to local S1-T9\n"},
      {c, "[gbConfigMVIP] : can't connect local S6-T0 to MVIP S0-T0\n"},
      {d, "[gbConfigMVIP] : can't connect MVIP S1-T0 to local S7-T0\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.trace);
    requests.clear();
    lines.clear();
    g_refuseSet = {k.refused};
    CallRecord& r = Call(5, 0, 0, 9);
    g_queryAnswer = {1, 1, 9, 2, 0, 5, 17, 0};
    EXPECT_FALSE(gbConfigMVIP(r));
    EXPECT_TRUE(Traced(k.trace));
    EXPECT_TRUE(Traced("[gbConfigMVIP] : return 0\n"));
    ASSERT_EQ(requests.size(), 9u) << "the query, the four outputs, then the undo's four";
    std::vector<Words> outputs;
    for (size_t i = 1; i < 5; ++i) outputs.push_back(Words(requests[i].block.begin() + 1, requests[i].block.end()));
    EXPECT_EQ(outputs, (std::vector<Words>{a, b, c, d}));
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(requests[i].group, requests[1].group);
    EXPECT_NE(requests[1].group, requests[5].group);
    for (size_t i = 5; i < requests.size(); ++i) EXPECT_EQ(requests[i].group, requests.back().group);
    EXPECT_EQ(Tables().mvipSlotMap[0][0], 0) << "nothing held";
    EXPECT_EQ(Tables().res[0].slotMap[0], 0);
    EXPECT_EQ(r.mvipStream, kNone);
    EXPECT_EQ(r.resourceStream, kNone);
  }
}

// A join one of whose five commands is refused: how the boards' switches,
// the call and the trace (the event log's messages among it) end, after the
// call's own undo too, whether the library carries commands together or each
// alone. A refused query stops the join before anything is set; a refused
// output undoes it: the line's former source back, the modem board's two
// outputs disabled (the network board's output onto the bus stays, as after
// any call).
TEST_F(Mvip, HowAJoinWithARefusedCommandEnds) {
  const Words query = {}, a = {0, 1, 0, 2, 1, 0, 9, 0}, b = {1, 1, 9, 2, 0, 0, 0, 0}, c = {0, 0, 0, 2, 1, 6, 0, 0},
              d = {1, 7, 0, 2, 0, 1, 0, 0};
  // Before the join: the line's output takes bus 0 stream 5 slot 17 and the
  // channel drives its partner; the modem board switches another slot.
  const Switch netBefore = {{{1, 1, 9}, {0, 5, 17}}, {{0, 4, 17}, {1, 0, 9}}};
  const Switch modemBefore = {{{1, 7, 3}, {0, 9, 3}}};
  Switch netWithBus = netBefore;
  netWithBus[{0, 1, 0}] = {1, 0, 9};
  const std::vector<std::string> joined = {"[gbConfigMVIP] : found MVIP slot 0 on MVIP stream 0\n",
                                           "[gbConfigMVIP] : found slot 0 on resource stream 6\n"};
  const std::vector<std::string> undone = {"[gbRestoreMVIP] : return 1\n", "[gbConfigMVIP] : return 0\n"};
  struct Case {
    std::vector<Words> refused;  // an empty entry: the query
    std::string error;
    Switch net;
    size_t modemCommandsAlone;  // what the modem board receives when each command goes alone
  } cases[] = {
      {{query}, "[gbConfigMVIP] : can't get current config on board 0 (stream 1-slot 9)\n", netBefore, 0},
      {{a}, "[gbConfigMVIP] : can't connect local S0-T9 to MVIP S1-T0\n", netBefore, 2},
      {{b}, "[gbConfigMVIP] : can't connect MVIP S0-T0 to local S1-T9\n", netWithBus, 2},
      {{c}, "[gbConfigMVIP] : can't connect local S6-T0 to MVIP S0-T0\n", netWithBus, 4},
      {{d}, "[gbConfigMVIP] : can't connect MVIP S1-T0 to local S7-T0\n", netWithBus, 4},
      // A modem output the board would refuse after a refused network one: only the first is told.
      {{b, d}, "[gbConfigMVIP] : can't connect MVIP S0-T0 to local S1-T9\n", netWithBus, 2},
  };
  for (bool together : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.error + (together ? "together" : "alone"));
      MvipIoctls() = together ? &FakeIoctls : nullptr;
      requests.clear();
      lines.clear();
      g_switch = {{0, netBefore}, {2, modemBefore}};
      g_refuseQuery = k.refused[0].empty();
      g_refuseSet = g_refuseQuery ? std::vector<Words>{} : k.refused;
      g_queryAnswer = {1, 1, 9, 2, 0, 5, 17, 0};
      CallRecord& r = Call(5, 0, 0, 9);
      r.savedStream = kNone;
      EXPECT_FALSE(gbConfigMVIP(r));
      // The call's end undoes what it still holds.
      if (r.mvipStream != kNone || r.resourceStream != kNone) gbRestoreMVIP(r);

      std::vector<std::string> expected;
      if (g_refuseQuery) {
        expected = {k.error};
      } else {
        expected = joined;
        expected.push_back(k.error);
        expected.insert(expected.end(), undone.begin(), undone.end());
      }
      EXPECT_EQ(lines, expected);
      EXPECT_EQ(g_switch[0], k.net);
      EXPECT_EQ(g_switch[2], modemBefore);
      EXPECT_EQ(Tables().mvipSlotMap[0][0], 0);
      EXPECT_EQ(Tables().res[0].slotMap[0], 0);
      EXPECT_EQ(r.mvipStream, kNone);
      EXPECT_EQ(r.resourceStream, kNone);
      EXPECT_EQ(r.savedStream, kNone);
      if (!together) {
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const Request& q) { return q.board == 2; }),
                  static_cast<long>(k.modemCommandsAlone));
      }
    }
  }
}

// A library without SWDEVIOCTLS: each command goes alone, in the same order.
TEST_F(Mvip, EachCommandAloneWhereTheLibraryCarriesNoneTogether) {
  MvipIoctls() = nullptr;
  CallRecord& r = Call(5, 0, 0, 9);
  g_queryAnswer = {1, 1, 9, 2, 0, 5, 17, 0};
  ASSERT_TRUE(gbConfigMVIP(r));
  gbRestoreMVIP(r);
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[4].block, (Words{36, 1, 7, 0, 2, 0, 1, 0, 0}));
  EXPECT_EQ(requests[8].block, (Words{36, 1, 7, 0, 0, 0, 1, 0, 0}));
  for (const auto& q : requests) EXPECT_EQ(q.group, 0);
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
