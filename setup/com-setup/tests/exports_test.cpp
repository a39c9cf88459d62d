// CVNCOMINST.DLL exports what the device installer calls, and nothing else:
// none of the configuration interface or the Call Setup it is built with.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(ComInstExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {"CVNPortsCoInstall", "CVNPortsPropPage"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_CVNCOMINST_MODULE, ORB_CVNCOMINST_EXPORTS, calls), "");
}

}  // namespace
