// The MVIP library as the service binds and frees it, against the default
// machine's boards (kernel host in this process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "cvntrunk/mvipswitch.h"
#include "gt4api/gt4api.h"
#include "win32/module.h"

namespace {

using namespace cvntrunk;

// The library's unload makes no host call (it runs under the loader lock):
// freeing it closes its client first.
TEST(MvipLibrary, FreeingItClosesItsHostApiClientFirst) {
  orb::test::TempMachineRoot root;
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  // The machine's installations open host-API clients of their own: the
  // counts are read once they have ended.
  ASSERT_TRUE(orb::test::Eventually(orb::host::ChildInstallationsEnded));
  GT4_HANDLE watcher = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(watcher, nullptr);
  GT4_STATUS_REC before{};
  ASSERT_TRUE(GT4GetStatus(watcher, &before, sizeof before));
  ASSERT_EQ(before.ActiveClients, 1) << "the installations' clients are closed";
  ASSERT_EQ(before.SessionsInUse, 0) << "the installations' sessions are closed";
  auto counts = [&](int more) {
    GT4_STATUS_REC s{};
    return GT4GetStatus(watcher, &s, sizeof s) && s.ActiveClients == before.ActiveClients + more &&
           s.SessionsInUse == before.SessionsInUse + more;
  };

  setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);
  ASSERT_TRUE(bInitMVIPDll());
  DWORD block[1] = {0};
  ASSERT_EQ(MvipIoctl()(2, MVIP_CMD_CLOCK_STATUS, block), 0u);
  EXPECT_TRUE(counts(1)) << "the library's client with card 2's session";
  vFreeMVIPDll();
  EXPECT_EQ(MvipIoctl(), nullptr);
  EXPECT_TRUE(counts(0)) << "the library's client was left open";

  GT4CloseClient(watcher);
  orb::host::Stop();
}

}  // namespace
