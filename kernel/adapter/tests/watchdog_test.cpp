#include "adapter_fixture.h"

namespace orb::adp::test {
namespace {

using Lines = std::vector<std::string>;

const char kExpired[] = "<SYS> [MGRErrorTask] Watchdog Timer Expired";

class Watchdog : public AdapterTest {
 protected:
  // The runtime's 20 ms tick, given by hand: 3000 ticks are the watchdog's
  // 60 s. The machine's clock stays where it is, so a thread waiting on it
  // stays put.
  static void TickOnePeriod() {
    for (ULONG i = 0; i < kWatchdogPeriodMs / rtm::kTickMs; ++i) TickTimer();
  }
  // One whole round; a reset in it gets the clock it waits for. Then the
  // boards have their period to answer the heartbeat.
  static void Round() {
    ULONG before = WatchdogRounds();
    TickOnePeriod();
    ASSERT_TRUE(PumpUntil([&] { return WatchdogRounds() > before; }));
    for (ULONG slot = 0; slot < board::BoardCount(); ++slot) board::Quiesce(slot);
  }
  static ULONG Heartbeats(ULONG slot) {
    board::Quiesce(slot);
    return board::CountersOf(slot).heartbeats;
  }
  static Bytes Signature(ULONG slot) {
    UCHAR* ram = board::Ram(slot);
    return Bytes(ram + 0x2108, ram + 0x210C);
  }
};

TEST_F(Watchdog, BothAdaptersGetTheHeartbeatAndAnUnansweredOneIsResetOnTheSecondRoundThenEveryRound) {
  ULONG a0 = AddBoard(), a1 = AddBoard();
  StartAll();
  ASSERT_EQ(Open(a0), 0u);
  ASSERT_EQ(Open(a1), 0u);
  board::Faults deaf;
  deaf.ignoreHeartbeat = true;
  board::SetFaults(a0, deaf);

  Round();
  EXPECT_TRUE(BoardRegister(a0, 0x60) & 4);  // asked, never answered
  EXPECT_EQ(Heartbeats(a1), 1u);
  EXPECT_TRUE(Printed().empty());

  Round();
  EXPECT_EQ(Printed(), (Lines{kExpired, "Reset Adapter 0 Diag = 0x80000102"}));
  EXPECT_EQ(board::CountersOf(a0).boots, 2u);
  EXPECT_EQ(MGRAdapterCheck(a0), 0u);
  EXPECT_EQ(CountOf(MGR_ADAPTER_ACTIVE), 3u);  // two opens and the reopen
  EXPECT_EQ(Heartbeats(a1), 2u);
  EXPECT_EQ(board::CountersOf(a1).boots, 1u);
  // The reset board showed "RDY!" in this round: it is asked at once, so a
  // board that hangs again is found at the next round.
  EXPECT_TRUE(BoardRegister(a0, 0x60) & 4);

  // A board that never answers is reset at every round.
  Round();
  EXPECT_EQ(Printed(), (Lines{kExpired, "Reset Adapter 0 Diag = 0x80000102", kExpired,
                              "Reset Adapter 0 Diag = 0x80000102"}));
  EXPECT_EQ(board::CountersOf(a0).boots, 3u);
  Round();
  EXPECT_EQ(Printed().size(), 6u);
  EXPECT_EQ(board::CountersOf(a0).boots, 4u);
  EXPECT_EQ(Heartbeats(a1), 4u);
  EXPECT_EQ(board::CountersOf(a1).boots, 1u);
}

TEST_F(Watchdog, NoResetOnErrorLeavesTheFailedAdapterAsItIs) {
  ULONG slot = AddBoard();
  StartAll();
  Settings s = SettingsOf(slot);
  s.noResetOnError = 1;
  ASSERT_EQ(Open(slot, s), 0u);
  board::Faults deaf;
  deaf.ignoreHeartbeat = true;
  board::SetFaults(slot, deaf);
  Round();
  Round();
  EXPECT_EQ(Printed(), (Lines{kExpired}));
  EXPECT_EQ(Signature(slot), (Bytes{0x80, 0x00, 0x01, 0x02}));
  // Found failed at every later round (the signature is no longer "RDY!"),
  // and still not reset.
  Round();
  Round();
  EXPECT_EQ(Printed(), (Lines{kExpired}));
  EXPECT_EQ(board::CountersOf(slot).boots, 1u);
  EXPECT_EQ(MGRAdapterCheck(slot), 0u);
  EXPECT_EQ(MGRAdapterReset(slot), 0u);
  EXPECT_EQ(board::CountersOf(slot).boots, 1u);
}

TEST_F(Watchdog, ARoundWithoutOpenAdaptersTouchesNoRegister) {
  ULONG slot = AddBoard();
  StartAll();
  ASSERT_EQ(Open(slot), 0u);
  Close(slot);
  ULONG stray = orb::kernel::StrayPortAccesses();
  // The second round only comes when the first armed the timer again.
  Round();
  Round();
  EXPECT_EQ(BoardRegister(slot, 0x60), 0u);
  EXPECT_EQ(orb::kernel::StrayPortAccesses(), stray);
  EXPECT_EQ(board::CountersOf(slot).boots, 1u);
  EXPECT_TRUE(Printed().empty());
}

TEST_F(Watchdog, AnAdapterClosedDuringARoundGetsNoHeartbeat) {
  ULONG a0 = AddBoard(), a1 = AddBoard();
  StartAll();
  ASSERT_EQ(Open(a0), 0u);
  ASSERT_EQ(Open(a1), 0u);
  ULONG stray = orb::kernel::StrayPortAccesses();
  ULONG before = WatchdogRounds();
  {
    // Adapter 1 is busy: the round has found adapter 0 ready and waits.
    std::unique_lock<std::recursive_mutex> busy(Record(a1)->Serial);
    TickOnePeriod();
    ASSERT_TRUE(Eventually([&] { return SerialWaiters(a1) == 1; }));
    Close(a0);
  }
  ASSERT_TRUE(PumpUntil([&] { return WatchdogRounds() > before; }));
  EXPECT_EQ(Heartbeats(a0), 0u);
  EXPECT_EQ(BoardRegister(a0, 0x60) & 4, 0u);
  EXPECT_EQ(orb::kernel::StrayPortAccesses(), stray);
  EXPECT_EQ(Heartbeats(a1), 1u);
}

TEST_F(Watchdog, ARoundWaitsForAResetInProgressAndThenFindsTheBoardRunning) {
  ULONG slot = AddBoard();
  StartAll();
  ASSERT_EQ(Open(slot), 0u);
  std::atomic<bool> done{false};
  std::thread reset([&] {
    EXPECT_EQ(MGRAdapterReset(slot), 0u);
    done = true;
  });
  orb::clk::AwaitTimedWaiters(1);  // the reset holds the adapter and waits a tick
  ULONG before = WatchdogRounds();
  TickOnePeriod();
  ASSERT_TRUE(Eventually([&] { return SerialWaiters(slot) == 1; }));
  EXPECT_EQ(Heartbeats(slot), 0u);
  ASSERT_TRUE(PumpUntil([&] { return done && WatchdogRounds() > before; }));
  reset.join();
  // The round looked at the board only after the reset had booted it.
  EXPECT_EQ(Printed(), (Lines{"Reset Adapter 0 Diag = 0x52445921"}));
  EXPECT_EQ(board::CountersOf(slot).boots, 2u);
  EXPECT_EQ(Heartbeats(slot), 1u);
  EXPECT_EQ(MGRAdapterCheck(slot), 0u);
}

class WatchdogRace : public Watchdog {
 protected:
  // While the round resets an adapter whose heartbeat went unanswered, op
  // comes from elsewhere: it waits until the round's reset is done.
  void Race(ULONG (*op)(ULONG), const Lines& printed, ULONG boots, ULONG check) {
    ULONG slot = AddBoard();
    StartAll();
    ASSERT_EQ(Open(slot), 0u);
    board::Faults deaf;
    deaf.ignoreHeartbeat = true;
    board::SetFaults(slot, deaf);
    Round();
    ULONG before = WatchdogRounds();
    TickOnePeriod();
    orb::clk::AwaitTimedWaiters(1);  // the round's reset holds the adapter and waits a tick
    std::atomic<bool> done{false};
    std::thread other([&] {
      EXPECT_EQ(op(slot), 0u);
      done = true;
    });
    ASSERT_TRUE(Eventually([&] { return SerialWaiters(slot) == 1; }));
    EXPECT_EQ(board::CountersOf(slot).boots, 1u);
    ASSERT_TRUE(PumpUntil([&] { return done && WatchdogRounds() > before; }));
    other.join();
    EXPECT_EQ(Printed(), printed);
    EXPECT_EQ(board::CountersOf(slot).boots, boots);
    EXPECT_EQ(MGRAdapterCheck(slot), check);
  }
};

TEST_F(WatchdogRace, AResetWaitsForTheRoundsResetAndResetsTheRunningBoard) {
  Race(MGRAdapterReset, {kExpired, "Reset Adapter 0 Diag = 0x80000102", "Reset Adapter 0 Diag = 0x52445921"}, 3, 0);
}

TEST_F(WatchdogRace, ACloseWaitsForTheRoundsResetAndClosesTheRunningBoard) {
  Race(MGRAdapterClose, {kExpired, "Reset Adapter 0 Diag = 0x80000102"}, 2, 0xFFFF);
}

TEST_F(Watchdog, AFullRingIsResetOnceByThePostedRequest) {
  ULONG slot = AddBoard();
  StartAll();
  ASSERT_EQ(Open(slot), 0u);
  UCHAR* ram = board::Ram(slot);
  // The send path found the ring full: it wrote its failure word and posted
  // the request.
  ram[0x2108] = 0x80;
  ram[0x2109] = 0x00;
  ram[0x210A] = 0x01;
  ram[0x210B] = 0x04;
  Prim* p = AllocPrim();
  ASSERT_NE(p, nullptr);
  p->Code = kResetRequest;
  p->Session = static_cast<USHORT>(slot);
  p->Data = nullptr;
  SendPrim(WatchdogQueue(), p);
  ASSERT_TRUE(PumpUntil([&] { return CountOf(MGR_ADAPTER_ACTIVE) == 2; }));
  EXPECT_EQ(Printed(), (Lines{"Reset Adapter 0 Diag = 0x80000104"}));
  EXPECT_EQ(board::CountersOf(slot).boots, 2u);
  // The next round finds the board running.
  Round();
  EXPECT_EQ(Printed().size(), 1u);
  EXPECT_EQ(Heartbeats(slot), 1u);
}

}  // namespace
}  // namespace orb::adp::test
