// CVNBEARER and CVNMODEM export their driver entry and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(WanExports, BothDriversExportTheListAndTheListIsTheirEntry) {
  for (const char* driver : {ORB_CVNBEARER_MODULE, ORB_CVNMODEM_MODULE})
    EXPECT_EQ(orb::test::ExportFaults(driver, ORB_WAN_EXPORTS, {"DriverEntry"}), "") << driver;
}

}  // namespace
