// The adapter setup when its machine stops under it: the applet run as the
// control panel runs it (in a process of its own, its windows in memory,
// closing with its machine) on the default machine, whose kernel host is a
// process of its own that stops while an Apply is under way.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "applet/orbset.h"
#include "applet/orbset_res.h"
#include "setuplib/sys.h"
#include "testsupport/eventually.h"
#include "testsupport/installed_machine.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "ui/commctrl.h"
#include "ui/driver.h"
#include "ui/session.h"
#include "ui/user.h"
#include "win32/module.h"
#include "win32/registry.h"

namespace {

namespace drv = orb::ui::driver;

pid_t g_host = -1;  // the machine's kernel host, which the seam stops

// Steps in after the first value of the card key that the Apply writes
// (its card type): the machine stops there, and the Apply goes on once the
// program knows that its machine has stopped.
void StopTheMachineHere(const char* value) {
  if (std::strcmp(value, "CardType") != 0) return;
  orb::registry::SetWriteSeam(nullptr);
  ::kill(g_host, SIGTERM);
  orb::test::Eventually([] { return orb::ui::EndingBetweenMessages(); });
}

// The setup, as the control panel runs it, told to close with its machine:
// card 1's MVIP sharing turned off in its adapter dialog, then Apply, which
// writes the card key value after value. The program ends once the Apply's
// message is handled; coming back from here is a failure.
void ApplyWhileTheMachineStops() {
  orb::win32::RegisterModuleFile("DIALPLAN.DLL", ORB_DIALPLAN_MODULE);
  if (!orb::ui::CloseWithMachine("orb-control: ORBSET.CPL")) {
    std::fputs("no watch on the machine\n", stderr);
    return;
  }
  std::thread([] { CPlApplet(nullptr, CPL_DBLCLK, 0, 0); }).detach();
  HWND window = drv::WaitForWindow({-1, "", "WAN Setup"}, 20000);
  if (!window || !drv::SelectListItem(drv::FindById(window, IDC_MAIN_ADAPTER), "[1] K510-2P-PRI")) {
    std::fputs("no setup window with card 1\n", stderr);
    return;
  }
  drv::Settle(window);
  HWND tree = drv::FindById(window, IDC_MAIN_TREE);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeView_GetRoot(tree)));
  drv::Settle(window);
  drv::Click(drv::FindById(window, IDC_MAIN_PROPERTIES));
  HWND dialog = drv::WaitForWindow({-1, "", "Adapter [1] Properties"}, 10000);
  if (!dialog || drv::CheckState(drv::FindById(dialog, IDC_ADAPTER_MVIP)) != BST_CHECKED) {
    std::fputs("no adapter dialog sharing the MVIP bus\n", stderr);
    return;
  }
  drv::Click(drv::FindById(dialog, IDC_ADAPTER_MVIP));
  drv::Click(drv::FindById(dialog, IDOK));
  drv::WaitGone(dialog);
  drv::Settle(window);
  orb::registry::SetWriteSeam(StopTheMachineHere);
  drv::Click(drv::FindById(window, IDC_MAIN_APPLY));
  orb::test::Eventually([] { return false; }, std::chrono::seconds(60));
  std::fputs("the setup did not close with its machine\n", stderr);
}

DWORD CardValue(DWORD card, const char* name) {
  HKEY key;
  DWORD value = 0xFFFFFFFF, type = 0, size = sizeof value;
  const std::string path = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(card);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

// An Apply under way when the machine stops is whole in the registry: the
// program ends once its message is handled, not between two of its writes.
TEST(SetupOnAStoppingMachine, AnApplyUnderWayIsWholeInTheRegistry) {
  orb::test::TempMachineRoot root;
  unsetenv("DISPLAY");
  orb::test::Program host;
  ASSERT_TRUE(orb::test::StartDefaultMachineHost(host, ORB_KERNEL_HOST)) << host.Out() << host.Err();
  g_host = host.pid();

  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(ApplyWhileTheMachineStops(), ::testing::ExitedWithCode(1),
              "orb-control: ORBSET.CPL: the machine has stopped \\(its kernel host, process " +
                  std::to_string(g_host) + ", ended\\): closing");
  EXPECT_EQ(host.Wait(), 0) << host.Out() << host.Err();
  // The card key's values, written one after the other, the last included.
  EXPECT_EQ(CardValue(1, "CardType"), 0x9013u);
  EXPECT_EQ(CardValue(1, "ShareOnMVIP"), 0u) << "the Apply was cut between two of its writes";
}

}  // namespace
