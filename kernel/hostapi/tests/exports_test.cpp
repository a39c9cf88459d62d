// ORBGT4 exports its driver entry and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(OrbGt4Exports, TheDriverExportsItsListAndItsListIsItsEntry) {
  EXPECT_EQ(orb::test::ExportFaults(ORB_GT4_MODULE, ORB_GT4_EXPORTS, {"DriverEntry"}), "");
}

}  // namespace
