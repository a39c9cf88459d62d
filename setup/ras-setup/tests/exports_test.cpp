// CVNRASINST.DLL exports what the device installer calls, and nothing else:
// none of the configuration interface or the Call Setup it is built with.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(RasInstExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {"CVNWanCoInstall", "CVNWanPropPage", "ConfNDISWanNTProc"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_CVNRASINST_MODULE, ORB_CVNRASINST_EXPORTS, calls), "");
}

}  // namespace
