// The applet's main window on an X server (Xvfb), on the default machine with
// its kernel host running in this process: the window of the K510 T1/E1 card
// as drawn, compared with the kept picture (the one the README shows).
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/pictures.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "applet/mainwnd.h"
#include "machine_fixture.h"
#include "applet/orbset.h"
#include "setuplib/sys.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/user.h"
#include "win32/file.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

namespace {

namespace drv = orb::ui::driver;

TEST(MainWindowOnXvfb, TheT1E1CardAsDrawn) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  orbset_test::WriteMachine({orbset_test::kKernelIdent, orbset_test::kIsdnIdent, orbset_test::kLeasedIdent});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(orb::host::Start());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));

  std::atomic<bool> done{false};
  std::thread applet([&] {
    CPlApplet(nullptr, CPL_DBLCLK, 0, 0);
    done = true;
  });
  HWND window = drv::WaitForWindow({-1, "", "WAN Setup"}, 20000);
  EXPECT_TRUE(window);
  if (window) {
    EXPECT_TRUE(orb::test::Eventually([&] { return orb::ui::display::XWindowOf(window) != 0; }));
    EXPECT_TRUE(drv::SelectListItem(drv::FindById(window, IDC_MAIN_ADAPTER), "[1] K510-2P-PRI"));
    drv::Settle(window);
    orb::test::ExpectPicture({ORB_TEST_PICTURES, ORB_TEST_DRAWN}, "wan_setup", window);
    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
  }
  EXPECT_TRUE(orb::test::Eventually([&] { return done.load(); }));
  applet.join();
  orb::ui::display::Stop();
  CFGDetach();
  orb::host::Stop();
}

}  // namespace
