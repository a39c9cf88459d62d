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

// The default machine's card 0 as plug and play names it.
constexpr const char* kCard0 = "PCI\\VEN_11F4&DEV_9003&SUBSYS_00000000&REV_00\\3&11F4&0&00";

void ASecondStartBringsTheSetupForward(const char* windowManager) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (access(windowManager, X_OK) != 0)
    GTEST_SKIP() << "no window manager to run: " << windowManager << " is not installed (scripts/install-deps)";
  ASSERT_TRUE(server.ok());
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
  // Requests of the test that meet a window going away (the second
  // program's) are passed over: the checks say what is missing.
  struct PassOver {
    int (*before)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ~PassOver() { XSetErrorHandler(before); }
  } passOver;
  // The pointer rests in a corner, away from every window (twm gives the
  // keyboard to the window the pointer enters).
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 1015, 760);
  orbtest::WindowManager wm(windowManager, server.name(), d);
  ASSERT_TRUE(wm.ready()) << "the window manager did not start";
  const bool askWindowManager = std::string(windowManager) == orbtest::kOpenbox;

  orb::test::TempMachineRoot root;
  unsetenv("DISPLAY");
  orb::test::Program host;
  ASSERT_TRUE(host.Start({ORB_KERNEL_HOST, "--default-machine"}));
  ASSERT_TRUE(orb::test::Eventually(
      [&] { return host.Out().find("kernel host: running") != std::string::npos || host.Ended(); },
      std::chrono::seconds(120)))
      << host.Out() << host.Err();
  ASSERT_FALSE(host.Ended()) << host.Out() << host.Err();

  orb::test::ProgramOptions onTheDesktop = orb::test::kErrorsWithOutput;
  onTheDesktop.set = {"DISPLAY=" + server.name()};
  orb::test::Program setup;
  ASSERT_TRUE(setup.Start({CONTROL_PROGRAM, "ORBSET.CPL"}, onTheDesktop));
  Window shown = 0;
  ASSERT_TRUE(orb::test::Eventually([&] { return (shown = orbtest::WindowOfProcess(d, setup.pid())) || setup.Ended(); }))
      << setup.Out();
  ASSERT_NE(shown, 0u) << setup.Out();
  const std::string holder = "orb-control (process " + std::to_string(setup.pid()) + ")";

  // Another client's window covers the setup's and has the keyboard.
  const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 768, 0, 0, 0xFFFFFF);
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize;
  hints->width = 1024;
  hints->height = 768;
  XSetWMNormalHints(d, other, hints);
  XFree(hints);
  XMapWindow(d, other);
  const Window clock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSync(d, False);
  ASSERT_TRUE(orb::test::Eventually([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, other, &a) && a.map_state == IsViewable;
  })) << "the window manager does not show the other client's window";
  auto cover = [&] {
    orbtest::GiveKeyboard(d, other, clock, askWindowManager);
    return orb::test::Eventually(
        [&] { return orbtest::InFront(d, other, shown) && orbtest::FocusOf(d) == other; });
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
    ASSERT_TRUE(cover()) << "the other client's window is not in front with the keyboard: in front "
                         << orbtest::InFront(d, other, shown) << ", the keyboard with " << orbtest::FocusOf(d)
                         << " (the setup's " << shown << ", the other client's " << other << ")";
    std::string out;
    EXPECT_EQ(orb::test::RunProgram(second.command, &out, onTheDesktop), 1) << out;
    EXPECT_EQ(out, second.says);
    EXPECT_TRUE(orb::test::Eventually(
        [&] { return orbtest::InFront(d, shown, other) && orbtest::FocusOf(d) == shown; }))
        << "in front: " << orbtest::InFront(d, shown, other) << ", the keyboard with " << orbtest::FocusOf(d)
        << " (the setup's " << shown << ", the other client's " << other << ")";
  }

  EXPECT_EQ(host.Stop(), 0) << host.Out() << host.Err();
  EXPECT_EQ(setup.Wait(), 1) << setup.Out();
}

TEST(ControlPanelOnTheMachine, ASecondStartBringsTheSetupForwardUnderOpenbox) {
  ASecondStartBringsTheSetupForward(orbtest::kOpenbox);
}

TEST(ControlPanelOnTheMachine, ASecondStartBringsTheSetupForwardUnderTwm) {
  ASecondStartBringsTheSetupForward(orbtest::kTwm);
}

}  // namespace
