// The adapter setup through the control panel on a running machine (the
// kernel host program on the default machine, no display: the setup's
// windows are in memory): a second setup started while the first is open
// says who has it open and ends; when the machine stops, the open setup
// says so and closes instead of outliving it. On a desktop (Xvfb with
// Openbox or twm), a second setup or a property sheet of an adapter started
// while the setup is open brings the setup's window to the front, with the
// keyboard, before it ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/setup_lock.h"
#include "testsupport/eventually.h"
#include "testsupport/installed_machine.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/window_manager.h"

namespace {

// The kernel host program on the default machine, without a display.
void StartMachine(orb::test::Program* host) {
  unsetenv("DISPLAY");
  ASSERT_TRUE(orb::test::StartDefaultMachineHost(*host, ORB_KERNEL_HOST)) << host->Out() << host->Err();
}

TEST(ControlPanelOnTheMachine, ASecondSetupSaysWhoHasItOpenAndTheSetupClosesWithItsMachine) {
  orb::test::TempMachineRoot root;
  orb::test::Program host;
  ASSERT_NO_FATAL_FAILURE(StartMachine(&host));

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

// The default machine's card 0 as plug and play names it.
constexpr const char* kCard0 = "PCI\\VEN_11F4&DEV_9003&SUBSYS_00000000&REV_00\\3&11F4&0&00";

class ControlPanelOnADesktop : public ::testing::TestWithParam<const char*> {};

TEST_P(ControlPanelOnADesktop, ASecondStartBringsTheSetupForward) {
  orbtest::Desktop desktop(GetParam());
  if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
  ASSERT_TRUE(desktop.ready());
  Display* d = desktop.display();
  orb::test::TempMachineRoot root;
  orb::test::Program host;
  ASSERT_NO_FATAL_FAILURE(StartMachine(&host));

  orb::test::ProgramOptions onTheDesktop = orb::test::kErrorsWithOutput;
  onTheDesktop.set = {"DISPLAY=" + desktop.name()};
  orb::test::Program setup;
  ASSERT_TRUE(setup.Start({CONTROL_PROGRAM, "ORBSET.CPL"}, onTheDesktop));
  Window shown = 0;
  ASSERT_TRUE(orb::test::Eventually([&] { return (shown = orbtest::WindowOfProcess(d, setup.pid())) || setup.Ended(); }))
      << setup.Out();
  ASSERT_NE(shown, 0u) << setup.Out();
  const std::string holder = "orb-control (process " + std::to_string(setup.pid()) + ")";

  // Another client's window covers the setup's and has the keyboard.
  const Window other = orbtest::ShowOwnWindow(d, 0, 0, 1024, 768);
  ASSERT_NE(other, 0u) << "the window manager does not show the other client's window";
  const Window clock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto inFront = [&](Window upper, Window lower) {
    return orb::test::Eventually(
        [&] { return orbtest::InFront(d, upper, lower) && orbtest::FocusOf(d) == upper; });
  };

  const struct {
    std::vector<std::string> command;
    std::string says;
  } seconds[] = {
      {{CONTROL_PROGRAM, "ORBSET.CPL"},
       "orb-control: ORBSET.CPL: the adapter setup is already open in " + holder + "\n"},
      {{ORB_DEVPROPS_PROGRAM, kCard0},
       "orb-devprops: the adapter setup is open in " + holder + ": close it to see the pages of " + kCard0 + "\n"},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.command[0]);
    orbtest::GiveKeyboard(d, other, clock, desktop.asksWindowManager());
    ASSERT_TRUE(inFront(other, shown)) << "the other client's window is not in front with the keyboard: in front "
                                       << orbtest::InFront(d, other, shown) << ", the keyboard with "
                                       << orbtest::FocusOf(d) << " (the setup's " << shown << ", the other client's "
                                       << other << ")";
    std::string out;
    EXPECT_EQ(orb::test::RunProgram(second.command, &out, onTheDesktop), 1) << out;
    EXPECT_EQ(out, second.says);
    EXPECT_TRUE(inFront(shown, other)) << "in front: " << orbtest::InFront(d, shown, other) << ", the keyboard with "
                                       << orbtest::FocusOf(d) << " (the setup's " << shown << ", the other client's "
                                       << other << ")";
  }

  EXPECT_EQ(host.Stop(), 0) << host.Out() << host.Err();
  EXPECT_EQ(setup.Wait(), 1) << setup.Out();
}

// Under a window manager that takes requests to activate windows (Openbox)
// and one that does not (twm).
INSTANTIATE_TEST_SUITE_P(WindowManagers, ControlPanelOnADesktop, ::testing::Values(orbtest::kOpenbox, orbtest::kTwm),
                         [](const ::testing::TestParamInfo<const char*>& info) { return orbtest::Named(info.param); });

}  // namespace
