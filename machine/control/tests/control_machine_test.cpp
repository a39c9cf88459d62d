// The adapter setup through the control panel on a running machine (the
// kernel host program on the default machine, no display: the setup's
// windows are in memory): a second setup started while the first is open
// says who has it open and ends; when the machine stops, the open setup
// says so and closes instead of outliving it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "host/setup_lock.h"
#include "testsupport/eventually.h"
#include "testsupport/installed_machine.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"

namespace {

TEST(ControlPanelOnTheMachine, ASecondSetupSaysWhoHasItOpenAndTheSetupClosesWithItsMachine) {
  orb::test::TempMachineRoot root;
  unsetenv("DISPLAY");
  orb::test::Program host;
  ASSERT_TRUE(orb::test::StartDefaultMachineHost(host, ORB_KERNEL_HOST)) << host.Out() << host.Err();

  orb::test::Program first;
  ASSERT_TRUE(first.Start({CONTROL_PROGRAM, "ORBSET.CPL"}));
  const std::string holder = "orb-control (process " + std::to_string(first.pid()) + ")";
  ASSERT_TRUE(orb::test::Eventually([&] { return orb::host::SetupLockHolder() == holder || first.Ended(); }))
      << orb::host::SetupLockHolder() << "\n" << first.Out() << first.Err();
  ASSERT_FALSE(first.Ended()) << first.Out() << first.Err();

  std::string out;
  const int status = orb::test::RunProgram({CONTROL_PROGRAM, "ORBSET.CPL"}, &out, orb::test::kErrorsWithOutput);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out, "orb-control: ORBSET.CPL: the adapter setup is already open in " + holder + "\n");

  const std::string hostPid = std::to_string(host.pid());
  EXPECT_EQ(host.Stop(), 0) << host.Out() << host.Err();
  EXPECT_EQ(first.Wait(), 1) << first.State() << first.Out() << first.Err();
  EXPECT_EQ(first.Err(), "orb-control: ORBSET.CPL: the machine has stopped (its kernel host, process " + hostPid +
                             ", ended): closing\n");
  EXPECT_EQ(orb::host::SetupLockHolder(), "") << "the lock is free again";
}

}  // namespace
