// The adapter probe end to end: the kernel host runs in this process with
// the default machine's three boards and the host-API driver; the client
// reaches them through the host-API library.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "testsupport/default_machine.h"
#include "testsupport/machine_root.h"
#include "testsupport/paced_clock.h"
#include "gt4client/cards.h"

namespace {

using namespace hostapitest;

// The probe waits for each answer on the machine's clock, which keeps the
// real clock's pace while the machine works: a loaded machine may answer far
// later than a user's machine does, so the tests give it a wait that only a
// silent board runs out.
constexpr DWORD kLoadedMachineWait = 60000;

class ProbeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProbeWait(kLoadedMachineWait);
    ASSERT_EQ(machine.Start(), "");
  }
  void TearDown() override {
    CloseHostApi();
    machine.Stop();
    SetProbeWait(0);
  }
  ULONG SlotOf(ULONG card) {
    for (const auto& b : orb::host::Boards())
      if (b.card == card) return b.slot;
    return ~0u;
  }

  orb::test::TempMachineRoot root;
  // The machine runs in this process alone: a wait it has nothing else to
  // do in (a silent board's) passes on the paced virtual clock.
  orb::test::PacedClock pacedClock;
  DefaultMachine machine;
};

TEST_F(ProbeMachine, PresentAbsentInactiveAndSilentAdapters) {
  EXPECT_EQ(8, EnumAdapters(nullptr));
  CardEntry* t = CardTable();
  const int types[3] = {0x9003, 0x9013, 0x9033};
  const char* names[3] = {"K510-4P-BRI-ST", "K510-2P-PRI", "K511-2P-PRI"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(types[i], t[i].Type) << i;
    EXPECT_STREQ(names[i], t[i].Name) << i;
    EXPECT_EQ(DWORD{PROBE_ANSWERED}, t[i].ProbeStatus) << i;
    EXPECT_NE(0u, t[i].Serial) << i;
  }
  EXPECT_EQ(0x00012340u, t[0].Serial);
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(DWORD{PROBE_USER_REFUSED}, t[i].ProbeStatus) << i;
    // The manager refuses an index without a board as absent (an invalid
    // adapter); a stopped board below is inactive.
    EXPECT_EQ(MGR_ERR_INVALID_ADAPTER, t[i].Cause) << i;
    EXPECT_FALSE(t[i].Selectable()) << i;
    EXPECT_EQ(-1, t[i].Type) << i;
  }

  // Adapter 1 stopped through the manager's control device: inactive.
  ASSERT_TRUE(ControlAdapter(IOCTL_STOP_ADAPTER, 1));
  ASSERT_TRUE(machine.WaitForAdapterEvent(1, MGR_ADAPTER_INACT));
  EXPECT_EQ(8, EnumAdapters(nullptr));
  EXPECT_EQ(DWORD{PROBE_USER_REFUSED}, t[1].ProbeStatus);
  EXPECT_EQ(MGR_ERR_ADAPTER_INACT, t[1].Cause);
  EXPECT_FALSE(t[1].Selectable());
  EXPECT_EQ(DWORD{PROBE_ANSWERED}, t[2].ProbeStatus);

  // Adapter 2 takes requests and answers none: the probe ends there (after
  // a shorter wait, which the answers before it still have time for).
  SetProbeWait(1500);
  orb::board::Faults silent;
  silent.neverAnswer = true;
  orb::board::SetFaults(SlotOf(2), silent);
  EXPECT_EQ(2, EnumAdapters(nullptr));
  EXPECT_EQ(DWORD{PROBE_NOT_PROBED}, t[2].ProbeStatus);
  EXPECT_FALSE(t[2].Selectable());
  EXPECT_EQ(DWORD{PROBE_ANSWERED}, t[0].ProbeStatus);
}

// A loaded machine: the board's answers leave well after the probe's usual
// wait. With the wait set longer they are still taken.
TEST_F(ProbeMachine, ABoardThatAnswersLateIsAnsweredWhenTheWaitIsLonger) {
  orb::board::Faults slow;
  slow.answerDelayMs = 700;
  orb::board::SetFaults(SlotOf(0), slow);
  EXPECT_EQ(8, EnumAdapters(nullptr));
  EXPECT_EQ(DWORD{PROBE_ANSWERED}, CardTable()[0].ProbeStatus);
  EXPECT_EQ(0x00012340u, CardTable()[0].Serial);
}

}  // namespace
