// ORBSET.CPL exports what the control panel, the device installer and the
// other setup libraries call, and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(OrbsetExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {
      // The configuration interface, read by DIALPLAN, CVNRASINST and CVNCOMINST.
      "CFGCGetCardDesc", "CFGCGetCardHRes", "CFGCGetConfig", "CFGCGetDeviceDrv", "CFGCGetPortDesc", "CFGCGetProtocol",
      "CFGCGetProtocolNet", "CFGCGetVersion", "CFGCRefreshConfig", "CFGCResetCard", "CFGCUpdateNetwork",
      // The control panel's entry.
      "CPlApplet",
      // The adapter's co-installer and the page provider of its devices.
      "CvnBaseCoInstall", "WanSetupPropPage"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_ORBSET_MODULE, ORB_ORBSET_EXPORTS, calls), "");
}

}  // namespace
