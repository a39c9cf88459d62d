// Cvnserial exports its driver entry and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(CvnserialExports, TheDriverExportsItsListAndItsListIsItsEntry) {
  EXPECT_EQ(orb::test::ExportFaults(ORB_SERIAL_MODULE, ORB_SERIAL_EXPORTS, {"DriverEntry"}), "");
}

}  // namespace
