// CVNRASINST.DLL exports what the device installer calls, and nothing else;
// the configuration interface and the Call Setup it calls are ORBSET.CPL's
// and DIALPLAN.DLL's, imported from the libraries it is linked against.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(RasInstExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {"CVNWanCoInstall", "CVNWanPropPage", "ConfNDISWanNTProc"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_CVNRASINST_MODULE, ORB_CVNRASINST_EXPORTS, calls), "");
}

// What it calls of ORBSET.CPL and DIALPLAN.DLL is theirs, in the one store
// and the one Call Setup of the process: imported, and no export of either
// library defined inside this one.
TEST(RasInstExports, TheConfigurationInterfaceAndTheCallSetupAreImportedNotCarried) {
  const std::set<std::string> calls = {"CFGCRefreshConfig", "CFGCGetConfig",   "CFGCGetCardDesc",
                                       "CFGCGetCardHRes",   "CFGCGetPortDesc", "DialPlanRun"};
  EXPECT_EQ(orb::test::ImportFaults(ORB_CVNRASINST_MODULE, calls, {ORB_ORBSET_EXPORTS, ORB_DIALPLAN_EXPORTS}), "");
}

}  // namespace
